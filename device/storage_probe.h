// What the system knows about one open drive, condensed into a
// TIdentifyDeviceData.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/records.h"
#include "platform/platform.h"

namespace ox {

using LogFn = std::function<void(const std::string&)>;
// Called with the error text when the device property query fails; the
// program ends after it.
using FatalFn = std::function<void(const std::string&)>;

inline constexpr std::int64_t kProbeOk = 0;
inline constexpr std::int64_t kProbeFailed = -1;
// The fatal handler ran; nothing more may be probed.
inline constexpr std::int64_t kProbeEnded = -2;

std::int64_t ProbeDevice(Platform& os, Handle h, TIdentifyDeviceData& record, const LogFn& log,
                         const FatalFn& fatal);
bool DetectIDESlave(Platform& os, Handle h);

// Decodes a serial reported as 40 hexadecimal digits (an ATA serial field
// with the bytes of each word swapped); other texts come back unchanged.
std::string DecodeHexSerial(const std::string& serial);

}  // namespace ox
