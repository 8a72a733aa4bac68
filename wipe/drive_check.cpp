#include "wipe/drive_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "report/text_format.h"
#include "wipe/write_plan.h"

namespace ox {

namespace {

constexpr std::size_t kAlignment = 4096;
constexpr std::int64_t kReadBlock = 1 << 20;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

Buffer Allocate(std::size_t size) {
    const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    return Buffer(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, rounded)));
}

bool Uniform(const std::uint8_t* p, std::size_t n) {
    return n == 0 || std::all_of(p, p + n, [v = p[0]](std::uint8_t b) { return b == v; });
}

// Reads one sector; the buffer must hold a 4096-aligned round of it.
bool ReadSector(Platform& os, Handle h, std::int64_t offset, std::uint8_t* buf,
                std::int64_t sectorSize) {
    // Direct reads want 4096-aligned lengths and offsets: read the aligned
    // stretch that holds the sector.
    const std::int64_t start = offset / static_cast<std::int64_t>(kAlignment) * kAlignment;
    const std::int64_t end = offset + sectorSize;
    const std::int64_t length = (end - start + kAlignment - 1) / kAlignment * kAlignment;
    std::uint32_t read = 0;
    if (!os.ReadFileAt(h, start, buf, static_cast<std::uint32_t>(length), &read) &&
        read < static_cast<std::uint32_t>(end - start))
        return false;
    if (start != offset) std::memmove(buf, buf + (offset - start), sectorSize);
    return true;
}

// One sector into the tally; pattern null when it is not distinct.
void Classify(const std::uint8_t* q, std::int64_t sector, std::int64_t offset,
              const std::uint8_t* pattern, ReadsAs& out) {
    const auto n = static_cast<std::size_t>(sector);
    if (Uniform(q, n) && q[0] == 0) {
        ++out.zeros;
        return;
    }
    if (Uniform(q, n) && q[0] == 0xFF) {
        ++out.ones;
        return;
    }
    bool isPattern = pattern != nullptr;
    for (std::size_t i = 0; isPattern && i < n; ++i) isPattern = q[i] == pattern[i % 4];
    if (isPattern) {
        ++out.pattern;
        return;
    }
    ++out.mixed;
    if (out.firstMixed < 0) out.firstMixed = offset;
}

}  // namespace

std::uint64_t SectorHash(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool TakeSample(Platform& os, Handle h, const DriveGeometry& g, unsigned count, SampleSet& s) {
    s = SampleSet{};
    s.sectorSize = g.sectorSize;
    if (g.sectors <= 0 || g.sectorSize <= 0 || count == 0) return false;
    if (os.PrepareMediumRead(h) == MediumRead::Failed) return false;
    const std::int64_t n = std::min<std::int64_t>(count, g.sectors);
    Buffer buf = Allocate(static_cast<std::size_t>(g.sectorSize) + 2 * kAlignment);
    if (!buf) return false;
    for (std::int64_t i = 0; i < n; ++i) {
        // Evenly spread, the last sample on the last sector.
        const std::int64_t sector =
            n == 1
                ? 0
                : static_cast<std::int64_t>(static_cast<long double>(g.sectors - 1) * i / (n - 1));
        const std::int64_t offset = sector * g.sectorSize;
        if (!ReadSector(os, h, offset, buf.get(), g.sectorSize)) return false;
        s.offsets.push_back(offset);
        s.hashes.push_back(SectorHash(buf.get(), static_cast<std::size_t>(g.sectorSize)));
        s.informative.push_back(!Uniform(buf.get(), static_cast<std::size_t>(g.sectorSize)));
    }
    return true;
}

SampleCheck CheckSample(Platform& os, Handle h, const SampleSet& s) {
    SampleCheck c;
    (void)os.PrepareMediumRead(h);
    Buffer buf = Allocate(static_cast<std::size_t>(s.sectorSize) + 2 * kAlignment);
    for (std::size_t i = 0; i < s.offsets.size(); ++i) {
        ++c.sampled;
        if (s.informative[i]) ++c.informative;
        if (!buf || !ReadSector(os, h, s.offsets[i], buf.get(), s.sectorSize)) {
            ++c.unreadable;
            continue;
        }
        if (s.informative[i] &&
            SectorHash(buf.get(), static_cast<std::size_t>(s.sectorSize)) == s.hashes[i])
            ++c.unchanged;
    }
    return c;
}

ReadAllEnding ReadEverySector(const EraseJob& job, std::uint32_t pattern, ReadsAs& out) {
    out = ReadsAs{};
    Platform& os = job.os;
    const std::int64_t sector = job.geometry.sectorSize;
    const std::int64_t total = job.geometry.Bytes();
    if (sector <= 0 || total <= 0 || kReadBlock % sector != 0) return ReadAllEnding::NotRun;
    if (os.PrepareMediumRead(job.drive) == MediumRead::Failed) return ReadAllEnding::NotRun;
    Buffer buf = Allocate(kReadBlock);
    if (!buf) return ReadAllEnding::NotRun;
    std::uint8_t patternBytes[4];
    std::memcpy(patternBytes, &pattern, 4);
    const bool patternDistinct = pattern != 0 && pattern != 0xFFFFFFFFu;
    const std::string separator = os.DecimalSeparator();
    job.sink.Pump();
    for (std::int64_t at = 0; at < total;) {
        if (job.stop) return ReadAllEnding::Cancelled;
        const std::int64_t length = std::min(kReadBlock, total - at);
        EraseProgress p;
        p.done = at;
        p.total = total;
        p.offset = at;
        p.length = length;
        p.bar = static_cast<int>(at * 100 / total);
        p.percentLabel = std::to_string(p.bar) + "% завершено";
        p.positionLabel = "Текущий сектор: " + GroupThousands(at / sector);
        job.sink.Progress(p);
        std::uint32_t read = 0;
        if (!os.ReadFileAt(job.drive, at, buf.get(), static_cast<std::uint32_t>(length), &read)) {
            const std::uint32_t code = os.GetLastError();
            if (plan::DeviceGone(code)) return ReadAllEnding::DeviceLost;
            // What came is judged; the rest of the block is unreadable.
            const std::int64_t good = static_cast<std::int64_t>(read) / sector * sector;
            out.unreadable += (length - good) / sector;
            for (std::int64_t s = 0; s < good; s += sector)
                Classify(buf.get() + s, sector, at + s, patternDistinct ? patternBytes : nullptr,
                         out);
            at += length;
            job.sink.Pump();
            continue;
        }
        for (std::int64_t s = 0; s < length; s += sector)
            Classify(buf.get() + s, sector, at + s, patternDistinct ? patternBytes : nullptr, out);
        at += length;
        job.sink.Pump();
    }
    job.sink.ReachedEnd();
    return ReadAllEnding::Completed;
}

}  // namespace ox
