// errno -> Windows system error numbers, and the texts for numbers that did
// not come from an errno.
#pragma once

#include <cstdint>
#include <string>

namespace ox::linuxio {

// The same errno means different things depending on what failed.
enum class Op { Open, Io, Control, Other };

std::uint32_t WinErrorFromErrno(int e, Op op);

// A fixed English text for a system error number ("" when unknown).
std::string FixedErrorText(std::uint32_t code);

}  // namespace ox::linuxio
