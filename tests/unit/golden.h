// Golden report texts: tests/unit/golden/NAME.txt, one report line per line.
// A mismatch writes what was produced to OXWELL_GOLDEN_ACTUAL_DIR/NAME.txt.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ox::golden {

// Each line gets its own newline, the last one included, so the golden file must end in a newline
// too. An empty list gives an empty string.
inline std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

inline ::testing::AssertionResult Matches(const std::string& name,
                                          const std::vector<std::string>& lines) {
    const std::string actual = Join(lines);
    std::ifstream in(std::string(OXWELL_GOLDEN_DIR) + "/" + name + ".txt", std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    // The test of the stream itself makes a golden file that cannot be opened a mismatch, even
    // when the produced text is empty as well.
    if (in && want.str() == actual) return ::testing::AssertionSuccess();
    std::filesystem::create_directories(OXWELL_GOLDEN_ACTUAL_DIR);
    std::ofstream(std::string(OXWELL_GOLDEN_ACTUAL_DIR) + "/" + name + ".txt", std::ios::binary)
        << actual;
    return ::testing::AssertionFailure() << name << ": report differs from golden text:\n"
                                         << actual;
}

}  // namespace ox::golden
