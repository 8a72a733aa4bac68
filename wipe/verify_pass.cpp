#include "wipe/verify_pass.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "device/system_text.h"
#include "platform/winio.h"
#include "report/text_format.h"
#include "wipe/run_text.h"

namespace ox {

namespace {

constexpr std::size_t kBufferAlignment = 4096;
// A failed block is read again in pieces of this size to narrow what is lost.
constexpr std::int64_t kRetryPiece = kFirstBlockSize;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

bool IsDeviceGone(std::uint32_t code) {
    return code == err::kFileNotFound || code == err::kDevNotExist;
}

// The pass's state between blocks: the tally, what is kept and logged.
class Pass {
public:
    Pass(const EraseJob& job, VerifyOutcome& out) : job_(job), out_(out) {}

    // The stretches that can no longer grow: kept, counted, the non-zero
    // ones logged (read errors were logged as they happened).
    void Drain() {
        for (const Finding& f : tally.Closed()) {
            ++out_.findingCount;
            if (out_.findings.size() < kKeptFindings) out_.findings.push_back(f);
            if (f.kind == FindingKind::NonZero) Line(FindingLine(f));
        }
        tally.TakeClosed();
    }
    void Line(const std::string& text) {
        if (lines_ < kLoggedFindings)
            job_.sink.Log(text);
        else
            ++unlogged_;
        ++lines_;
    }
    void Finish() {
        tally.Finish();
        Drain();
        if (unlogged_ > 0)
            job_.sink.Log("Ещё находок проверки, не показанных в журнале: " +
                          GroupThousands(unlogged_));
        out_.nonZeroBytes = tally.nonZeroBytes;
        out_.unreadableBytes = tally.unreadableBytes;
        out_.firstNonZero = tally.firstNonZero;
    }

    FindingTally tally;
    std::vector<Finding> stretches;  // reused for every block

private:
    const EraseJob& job_;
    VerifyOutcome& out_;
    std::int64_t lines_ = 0;
    std::int64_t unlogged_ = 0;
};

}  // namespace

std::string FindingLine(const Finding& f, const std::string& systemMessage) {
    if (f.kind == FindingKind::Unreadable) {
        std::string line = "Ошибка чтения по смещению " + GroupThousands(f.offset);
        if (!systemMessage.empty()) line += ":   " + systemMessage;
        return line;
    }
    return "Ненулевые байты по смещению " + GroupThousands(f.offset) + " (участок " +
           GroupThousands(f.length) + " байт)";
}

VerifyOutcome VerifyZeroes(const EraseJob& job, const BufferAllocator& allocate) {
    Platform& os = job.os;
    EraseSink& sink = job.sink;
    StopFlag& stop = job.stop;
    stop = false;
    VerifyOutcome out;

    const std::int64_t sectorSize = job.geometry.sectorSize;
    const std::vector<WriteRange> ranges = RangesToWrite(job.geometry.Bytes(), job.quickWipe);
    for (const auto& r : ranges) out.bytesToRead += r.length;

    std::unique_ptr<void, FreeDeleter> buffer(
        allocate ? allocate(static_cast<std::size_t>(kWriteBufferSize), kBufferAlignment)
                 : nullptr);
    if (!buffer) {
        sink.Log("Не удалось выделить буфер чтения (" + GroupThousands(kWriteBufferSize) +
                 " байт). Проверка не выполнялась.");
        return out;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    switch (os.PrepareMediumRead(job.drive)) {
        case MediumRead::Direct: break;
        case MediumRead::CacheDropped:
            sink.Log(
                "Устройство не принимает прямое чтение: перед чтением каждого блока кэш "
                "страниц сбрасывается.");
            break;
        case MediumRead::Failed:
            sink.Log("Чтение с носителя в обход кэша невозможно: " +
                     SystemErrorText(os, os.GetLastError()) + ". Проверка не выполнялась.");
            return out;
    }
    sink.Pump();

    Pass pass(job, out);
    pass.stretches.reserve(64);
    const std::string separator = os.DecimalSeparator();
    const std::int64_t start = ClockMilliseconds(os.Now());
    std::int64_t done = 0;  // bytes dealt with, read or not
    std::int64_t lostAt = -1;

    if (!os.VerifyDriveIdentity(job.drive)) {
        sink.Log("Устройство было отключено, прерывание...");
        lostAt = ranges.empty() ? 0 : ranges.front().offset;
    }

    // Reads [offset, offset+size) into the buffer and checks it; a failed read
    // is tried again in smaller pieces. False when the drive went away.
    auto readAndCheck = [&](std::int64_t offset, std::int64_t size) {
        auto attempt = [&](std::int64_t at, std::int64_t n, bool last) -> int {
            std::uint32_t got = 0;
            if (os.ReadFileAt(job.drive, at, buffer.get(), static_cast<std::uint32_t>(n), &got)) {
                out.bytesRead += n;
                pass.stretches.clear();
                const std::int64_t count =
                    CheckZeroBlock(at, bytes, static_cast<std::size_t>(n), pass.stretches);
                pass.tally.AddNonZero(pass.stretches, count);
                pass.Drain();
                return 1;
            }
            const std::uint32_t code = os.GetLastError();
            if (IsDeviceGone(code)) return -1;
            if (!last) return 0;
            pass.tally.AddUnreadable(at, n);
            pass.Drain();
            pass.Line(FindingLine({at, n, FindingKind::Unreadable},
                                  std::to_string(code) + " - " + SystemErrorText(os, code)));
            return 1;
        };
        int r = attempt(offset, size, size <= kRetryPiece);
        if (r != 0) return r > 0;
        for (std::int64_t at = offset; at < offset + size; at += kRetryPiece) {
            const std::int64_t n = std::min(kRetryPiece, offset + size - at);
            if (attempt(at, n, true) < 0) return false;
        }
        return true;
    };

    for (const WriteRange& range : ranges) {
        if (lostAt >= 0) break;
        for (std::int64_t at = range.offset; at < range.offset + range.length && !stop;) {
            const std::int64_t size = std::min(kWriteBufferSize, range.offset + range.length - at);
            const std::int64_t percent = RoundHalfEven(static_cast<double>(done + size) * 100.0 /
                                                       static_cast<double>(out.bytesToRead));
            sink.Progress(EraseProgress{
                static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)),
                "Проверка: " + std::to_string(std::min<std::int64_t>(percent, 100)) + "%",
                SectorLabel(at + size, sectorSize), done, out.bytesToRead, at, size});
            sink.Pump();
            if (!readAndCheck(at, size)) {
                sink.Log("Ошибка чтения по смещению " + GroupThousands(at) + ":   " +
                         std::to_string(os.GetLastError()) + " - Носитель был отключен");
                sink.Log("Устройство было отключено, прерывание...");
                lostAt = at;
                break;
            }
            at += size;
            done += size;
            const std::int64_t elapsed =
                std::max<std::int64_t>(ClockMilliseconds(os.Now()) - start, 0);
            if (elapsed > 0) sink.Speed(SpeedText(done, elapsed, separator));
        }
        if (stop) break;
    }
    buffer.reset();
    pass.Finish();

    sink.Log("Средняя скорость проверки: " + sink.ShownSpeed());
    // The offset where the pass stands: after the last block dealt with.
    auto standing = [&] {
        std::int64_t left = done;
        for (const auto& r : ranges) {
            if (left < r.length) return r.offset + left;
            left -= r.length;
        }
        return ranges.empty() ? std::int64_t{0} : ranges.back().offset + ranges.back().length;
    };
    if (lostAt >= 0) {
        sink.Log("Проверка прекращена по смещению " + OffsetAndLba(lostAt, sectorSize));
        out.ending = VerifyEnding::DeviceLost;
        return out;
    }
    if (stop) {
        sink.Log("Проверка отменена по смещению " + OffsetAndLba(standing(), sectorSize));
        stop = false;
        out.ending = VerifyEnding::Cancelled;
        return out;
    }
    sink.ReachedEnd();
    if (out.nonZeroBytes > 0 || out.unreadableBytes > 0) {
        sink.Log("Проверка не пройдена: ненулевых байт: " + GroupThousands(out.nonZeroBytes) +
                 ", непрочитанных байт: " + GroupThousands(out.unreadableBytes) + ".");
        out.ending = VerifyEnding::Failed;
        return out;
    }
    sink.Log("Проверка пройдена: все " + GroupThousands(out.bytesRead) + " байт нулевые.");
    out.ending = VerifyEnding::Passed;
    return out;
}

}  // namespace ox
