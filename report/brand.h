// Product name, version and the maker's addresses. The addresses are
// build-time settings (CMake cache variables of the same names).
#pragma once

#ifndef OXWELL_WEBSITE
#define OXWELL_WEBSITE "www.oxwell.example"
#endif
#ifndef OXWELL_COPYRIGHT
#define OXWELL_COPYRIGHT "(c) 2026 Oxwell developers"
#endif
#ifndef OXWELL_FORUM
#define OXWELL_FORUM "forum.oxwell.example"
#endif

namespace ox::brand {
inline constexpr const char* kProductName = "Oxwell";
inline constexpr const char* kVersion = "4.25";
inline constexpr const char* kTitle = "Oxwell 4.25";
inline constexpr const char* kWebSite = OXWELL_WEBSITE;
inline constexpr const char* kCopyright = OXWELL_COPYRIGHT;
inline constexpr const char* kForum = OXWELL_FORUM;
}  // namespace ox::brand
