#include "wipe/write_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "device/system_text.h"
#include "platform/winio.h"
#include "report/text_format.h"

namespace ox {

namespace {

constexpr std::size_t kBufferAlignment = 4096;

// Halves go to the even neighbour (the default rounding mode).
std::int64_t RoundHalfEven(double x) {
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int64_t>(std::nearbyint(x));
}

std::optional<std::string> ErrorDescription(std::uint32_t code) {
    switch (code) {
        case err::kFileNotFound:
        case err::kDevNotExist: return "Носитель был отключен";
        case err::kWriteProtect: return "Носитель защищен от записи";
        case err::kNotReady:
        case err::kSemTimeout: return "Устройство не готово (тайм-аут)";
        case err::kIoDevice: return "Ошибка устройства ввода-вывода";
        default: return std::nullopt;
    }
}

// Bytes per millisecond / 1000, one decimal, the user's separator, no grouping.
std::string SpeedText(std::int64_t bytes, std::int64_t elapsedMs, const std::string& separator) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f",
                  static_cast<double>(bytes) / static_cast<double>(elapsedMs) / 1000.0);
    std::string s = buf;
    if (auto dot = s.find('.'); dot != std::string::npos) s.replace(dot, 1, separator);
    return s + " МБ/с";
}

std::string OffsetAndLba(std::int64_t offset, std::int64_t sectorSize) {
    std::int64_t lba = sectorSize > 0 ? RoundHalfEven(static_cast<double>(offset) / sectorSize) : 0;
    return GroupThousands(offset) + "    LBA " + GroupThousands(lba);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

std::int64_t DriveGeometry::Bytes() const {
    std::int64_t size = 0;
    if (sectors <= 0 || sectorSize <= 0 || __builtin_mul_overflow(sectors, sectorSize, &size))
        return 0;
    return size;
}

std::vector<WriteRange> RangesToWrite(std::int64_t size, bool quickWipe) {
    if (size <= 0) return {};
    // A quick run also clears the end, where a GPT disk keeps its backup table.
    if (!quickWipe || size <= kQuickHeadBytes + kQuickTailBytes) return {{0, size}};
    return {{0, kQuickHeadBytes}, {size - kQuickTailBytes, kQuickTailBytes}};
}

BufferAllocator DefaultBufferAllocator() {
    return [](std::size_t size, std::size_t alignment) -> void* {
        return std::aligned_alloc(alignment, size);
    };
}

std::int64_t ClockMilliseconds(const LocalTime& t) {
    // Days from the civil date (proleptic Gregorian calendar).
    std::int64_t y = t.year - (t.month <= 2 ? 1 : 0);
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t mp = (t.month + 9) % 12;
    std::int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + doe - 719468;
    return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millisecond;
}

FormatEnding ZeroFillDrive(const EraseJob& job, const BufferAllocator& allocate) {
    Platform& os = job.os;
    EraseSink& sink = job.sink;
    StopFlag& stop = job.stop;
    // A Stop pressed in the pass that lost the drive must not cancel this run.
    stop = false;

    std::unique_ptr<void, FreeDeleter> buffer(
        allocate ? allocate(static_cast<std::size_t>(kWriteBufferSize), kBufferAlignment)
                 : nullptr);
    if (!buffer) {
        sink.Log("Не удалось выделить буфер записи (" + GroupThousands(kWriteBufferSize) +
                 " байт). На устройство ничего не записано.");
        return FormatEnding::NotRun;
    }
    std::memset(buffer.get(), 0, static_cast<std::size_t>(kWriteBufferSize));
    sink.Pump();

    const std::int64_t sectorSize = job.geometry.sectorSize;
    const std::int64_t size = job.geometry.Bytes();
    const std::vector<WriteRange> ranges = RangesToWrite(size, job.quickWipe);
    std::int64_t total = 0;
    for (const auto& r : ranges) total += r.length;

    // Device offset of a position counted over the ranges in order; the end
    // of the run maps to the end of the last range.
    auto deviceOffset = [&](std::int64_t position) {
        for (const auto& r : ranges) {
            if (position < r.length) return r.offset + position;
            position -= r.length;
        }
        return ranges.empty() ? std::int64_t{0} : ranges.back().offset + ranges.back().length;
    };
    // Bytes from a position to the end of its range.
    auto rangeLeft = [&](std::int64_t position) {
        for (const auto& r : ranges) {
            if (position < r.length) return r.length - position;
            position -= r.length;
        }
        return std::int64_t{0};
    };

    const Handle h = job.drive;
    const std::string separator = os.DecimalSeparator();
    const std::int64_t start = ClockMilliseconds(os.Now());
    std::int64_t position = 0;
    std::int64_t block = kFirstBlockSize;
    std::int64_t passes = 0;
    std::int64_t lastSample = 0, previousSample = 0;
    bool deviceLost = false;
    bool identityChecked = false;
    bool wroteAny = false;
    std::int64_t skipped = 0;

    while (position < total && !stop) {
        ++passes;
        if (passes % 10 == 0) {
            if (lastSample == 0) {
                lastSample = ClockMilliseconds(os.Now());
            } else {
                previousSample = lastSample;
                lastSample = ClockMilliseconds(os.Now());
                if (lastSample - previousSample < 1000)
                    block = std::min(block * 2, kWriteBufferSize);
            }
        }
        if (position + block > total) block = total - position;
        // A block never runs past the end of its range.
        const std::int64_t size = std::min(block, rangeLeft(position));
        const std::int64_t offset = deviceOffset(position);

        std::int64_t percent = RoundHalfEven(static_cast<double>(position + size) * 100.0 /
                                             static_cast<double>(total));
        std::string sectorText =
            "Текущий сектор: " + GroupThousands(RoundHalfEven(static_cast<double>(offset + size) /
                                                              static_cast<double>(sectorSize)));
        // A quick run jumps from the start to the drive's end: the figure
        // must not read as if everything between had been written.
        if (ranges.size() > 1 && offset >= ranges.back().offset)
            sectorText += " (последний мегабайт)";
        sink.Progress(
            EraseProgress{static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)),
                          std::to_string(std::min<std::int64_t>(percent, 100)) + "% завершено",
                          sectorText, position, total});
        sink.Pump();

        if (!identityChecked) {
            identityChecked = true;
            // Nothing is written to a disk that is not the one the user chose.
            if (!os.VerifyDriveIdentity(h)) {
                sink.Log("Устройство было отключено, прерывание...");
                deviceLost = true;
                break;
            }
        }

        std::int64_t reached = -1;
        if (!os.SetFilePointerEx(h, offset, &reached)) reached = -1;
        if (reached != offset) {
            sink.Log("Ошибка поиска произошла по смещению " + GroupThousands(offset));
            skipped += size;
            position += size;
        } else {
            std::uint32_t written = 0;
            bool ok = os.WriteFile(h, buffer.get(), static_cast<std::uint32_t>(size), &written);
            wroteAny = true;
            std::int64_t count = ok ? static_cast<std::int64_t>(written) : -1;
            if (count == size) {
                position += size;
            } else {
                const std::uint32_t code = os.GetLastError();
                std::string line = "Ошибка форматирования произошла по смещению " +
                                   GroupThousands(offset) + ":   " + std::to_string(code);
                if (auto d = ErrorDescription(code)) line += " - " + *d;
                sink.Log(line);
                if (code == err::kFileNotFound || code == err::kDevNotExist) {
                    sink.Log("Устройство было отключено, прерывание...");
                    deviceLost = true;
                    break;
                }
                skipped += size - std::min<std::int64_t>(written, size);
                position += size;
            }
        }

        std::int64_t elapsed = std::max<std::int64_t>(ClockMilliseconds(os.Now()) - start, 0);
        if (elapsed > 0) sink.Speed(SpeedText(position, elapsed, separator));
    }

    bool flushFailed = false;
    if (wroteAny && !deviceLost) {
        // What was written must reach the medium before the run says so.
        sink.Flushing();
        if (!os.FlushFileBuffers(h)) {
            flushFailed = true;
            sink.Log("Ошибка сброса данных на устройство: " +
                     SystemErrorText(os, os.GetLastError()));
        }
        std::int64_t elapsed = std::max<std::int64_t>(ClockMilliseconds(os.Now()) - start, 0);
        if (elapsed > 0) sink.Speed(SpeedText(position, elapsed, separator));
    }
    buffer.reset();

    sink.Log("Средняя скорость: " + sink.ShownSpeed());
    if (deviceLost) {
        sink.Log("Операция прекращена по смещению " +
                 OffsetAndLba(deviceOffset(position), sectorSize));
        return FormatEnding::DeviceLost;
    }
    if (stop) {
        sink.Log("Операция отменена по смещению " +
                 OffsetAndLba(deviceOffset(position), sectorSize));
        stop = false;
        return FormatEnding::Cancelled;
    }
    sink.ReachedEnd();
    if (skipped > 0 || flushFailed) {
        sink.Log("Низкоуровневое форматирование завершено с ошибками. Пропущено байт: " +
                 GroupThousands(skipped));
        return FormatEnding::CompletedWithErrors;
    }
    sink.Log("Низкоуровневое форматирование завершено.");
    return FormatEnding::Completed;
}

}  // namespace ox
