// Every review here goes through the keyed upsert, so reporting twice is
// harmless; obligations are cleared only after their review exists or what
// they concern is provably gone.
#include "recovery/containment_reviews.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "plans/swap_journal.h"
#include "platform/sys/sys.h"
#include "recovery/refused_paths.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;

namespace {

// Opens keyed "rollback_conflict" reviews in the library database and settles the ones that swap
// journal records still owe. The openers join a prefix to a path or artifact id to form the key,
// build the details with containment_details and hand both to upsert. When report_refused_records
// cannot open a review, owe_refused_review stores the debt as a pending record under
// "Staging/Pending". replay_owed_reviews later works through a journal folder's records and
// rewrites each one as its debts are settled. The journal file is therefore the state that carries
// an unopened review from one run to the next.
std::string text_of(const std::filesystem::path& path) { return common::to_lossy_utf8(path.native()); }

// The entry itself is examined, so a dangling link still counts as existing. An error of any kind
// reads as absent.
bool exists_nofollow(const std::filesystem::path& path) {
    return sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW).has_value();
}

Result<void> upsert(database::LibraryDatabase& database, const std::optional<std::string>& skill,
                    const std::string& key, const json::Value& details, std::string_view created_at) {
    return database.open_keyed_review(kContainmentKind, skill, key, details, created_at);
}

// Climbs from the folder to the closest ancestor named "Staging", the folder itself included:
// "/lib/Staging/Transactions/t1" gives "/lib/Staging".
std::optional<std::filesystem::path> nearest_staging(const std::filesystem::path& folder) {
    for (auto each = folder; !each.empty(); each = each.parent_path()) {
        if (each.filename() == "Staging") return each;
        // The parent of "/" is "/" again, so without this stop an absolute path with no "Staging"
        // in it would loop forever. A relative path ends by becoming empty.
        if (!each.has_relative_path()) break;
    }
    return std::nullopt;
}

// Whether the library folder of the skill ("Skills/{id}"), component by component, is or holds the path.
bool inside_skill_folder(const std::string& path, const std::string& skill_id) {
    auto components = common::path_components(path);
    // Writing the bound as i + 1 keeps an empty list from wrapping below zero. With id "abc",
    // "/lib/Skills/abc/notes.md" matches on the pair "Skills", "abc", while "/lib/Skills/abcd"
    // does not, because whole components are compared.
    for (std::size_t i = 0; i + 1 < components.size(); ++i)
        if (components[i] == "Skills" && components[i + 1] == skill_id) return true;
    return false;
}

// Finds the skill whose operation touched the conflicting path, or none. The loop does not stop at
// a match, so the last matching operation decides.
std::optional<std::string> skill_of_conflict(const std::vector<models::PlanOperation>& operations,
                                             const std::string& path) {
    std::optional<std::string> skill;
    for (const auto& operation : operations) {
        std::visit(
            [&](const auto& op) {
                using Op = std::decay_t<decltype(op)>;
                // These three kinds are matched by the skill's library folder, so a conflict deep
                // inside it still counts. The placement kinds below must name exactly the
                // conflicting path, and other kinds never match.
                if constexpr (std::is_same_v<Op, models::CommitImport> ||
                              std::is_same_v<Op, models::CommitExternalChange> ||
                              std::is_same_v<Op, models::RestoreRevision>) {
                    if (inside_skill_folder(path, op.skill_id)) skill = op.skill_id;
                } else if constexpr (std::is_same_v<Op, models::PlaceSkill> ||
                                     std::is_same_v<Op, models::RefreshPlacement>) {
                    if (op.destination == path) skill = op.skill_id;
                }
            },
            operation);
    }
    return skill;
}

}  // namespace

// A reason not listed here, such as "replaced_backup", gets the general text at the end, so the
// result is never empty.
std::string_view kept_summary(std::string_view reason) {
    if (reason == "orphaned_leftover")
        return "Quenmarrow found a folder it had left behind after an earlier stop. It was kept in "
               "quarantine so "
               "nothing is lost.";
    if (reason == "edited_after_write")
        return "This copy was changed after the update wrote it. The changed copy was kept in quarantine so "
               "you "
               "can recover your edits.";
    return "Quenmarrow kept a folder in quarantine instead of deleting it, because it could not prove the "
           "folder "
           "held only its own content.";
}

json::Value containment_details(std::string_view path, const std::optional<std::string>& artifact,
                                std::string_view reason, std::string_view summary) {
    json::Value details = json::Value::object();
    // A missing artifact is written as an explicit null, so the member is present in each review.
    details["artifactId"] = artifact ? json::Value(*artifact) : json::Value(nullptr);
    details["path"] = std::string(path);
    details["reason"] = std::string(reason);
    details["summary"] = std::string(summary);
    return details;
}

Result<void> open_refused_review(database::LibraryDatabase& database, const std::filesystem::path& path) {
    const std::string text = text_of(path);
    return upsert(database, std::nullopt, "refused:" + text,
                  containment_details(text, std::nullopt, "journal_record_refused", kRefusedSummary),
                  service::now());
}

// Stores the debt for a review that could not be opened. It returns nothing because it is already
// the fallback: if the record cannot be written either, a printed line is all that remains.
void owe_refused_review(const std::filesystem::path& library_root, const std::filesystem::path& refused,
                        const std::optional<std::filesystem::path>& shown) {
    const std::string text = text_of(refused);
    // Looks for the same refused path among the pending records first, so repeated failures do not
    // pile up records for one path.
    for (const auto& [file, record] : plans::recorded_swap_files(pending_preservations(library_root)))
        if (record.refused_record && *record.refused_record == text) return;
    models::SwapRecord record;
    // Without a shown path the refused path fills both fields. replay_owed_reviews takes that
    // equality to mean there is no separate destination to check.
    record.destination = text_of(shown ? *shown : refused);
    record.refused_record = text;
    auto added = plans::add_pending_record(library_root, record);
    if (!added)
        std::fprintf(stderr, "Quenmarrow could not keep a refused record's review owed: %s\n",
                     added.error().message().c_str());
}

void report_refused_records(database::LibraryDatabase& database, const std::filesystem::path& library_root) {
    for (const auto& path : refused_records_below(library_root, false)) {
        auto opened = open_refused_review(database, path);
        if (opened) {
            // The path is forgotten only once its review is open. On failure it stays remembered
            // for this run, and the pending record carries the debt further.
            forget_refused_record(path);
            continue;
        }
        std::fprintf(stderr, "Quenmarrow could not report a refused record: %s\n",
                     opened.error().message().c_str());
        owe_refused_review(library_root, path, std::nullopt);
    }
}

void report_snapshot_changed(database::LibraryDatabase& database, const std::filesystem::path& path) {
    const std::string text = text_of(path);
    auto opened = upsert(database, std::nullopt, "snapshot:" + text,
                         containment_details(text, std::nullopt, "snapshot_changed", kSnapshotChangedSummary),
                         service::now());
    // No debt is stored for this review, so a failure is only printed.
    if (!opened)
        std::fprintf(stderr, "Quenmarrow could not report a changed snapshot: %s\n",
                     opened.error().message().c_str());
}

Result<void> open_changed_path_review(database::LibraryDatabase& database,
                                      const std::filesystem::path& path) {
    const std::string text = text_of(path);
    return upsert(database, std::nullopt, "changed:" + text,
                  containment_details(text, std::nullopt, "journaled_path_changed", kChangedPathSummary),
                  service::now());
}

Result<void> open_rollback_conflict_reviews(database::LibraryDatabase& database,
                                            const std::vector<models::PlanOperation>& operations,
                                            const std::vector<RollbackConflict>& conflicts) {
    if (conflicts.empty()) return {};
    // One timestamp serves the whole batch, so its reviews share the same creation time.
    const std::string now = service::now();
    for (const auto& conflict : conflicts) {
        // The key depends on the path alone: "/a/b" gives "rollback_conflict:/a/b", with or
        // without a skill, so both attempts below aim at the same review.
        const std::string key = std::string(kContainmentKind) + ":" + conflict.path;
        const auto details = containment_details(conflict.path, conflict.artifact, "rollback_conflict",
                                                 kRollbackConflictSummary);
        auto skill = skill_of_conflict(operations, conflict.path);
        // The database refuses a skill id it no longer holds.
        if (upsert(database, skill, key, details, now)) continue;
        // The second attempt drops the skill so the conflict is still reported. If it fails too,
        // the function returns at once and the conflicts after this one are not tried.
        QM_TRY(upsert(database, std::nullopt, key, details, now));
    }
    return {};
}

void replay_owed_reviews(database::LibraryDatabase& database, const std::filesystem::path& journal_folder) {
    // None when the journal folder has no "Staging" above it. The quarantine check further down is
    // then skipped and the "kept:" review is opened without it.
    const auto staging = nearest_staging(journal_folder);
    for (auto& [file, stored] : plans::recorded_swap_files(journal_folder)) {
        // One working copy passes through all three steps, so each rewrite also carries the debts
        // cleared before it.
        models::SwapRecord record = stored;
        if (record.refused_record) {
            const std::filesystem::path refused = *record.refused_record;
            bool settled = false;
            // A review is due when the record names no separate destination, when the refused
            // entry is still there, or when the destination is missing. For example, a refused
            // "/s/r" that is gone while "/p/a" stands settles without a review.
            if (*record.refused_record == record.destination || exists_nofollow(refused) ||
                !exists_nofollow(record.destination))
                settled = open_refused_review(database, refused).has_value();
            else
                settled = true;  // the refused entry is gone and its destination stands: nothing to tell
            // The result of the rewrite is ignored. If it fails, the file still shows the debt and
            // the next replay settles it again under the same key.
            if (settled) {
                record.refused_record.reset();
                (void)file.rewrite(record);
            }
        }
        if (record.changed_review_owed) {
            // Starts as settled because a record without a changed path has nothing to name in a
            // review, so its flag is simply cleared.
            bool settled = true;
            if (record.changed_path)
                settled = open_changed_path_review(database, *record.changed_path).has_value();
            if (settled) {
                record.changed_review_owed = false;
                (void)file.rewrite(record);
            }
        }
        if (record.review_owed) {
            if (!record.kept_artifact) {
                // Nothing to open a "kept:" review for; its entry is settled by the pending step.
                record.review_owed = false;
                (void)file.rewrite(record);
                continue;
            }
            // A record that gives no reason is treated as an edited copy, which selects both the
            // stored reason and the summary text.
            const std::string reason = record.set_aside_reason.value_or("edited_after_write");
            // The review would point at a quarantined copy. When the artifact's "payload" is gone
            // there is nothing left to recover, so the debt ends without a review.
            if (staging && !exists_nofollow(*staging / "Quarantine" / *record.kept_artifact / "payload")) {
                record.review_owed = false;
                (void)file.rewrite(record);
                continue;
            }
            const auto details =
                containment_details(record.destination, record.kept_artifact, reason, kept_summary(reason));
            // Keyed by artifact id and not by path, so two copies kept from the same destination
            // get a review each. On failure the flag stays set for the next replay.
            if (upsert(database, std::nullopt, "kept:" + *record.kept_artifact, details, service::now())) {
                record.review_owed = false;
                (void)file.rewrite(record);
            }
        }
    }
}

// This folder can itself be given to replay_owed_reviews, since nearest_staging finds "Staging"
// one level up.
std::filesystem::path pending_preservations(const std::filesystem::path& library_root) {
    return library_root / "Staging" / "Pending";
}

}  // namespace quenmarrow::recovery
