// The small operations around journals: anchors, identity-bound removal,
// side paths, fingerprints, record reads and the pending-record lookup.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "database/transaction_records.h"
#include "error/core_error.h"
#include "fsops/regular_files.h"
#include "fsops/tree_manifest.h"
#include "plans/swap_journal.h"

namespace quenmarrow::plans {

inline constexpr std::string_view kReplacedFolderMessage =
    "The folder was replaced by another one before Quenmarrow could act on it; it was left as it is.";

// The anchors row when it carries a root identity.
Result<std::optional<database::TransactionAnchors>> anchored_state(const std::filesystem::path& library_root,
                                                                   std::string_view plan_id);
// Deletes the plan's anchors, created entries and swap rows; a failure is only printed.
void forget_anchors(const std::filesystem::path& library_root, std::string_view plan_id);

// True when the entry is gone: removed while it had one of the recorded tokens, or absent already.
bool remove_recorded(const std::filesystem::path& path, const std::set<std::string>& recorded_tokens);
// ".{name}.quenmarrow-{kind}-{uuid}" beside the path.
Result<std::filesystem::path> sibling_path(const std::filesystem::path& path, std::string_view kind);
std::optional<std::string> fingerprint_of(const std::filesystem::path& path);
std::optional<fsops::IdentityMap> capture_tree(const std::filesystem::path& path);
// 64 ASCII hexadecimal digits of either case.
Result<void> validate_hash(std::string_view text);
bool is_entry_changed(std::string_view text);

// (parent folder, file name) of a record path.
Result<std::pair<std::filesystem::path, std::string>> record_parts(const std::filesystem::path& path);
// The record's bytes and identity token, read without following a link.
Result<fsops::RegularFileContent> record_read(const std::filesystem::path& path);
// The first pending record, in row order, whose "setAside" is the path.
std::optional<RecordFile> file_of_pending(const std::filesystem::path& journal_folder,
                                          const std::filesystem::path& path);

}  // namespace quenmarrow::plans
