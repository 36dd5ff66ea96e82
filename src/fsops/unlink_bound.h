// unlink_bound: remove an entry only while it is still the expected one. The entry
// is first moved aside under ".quenmarrow-unlink-{uuid}", its identity checked
// there, and only then unlinked; anything else is put back under its name.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"

namespace quenmarrow::fsops {

inline constexpr std::string_view kUnlinkSidePrefix = ".quenmarrow-unlink-";

// `display` is the entry's full path, used only in messages.
Result<void> unlink_bound(int dir_fd, std::string_view name, const PathIdentity& expected, bool is_dir,
                          const std::filesystem::path& display);

// Removes a temporary file beside `target`; every failure becomes the
// identity-changed message followed by the temporary file's path.
Result<void> discard_temp(int dir_fd, std::string_view temp_name, const PathIdentity& identity,
                          const std::filesystem::path& target);

}  // namespace quenmarrow::fsops
