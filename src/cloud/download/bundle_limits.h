// The fixed limits of one revision bundle and its download, and the failures
// that every step of the download shares. The file limits are the skill limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "error/core_error.h"
#include "fsops/skill_limits.h"

namespace quenmarrow::cloud::download {

inline constexpr std::uint64_t kMaxBundleBytes = 55'499'824;  // end blocks included
inline constexpr std::chrono::milliseconds kBundleTimeout{120'000};
inline constexpr std::uint64_t kMaxBundleEntries = 4000;
inline constexpr std::uint64_t kMaxBundleFiles = fsops::kMaxSkillFiles;
inline constexpr std::uint64_t kMaxBundleFileBytes = fsops::kMaxSkillFileBytes;
inline constexpr std::uint64_t kMaxBundleTotalBytes = fsops::kMaxSkillTotalBytes;
inline constexpr std::size_t kBlockBytes = 512;

inline constexpr std::string_view kCouldNotReach = "Cloud skill download could not reach the service";
inline constexpr std::string_view kSignInRejected = "desktop sign-in was rejected";

CoreError verification_failed();
CoreError too_large();
// "Cloud skill download is not a safe skill bundle: {reason}"
CoreError not_safe(std::string_view reason);

}  // namespace quenmarrow::cloud::download
