// A library root's validation (canonical, registered, writable, with the flagged
// renames working) and its fixed folders: "Skills", "Revisions" as created, and
// "Staging", "Library Data", "Staging/Quarantine" kept at exactly 0700.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

inline constexpr std::string_view kWriteProbePrefix = ".quenmarrow-write-test-";

Result<std::filesystem::path> validate_library_root(const std::filesystem::path& path);

// Opens, creating where missing, root/names...; with `private_mode` the last folder
// is created with it and set to it on every call.
Result<platform::sys::UniqueFd> open_library_folder(const std::filesystem::path& root,
                                                    const std::vector<std::string>& names,
                                                    std::optional<unsigned> private_mode);
Result<void> ensure_library_folder(const std::filesystem::path& root, const std::vector<std::string>& names,
                                   std::optional<unsigned> private_mode);
Result<void> ensure_library_layout(const std::filesystem::path& root);

}  // namespace quenmarrow::fsops
