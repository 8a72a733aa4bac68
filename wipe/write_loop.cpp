#include "wipe/write_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/system_text.h"
#include "platform/winio.h"
#include "report/text_format.h"
#include "wipe/run_text.h"
#include "wipe/transfer_window.h"
#include "wipe/write_plan.h"

namespace ox {

namespace {

constexpr std::size_t kBufferAlignment = 4096;
// The longest wait for a block in flight before the owner's event loop runs.
constexpr std::uint32_t kPumpIntervalMs = 100;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// What one run has done so far, and what its loop needs to go on.
struct Fill {
    Platform& os;
    EraseSink& sink;
    StopFlag& stop;
    Handle h;
    const plan::RunPlan& plan;
    void* buffer;
    std::int64_t start;  // clock at the start of the run
    std::string separator;
    bool* wrote;                // the owner's: set at the first write sent
    std::int64_t position = 0;  // bytes dealt with, written or skipped
    std::int64_t skipped = 0;
    bool deviceLost = false;
    bool wroteAny = false;
    bool identityChecked = false;

    void ShowSpeed() {
        std::int64_t elapsed = std::max<std::int64_t>(ClockMilliseconds(os.Now()) - start, 0);
        if (elapsed > 0) sink.Speed(SpeedText(position, elapsed, separator));
    }
    // Nothing is written to a disk that is not the one the user chose.
    bool IdentityHolds() {
        if (identityChecked) return true;
        identityChecked = true;
        if (os.VerifyDriveIdentity(h)) return true;
        sink.Log("Устройство было отключено, прерывание...");
        deviceLost = true;
        return false;
    }
    // The drive answers as gone (2, 55), or is no longer the disk the run
    // began on.
    bool DriveLost(std::uint32_t code) {
        return plan::DeviceGone(code) || !os.VerifyDriveIdentity(h);
    }
    void Wrote() {
        wroteAny = true;
        if (wrote) *wrote = true;
    }
    bool SeekTo(std::int64_t offset) {
        std::int64_t reached = -1;
        if (!os.SetFilePointerEx(h, offset, &reached)) reached = -1;
        return reached == offset;
    }
    // After the line of a block whose seek failed, or that was not written
    // whole: the block is skipped, or, when the drive is lost, the run ends
    // at it (false).
    bool Failed(std::int64_t size, std::int64_t written, bool lost) {
        if (lost) {
            sink.Log("Устройство было отключено, прерывание...");
            deviceLost = true;
            return false;
        }
        skipped += size - std::clamp<std::int64_t>(written, 0, size);
        position += size;
        return true;
    }
    // Writes one block where the last seek stood, waiting for it: true when
    // it was written whole.
    bool WriteWhole(std::int64_t size, std::uint32_t& written) {
        written = 0;
        const bool ok = os.WriteFile(h, buffer, static_cast<std::uint32_t>(size), &written);
        Wrote();
        return ok && written == size;
    }
    // A write that did not complete whole: its line and its record, then as
    // Failed.
    bool WriteFailed(std::int64_t offset, std::int64_t size, std::uint32_t code,
                     std::int64_t written, bool lost) {
        sink.Log(plan::WriteErrorLine(offset, code));
        sink.BlockFailed(offset, size, code);
        return Failed(size, written, lost);
    }
    void LogSeekLine(std::int64_t offset) {
        sink.Log("Ошибка поиска произошла по смещению " + GroupThousands(offset));
    }
};

// One block at a time: seek, write, wait.
void FillOneAtATime(Fill& f) {
    plan::BlockSizer sizer(f.os);
    const std::int64_t total = f.plan.Total();
    while (f.position < total && !f.stop) {
        const std::int64_t size = sizer.Next(f.plan, f.position);
        const std::int64_t offset = f.plan.DeviceOffset(f.position);
        f.sink.Progress(f.plan.Progress(f.position, f.position + size));
        f.sink.Pump();
        if (!f.IdentityHolds()) break;

        if (!f.SeekTo(offset)) {
            const std::uint32_t code = f.os.GetLastError();
            f.LogSeekLine(offset);
            f.sink.BlockFailed(offset, size, code);
            if (!f.Failed(size, 0, f.DriveLost(code))) break;
        } else {
            std::uint32_t written = 0;
            if (f.WriteWhole(size, written)) {
                f.position += size;
            } else {
                const std::uint32_t code = f.os.GetLastError();
                if (!f.WriteFailed(offset, size, code, written, f.DriveLost(code))) break;
            }
        }
        f.ShowSpeed();
    }
}

// Several blocks in flight. Whatever order they finish in, they are dealt
// with in the order of their offsets, and the bar, labels and speed count
// only the bytes before the first block not yet finished.
void FillInFlight(Fill& f, IoQueue& queue, unsigned depth) {
    TransferWindow window(f.os, queue, depth, true,
                          [&f](std::uint32_t code) { return f.DriveLost(code); });
    plan::BlockSizer sizer(f.os);
    const std::int64_t total = f.plan.Total();
    std::int64_t next = 0;  // run position of the next block to start

    // A failed block written again alone, once nothing else is in flight:
    // the block layer may have merged it with a neighbour, and the merged
    // request failed for either. True when it is now whole; else the block
    // keeps the second attempt's error. Not once the drive is known gone:
    // the first cause stands.
    auto rewriteAlone = [&](WindowBlock& b) {
        if (b.lost || window.Halted()) return false;
        window.Settle(kPumpIntervalMs, [&f] { f.sink.Pump(); });
        if (window.Halted()) return false;
        std::uint32_t written = 0;
        if (f.SeekTo(b.offset) && f.WriteWhole(b.size, written)) return true;
        b.error = f.os.GetLastError();
        b.done = std::max<std::int64_t>(b.done, written);  // the first attempt's bytes stay
        b.lost = f.DriveLost(b.error);
        return false;
    };

    // The finished blocks at the head of the window, in order. False when
    // one of them ends the run.
    auto retire = [&] {
        const std::int64_t before = f.position;
        bool goOn = true;
        while (const WindowBlock* b = window.Finished()) {
            if (b->error == 0) {
                f.position += b->size;
            } else if (b->refused) {
                f.LogSeekLine(b->offset);
                f.sink.BlockFailed(b->offset, b->size, b->error);
                if (!f.Failed(b->size, 0, b->lost)) {
                    goOn = false;
                    break;
                }
            } else if (b->aborted) {
                // The queue failed: what reached the drive is unknown.
                f.sink.Log(plan::WriteErrorLine(b->offset, b->error));
                f.sink.BlockFailed(b->offset, b->size, b->error);
                f.deviceLost = true;
                goOn = false;
                break;
            } else {
                WindowBlock failed = *b;  // takes the second attempt's outcome
                if (rewriteAlone(failed)) {
                    f.position += failed.size;
                } else if (!f.WriteFailed(failed.offset, failed.size, failed.error, failed.done,
                                          failed.lost)) {
                    goOn = false;
                    break;
                }
            }
            window.Pop();
        }
        if (f.position != before) {
            f.sink.Progress(f.plan.Progress(f.position, f.position));
            f.ShowSpeed();
        }
        return goOn;
    };

    f.sink.Progress(f.plan.Progress(0, 0));
    while (true) {
        while (next < total && !f.stop && !window.Halted() && window.HasRoom()) {
            const std::int64_t size = sizer.Next(f.plan, next);
            const std::int64_t offset = f.plan.DeviceOffset(next);
            if (!f.IdentityHolds()) return;
            if (!f.SeekTo(offset)) {
                window.Refuse(next, offset, size, f.os.GetLastError());
            } else {
                window.Start(next, offset, size, f.buffer);
                f.Wrote();
            }
            next += size;
        }
        if (window.Empty()) break;
        if (window.InFlight() > 0) window.Wait(kPumpIntervalMs);
        if (!retire()) break;
        f.sink.Pump();
    }
    // The run has ended: the blocks still in flight finish before it says so.
    window.Settle(kPumpIntervalMs, [&f] { f.sink.Pump(); });
}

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

    const plan::RunPlan plan(job.geometry, job.quickWipe);
    const Handle h = job.drive;
    Fill f{os,
           sink,
           stop,
           h,
           plan,
           buffer.get(),
           ClockMilliseconds(os.Now()),
           os.DecimalSeparator(),
           job.wrote};

    const unsigned depth = std::min(job.inFlight, kMaxWritesInFlight);
    std::unique_ptr<IoQueue> queue;
    if (depth > 1 && plan.Total() > 0) {
        queue = os.OpenIoQueue(h, depth);
        if (!queue) sink.Trace("Очередь ввода-вывода недоступна: блоки пишутся по одному.");
    }
    if (queue)
        FillInFlight(f, *queue, depth);
    else
        FillOneAtATime(f);
    queue.reset();  // waits for anything still in flight

    bool flushFailed = false;
    if (f.wroteAny && !f.deviceLost) {
        // What was written must reach the medium before the run says so.
        sink.Flushing();
        if (!os.FlushFileBuffers(h)) {
            flushFailed = true;
            sink.Log("Ошибка сброса данных на устройство: " +
                     SystemErrorText(os, os.GetLastError()));
        }
        f.ShowSpeed();
    }
    buffer.reset();

    const std::int64_t sectorSize = job.geometry.sectorSize;
    sink.Log("Средняя скорость: " + sink.ShownSpeed());
    if (f.deviceLost) {
        sink.Log("Операция прекращена по смещению " +
                 OffsetAndLba(plan.DeviceOffset(f.position), sectorSize));
        return FormatEnding::DeviceLost;
    }
    if (stop) {
        sink.Log("Операция отменена по смещению " +
                 OffsetAndLba(plan.DeviceOffset(f.position), sectorSize));
        stop = false;
        return FormatEnding::Cancelled;
    }
    sink.ReachedEnd();
    if (f.skipped > 0 || flushFailed) {
        sink.Log("Низкоуровневое форматирование завершено с ошибками. Пропущено байт: " +
                 GroupThousands(f.skipped));
        return FormatEnding::CompletedWithErrors;
    }
    sink.Log("Низкоуровневое форматирование завершено.");
    return FormatEnding::Completed;
}

}  // namespace ox
