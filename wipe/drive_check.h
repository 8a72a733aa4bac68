// The read-back after a drive's own erase. What erased data reads as is the
// drive's choice (zeros, ones, a pattern; noise after a crypto erase), so the
// proof is a sample of sectors hashed before the erase that must no longer
// read as before, and, after an erase of the user data, a read of every
// sector that tells what the drive now reads as.
#pragma once

#include <cstdint>
#include <vector>

#include "wipe/write_loop.h"

namespace ox {

inline constexpr unsigned kSampleSectors = 1000;

struct SampleSet {
    std::int64_t sectorSize = 0;
    std::vector<std::int64_t> offsets;
    std::vector<std::uint64_t> hashes;
    // A sector that held one byte value throughout says nothing: an erase
    // may leave it reading the same.
    std::vector<bool> informative;
};

// Reads `count` sectors spread evenly over the drive, the first and the last
// among them. False with the last error when a read fails.
bool TakeSample(Platform& os, Handle h, const DriveGeometry& g, unsigned count, SampleSet& s);

struct SampleCheck {
    int sampled = 0;
    int informative = 0;  // sampled sectors that held more than one byte value before
    int unchanged = 0;    // informative sectors that still read as before
    int unreadable = 0;
    bool Passed() const { return sampled > 0 && unchanged == 0 && unreadable == 0; }
};
SampleCheck CheckSample(Platform& os, Handle h, const SampleSet& s);

// What every sector reads as.
struct ReadsAs {
    std::int64_t zeros = 0, ones = 0, pattern = 0, mixed = 0, unreadable = 0;  // sectors
    std::int64_t firstMixed = -1;  // device offset of the first mixed sector
};
enum class ReadAllEnding { Completed, Cancelled, DeviceLost, NotRun };
// pattern: the 32-bit pattern a sanitize overwrite wrote; a sector counts as
// the pattern only when the pattern is neither all zeros nor all ones.
ReadAllEnding ReadEverySector(const EraseJob& job, std::uint32_t pattern, ReadsAs& out);

// 64-bit FNV-1a of a sector.
std::uint64_t SectorHash(const std::uint8_t* p, std::size_t n);

}  // namespace ox
