// The verification pass: reads back, from the medium, every byte a run was
// to write (the whole drive, or both quick ranges) and checks that it is
// zero; progress, speed, findings in the log, Stop and device loss.
#pragma once

#include <cstdint>
#include <vector>

#include "wipe/write_loop.h"
#include "wipe/zero_check.h"

namespace ox {

enum class VerifyEnding {
    Passed,      // every byte read and zero
    Failed,      // non-zero or unreadable bytes found
    Cancelled,   // Stop
    DeviceLost,  // the drive went away
    NotRun,      // the read buffer or the medium reads could not be had
};

// Findings kept for the report; the counts stay exact beyond them.
inline constexpr std::size_t kKeptFindings = 1000;
// Findings logged one a line; the rest are only counted.
inline constexpr std::int64_t kLoggedFindings = 100;

struct VerifyOutcome {
    VerifyEnding ending = VerifyEnding::NotRun;
    std::int64_t bytesToRead = 0;
    std::int64_t bytesRead = 0;  // read successfully
    std::int64_t nonZeroBytes = 0;
    std::int64_t unreadableBytes = 0;
    std::int64_t firstNonZero = -1;  // -1: none
    std::int64_t findingCount = 0;
    std::vector<Finding> findings;  // the first kKeptFindings, in device order
};

// The drive handle may be open read-only and shared (a check alone) or for
// writing (after the write pass). The sink's Progress, Speed and lines
// describe this pass; its percent label reads "Проверка: 37%".
VerifyOutcome VerifyZeroes(const EraseJob& job,
                           const BufferAllocator& allocate = DefaultBufferAllocator());

// The log line of one finding.
std::string FindingLine(const Finding& f, const std::string& systemMessage = {});

}  // namespace ox
