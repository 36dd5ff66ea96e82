// Refusal of a database backup that is not the one the program made.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::recovery {

inline constexpr std::string_view kBackupRefusedSummary =
    "Quenmarrow cannot finish recovering an interrupted change: its database backup is not the one it made. "
    "Nothing was restored from it, and changes stay blocked until this is resolved.";

// Refuses the backup's path and gives the error that blocks every change.
CoreError refuse_backup(const std::filesystem::path& library_root, const std::filesystem::path& backup);

}  // namespace quenmarrow::recovery
