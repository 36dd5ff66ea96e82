// Renames bound to identities: the source must be the expected entry right
// before the move, the move never replaces, and the destination must be that
// entry right after it (a mismatch there is reported, not moved back).
#pragma once

#include <filesystem>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"

namespace quenmarrow::fsops {

inline constexpr std::string_view kDestinationChanged = "Placement destination changed after the plan was prepared";

// Nothing is synced; callers follow with sync_rename where the move must be durable.
Result<void> rename_if_same_identity(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const PathIdentity& expected);
// Inside one held folder, followed by a sync of that folder.
Result<void> rename_in_dir_if_same_identity(int dir_fd, std::string_view from, std::string_view to,
                                            const PathIdentity& expected, const std::filesystem::path& display);

}  // namespace quenmarrow::fsops
