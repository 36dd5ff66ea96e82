// Retiring a finished transaction folder: its records that still matter go
// to the pending journal, the folder moves to a ".retiring-" name, exactly the
// entries recorded as created are removed by identity, and its rows are
// forgotten. Whatever it did not record keeps the folder aside as ".retained-".
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"

namespace quenmarrow::recovery {

// Relative path below the transaction folder -> the identity tokens recorded for it, and its kind.
struct RecordedPath {
    std::set<std::string> identities{};
    bool is_dir = false;
};
using RecordedPaths = std::map<std::string, RecordedPath>;

// Never fails: what cannot be retired is set aside, marked retired or reported as a leftover.
void retire_or_report(const std::filesystem::path& library_root, const std::filesystem::path& folder,
                      std::string_view plan_id);
Result<void> retire_recovery_container(const std::filesystem::path& library_root,
                                       const std::filesystem::path& folder, std::string_view plan_id);
// Fails only on database errors.
Result<void> finish_retiring(const std::filesystem::path& library_root, const std::filesystem::path& folder,
                             std::string_view plan_id);
// Appends every entry below `scan` that the identity-bound removal could not account for.
void collect_unrecorded(const std::filesystem::path& transaction_folder, const std::filesystem::path& scan,
                        const RecordedPaths& recorded, std::vector<std::filesystem::path>& out);
void mark_retired_and_report(const std::filesystem::path& library_root, const std::filesystem::path& folder);

}  // namespace quenmarrow::recovery
