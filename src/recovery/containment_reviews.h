// The rollback_conflict reviews that containment opens, one per problem and
// keyed so that a repeated report refreshes the open review, and the reviews
// owed in swap journal records until they can be opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "error/core_error.h"
#include "json/value.h"
#include "models/change_plan.h"

namespace quenmarrow::recovery {

inline constexpr std::string_view kContainmentKind = "rollback_conflict";

inline constexpr std::string_view kRefusedSummary =
    "Quenmarrow found a recovery record that is not one of its own files (for example a link to somewhere "
    "else). It was not used and was left as it is.";
inline constexpr std::string_view kSnapshotChangedSummary =
    "Quenmarrow could not put this path back: the copy it saved before the change was altered afterwards, so "
    "it was not used. The path was left as it is; check it before you use it.";
inline constexpr std::string_view kChangedPathSummary =
    "A folder Quenmarrow had set aside was replaced by another folder before it could finish. The other "
    "folder was left exactly where it is.";
inline constexpr std::string_view kRollbackConflictSummary =
    "A concurrent change blocked automatic rollback. The live path was left untouched; a snapshot was "
    "retained "
    "in quarantine.";

// The "kept:" summary for a record's set-aside reason.
std::string_view kept_summary(std::string_view reason);

// The four members every review of the family carries besides its "key".
json::Value containment_details(std::string_view path, const std::optional<std::string>& artifact,
                                std::string_view reason, std::string_view summary);

// One path a rollback could not put back, with the artifact holding its snapshot.
struct RollbackConflict {
    std::string path{};
    std::optional<std::string> artifact{};

    bool operator==(const RollbackConflict&) const = default;
};

Result<void> open_refused_review(database::LibraryDatabase& database, const std::filesystem::path& path);
// Writes a pending record owing the "refused:" review, once per refused path; failures are printed.
void owe_refused_review(const std::filesystem::path& library_root, const std::filesystem::path& refused,
                        const std::optional<std::filesystem::path>& shown);
// Opens a review for each path refused in this run at or below the root.
void report_refused_records(database::LibraryDatabase& database, const std::filesystem::path& library_root);
void report_snapshot_changed(database::LibraryDatabase& database, const std::filesystem::path& path);
Result<void> open_changed_path_review(database::LibraryDatabase& database, const std::filesystem::path& path);
Result<void> open_rollback_conflict_reviews(database::LibraryDatabase& database,
                                            const std::vector<models::PlanOperation>& operations,
                                            const std::vector<RollbackConflict>& conflicts);
// Opens what the journal's records owe; an obligation that fails stays for the next replay.
void replay_owed_reviews(database::LibraryDatabase& database, const std::filesystem::path& journal_folder);
// "Staging/Pending" of the library.
std::filesystem::path pending_preservations(const std::filesystem::path& library_root);

}  // namespace quenmarrow::recovery
