// Entries the program must not trust again while it runs: journal records and
// file-system entries refused once stay refused until the process ends. The two
// sets are process-wide and compare paths component by component.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "error/core_error.h"

namespace quenmarrow::recovery {

inline constexpr std::string_view kLeftoverSummary =
    "Quenmarrow found a folder it may have left behind after an earlier stop. It was left exactly where it "
    "is; "
    "look inside before you delete it.";

// Adds the path to both sets (REFUSED_RECORDS, then REFUSED_ENTRIES).
void refuse_record(const std::filesystem::path& path);
// Members of REFUSED_RECORDS at or below `folder` (strictly below with `strictly`).
std::vector<std::filesystem::path> refused_records_below(const std::filesystem::path& folder, bool strictly);
// Drops the path from REFUSED_RECORDS once its review exists; it stays in REFUSED_ENTRIES.
void forget_refused_record(const std::filesystem::path& path);
// Whether the path was refused in this run.
bool was_refused(const std::filesystem::path& path);
// Moves every member at or below `old_folder` to the same place below `new_folder`.
void remap_refused(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder);
// Refuses the path that an identity-changed error names; other errors are ignored.
void report_left_temp(const CoreError& error);
// One "leftover:" review for a folder the program may have left behind, never a second one.
void report_leftover_once(const std::filesystem::path& library_root, const std::filesystem::path& path);

}  // namespace quenmarrow::recovery
