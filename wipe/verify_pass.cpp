#include "wipe/verify_pass.h"

#include <algorithm>
#include <cstdlib>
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
// A failed block is read again in pieces of this size to narrow what is lost.
constexpr std::int64_t kRetryPiece = kFirstBlockSize;
// The longest wait for a read in flight before the owner's event loop runs.
constexpr std::uint32_t kPumpIntervalMs = 100;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<void, FreeDeleter>;

// The pass's state between blocks: what has been dealt with, the tally, what
// is kept and logged. Blocks are handed to it in device order.
class Pass {
public:
    Pass(const EraseJob& job, VerifyOutcome& out, std::vector<WriteRange> ranges)
        : job_(job),
          os_(job.os),
          out_(out),
          ranges_(std::move(ranges)),
          separator_(os_.DecimalSeparator()),
          start_(ClockMilliseconds(os_.Now())) {
        stretches_.reserve(64);
    }

    const std::vector<WriteRange>& Ranges() const { return ranges_; }
    std::int64_t Done() const { return done_; }

    // The bar and labels: `through` is where the block in hand ends (the
    // same as done when nothing is in hand).
    void ShowProgress(std::int64_t at, std::int64_t size) {
        const std::int64_t through = done_ + size;
        const std::int64_t percent = RoundHalfEven(static_cast<double>(through) * 100.0 /
                                                   static_cast<double>(out_.bytesToRead));
        job_.sink.Progress(EraseProgress{
            static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)),
            "Проверка: " + std::to_string(std::min<std::int64_t>(percent, 100)) + "%",
            SectorLabel(at + size, job_.geometry.sectorSize), done_, out_.bytesToRead, at, size});
    }
    // A block dealt with, read or not.
    void Advance(std::int64_t size) {
        done_ += size;
        const std::int64_t elapsed =
            std::max<std::int64_t>(ClockMilliseconds(os_.Now()) - start_, 0);
        if (elapsed > 0) job_.sink.Speed(SpeedText(done_, elapsed, separator_));
    }

    // n bytes read at device offset `at` into buffer: checked and tallied.
    void Check(std::int64_t at, const void* buffer, std::int64_t n) {
        out_.bytesRead += n;
        stretches_.clear();
        const std::int64_t count = CheckZeroBlock(at, static_cast<const std::uint8_t*>(buffer),
                                                  static_cast<std::size_t>(n), stretches_);
        tally_.AddNonZero(stretches_, count);
        Drain();
    }
    void Unreadable(std::int64_t at, std::int64_t n, std::uint32_t code) {
        tally_.AddUnreadable(at, n);
        Drain();
        Line(FindingLine({at, n, FindingKind::Unreadable},
                         std::to_string(code) + " - " + SystemErrorText(os_, code)));
    }
    // Reads [at, at+n) into buffer and checks it: 1 dealt with, 0 failed
    // (and, unless last, not recorded), -1 the drive is gone.
    int Attempt(std::int64_t at, std::int64_t n, void* buffer, bool last) {
        std::uint32_t got = 0;
        if (os_.ReadFileAt(job_.drive, at, buffer, static_cast<std::uint32_t>(n), &got)) {
            Check(at, buffer, n);
            return 1;
        }
        const std::uint32_t code = os_.GetLastError();
        if (plan::DeviceGone(code)) return -1;
        if (!last) return 0;
        Unreadable(at, n, code);
        return 1;
    }
    // A failed block read again piece by piece. False when the drive went away.
    bool ReadPieces(std::int64_t offset, std::int64_t size, void* buffer) {
        for (std::int64_t at = offset; at < offset + size; at += kRetryPiece) {
            const std::int64_t n = std::min(kRetryPiece, offset + size - at);
            if (Attempt(at, n, buffer, true) < 0) return false;
        }
        return true;
    }
    bool ReadAndCheck(std::int64_t offset, std::int64_t size, void* buffer) {
        const int r = Attempt(offset, size, buffer, size <= kRetryPiece);
        if (r != 0) return r > 0;
        return ReadPieces(offset, size, buffer);
    }
    void Lost(std::int64_t at, std::uint32_t code) {
        job_.sink.Log("Ошибка чтения по смещению " + GroupThousands(at) + ":   " +
                      std::to_string(code) + " - Носитель был отключен");
        job_.sink.Log("Устройство было отключено, прерывание...");
        lostAt = at;
    }

    void Finish() {
        tally_.Finish();
        Drain();
        if (unlogged_ > 0)
            job_.sink.Log("Ещё находок проверки, не показанных в журнале: " +
                          GroupThousands(unlogged_));
        out_.nonZeroBytes = tally_.nonZeroBytes;
        out_.unreadableBytes = tally_.unreadableBytes;
        out_.firstNonZero = tally_.firstNonZero;
    }
    // The offset where the pass stands: after the last block dealt with.
    std::int64_t Standing() const {
        std::int64_t left = done_;
        for (const auto& r : ranges_) {
            if (left < r.length) return r.offset + left;
            left -= r.length;
        }
        return ranges_.empty() ? std::int64_t{0} : ranges_.back().offset + ranges_.back().length;
    }

    std::int64_t lostAt = -1;

private:
    // The stretches that can no longer grow: kept, counted, the non-zero
    // ones logged (read errors were logged as they happened).
    void Drain() {
        for (const Finding& f : tally_.Closed()) {
            ++out_.findingCount;
            if (out_.findings.size() < kKeptFindings) out_.findings.push_back(f);
            if (f.kind == FindingKind::NonZero) Line(FindingLine(f));
        }
        tally_.TakeClosed();
    }
    void Line(const std::string& text) {
        if (lines_ < kLoggedFindings)
            job_.sink.Log(text);
        else
            ++unlogged_;
        ++lines_;
    }

    const EraseJob& job_;
    Platform& os_;
    VerifyOutcome& out_;
    std::vector<WriteRange> ranges_;
    std::string separator_;
    std::int64_t start_;
    std::int64_t done_ = 0;  // bytes dealt with, read or not
    FindingTally tally_;
    std::vector<Finding> stretches_;  // reused for every block
    std::int64_t lines_ = 0;
    std::int64_t unlogged_ = 0;
};

// One read at a time: read, wait, check.
void ReadOneAtATime(const EraseJob& job, Pass& pass, void* buffer) {
    for (const WriteRange& range : pass.Ranges()) {
        for (std::int64_t at = range.offset; at < range.offset + range.length && !job.stop;) {
            const std::int64_t size = std::min(kWriteBufferSize, range.offset + range.length - at);
            pass.ShowProgress(at, size);
            job.sink.Pump();
            if (!pass.ReadAndCheck(at, size, buffer)) {
                pass.Lost(at, job.os.GetLastError());
                return;
            }
            at += size;
            pass.Advance(size);
        }
        if (job.stop) return;
    }
}

// Several reads in flight, one buffer each. Whatever order they finish in,
// the blocks are checked into the tally, logged and counted in the order of
// their offsets; the bar, labels and speed count only the bytes before the
// first block not yet dealt with.
void ReadInFlight(const EraseJob& job, Pass& pass, IoQueue& queue,
                  const std::vector<void*>& buffers) {
    TransferWindow window(job.os, queue, static_cast<unsigned>(buffers.size()), false,
                          plan::DeviceGone);
    std::vector<void*> idle(buffers.rbegin(), buffers.rend());
    const std::vector<WriteRange>& ranges = pass.Ranges();
    std::size_t range = 0;
    std::int64_t at = ranges.empty() ? 0 : ranges.front().offset;
    std::int64_t next = 0;  // run position of the next block to start

    // The finished blocks at the head of the window, in order. False when
    // the drive is gone.
    auto retire = [&] {
        bool goOn = true;
        while (const WindowBlock* b = window.Finished()) {
            void* buffer = b->buffer;
            if (b->error == 0) {
                pass.Check(b->offset, buffer, b->size);
            } else if (b->lost || b->aborted) {
                pass.Lost(b->offset, b->error);
                goOn = false;
            } else {
                // Read again alone, with nothing in flight beside it: a
                // neighbour merged into the same request may have failed it.
                const std::int64_t offset = b->offset;
                const std::int64_t size = b->size;
                window.Settle(kPumpIntervalMs, [&job] { job.sink.Pump(); });
                if (!pass.ReadAndCheck(offset, size, buffer)) {
                    pass.Lost(offset, job.os.GetLastError());
                    goOn = false;
                }
            }
            if (!goOn) break;
            idle.push_back(buffer);
            pass.Advance(b->size);
            window.Pop();
            pass.ShowProgress(pass.Standing(), 0);
        }
        return goOn;
    };

    pass.ShowProgress(at, 0);
    while (true) {
        while (range < ranges.size() && !job.stop && !window.Halted() && window.HasRoom()) {
            const WriteRange& r = ranges[range];
            const std::int64_t size = std::min(kWriteBufferSize, r.offset + r.length - at);
            window.Start(next, at, size, idle.back());
            idle.pop_back();
            next += size;
            at += size;
            if (at >= r.offset + r.length && ++range < ranges.size()) at = ranges[range].offset;
        }
        if (window.Empty()) break;
        if (window.InFlight() > 0) window.Wait(kPumpIntervalMs);
        if (!retire()) break;
        job.sink.Pump();
    }
    // The pass has ended: the reads still in flight finish before it says so,
    // and before their buffers are freed.
    window.Settle(kPumpIntervalMs, [&job] { job.sink.Pump(); });
}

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
    std::vector<WriteRange> ranges = RangesToWrite(job.geometry.Bytes(), job.quickWipe);
    for (const auto& r : ranges) out.bytesToRead += r.length;

    auto allocateOne = [&] {
        return Buffer(allocate
                          ? allocate(static_cast<std::size_t>(kWriteBufferSize), kBufferAlignment)
                          : nullptr);
    };
    std::vector<Buffer> buffers;
    buffers.push_back(allocateOne());
    if (!buffers.front()) {
        sink.Log("Не удалось выделить буфер чтения (" + GroupThousands(kWriteBufferSize) +
                 " байт). Проверка не выполнялась.");
        return out;
    }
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

    // Reads in flight need a queue and a buffer each; short of either, the
    // pass reads one block at a time.
    const unsigned depth = std::min(job.inFlight, kMaxWritesInFlight);
    std::unique_ptr<IoQueue> queue;
    if (depth > 1 && out.bytesToRead > 0) {
        while (buffers.size() < depth) {
            Buffer b = allocateOne();
            if (!b) break;
            buffers.push_back(std::move(b));
        }
        if (buffers.size() > 1) queue = os.OpenIoQueue(job.drive, depth);
        if (!queue) {
            sink.Trace("Очередь ввода-вывода недоступна: блоки читаются по одному.");
            buffers.resize(1);
        }
    }

    Pass pass(job, out, std::move(ranges));
    if (!os.VerifyDriveIdentity(job.drive)) {
        sink.Log("Устройство было отключено, прерывание...");
        pass.lostAt = pass.Ranges().empty() ? 0 : pass.Ranges().front().offset;
    } else if (queue) {
        std::vector<void*> raw;
        for (const auto& b : buffers) raw.push_back(b.get());
        ReadInFlight(job, pass, *queue, raw);
    } else {
        ReadOneAtATime(job, pass, buffers.front().get());
    }
    queue.reset();  // waits for anything still in flight
    buffers.clear();
    pass.Finish();

    sink.Log("Средняя скорость проверки: " + sink.ShownSpeed());
    if (pass.lostAt >= 0) {
        sink.Log("Проверка прекращена по смещению " + OffsetAndLba(pass.lostAt, sectorSize));
        out.ending = VerifyEnding::DeviceLost;
        return out;
    }
    if (stop) {
        sink.Log("Проверка отменена по смещению " + OffsetAndLba(pass.Standing(), sectorSize));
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
