// The fixed skill limits, all inclusive: a skill at exactly a limit passes.
#pragma once

#include <cstdint>

namespace quenmarrow::fsops {

inline constexpr std::uint64_t kMaxSkillEntries = 4000;  // the walk's entries, the root included
inline constexpr std::uint64_t kMaxSkillFiles = 2000;
inline constexpr std::uint64_t kMaxSkillFileBytes = 10ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxSkillTotalBytes = 50ull * 1024 * 1024;

}  // namespace quenmarrow::fsops
