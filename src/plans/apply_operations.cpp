// Carrying out a confirmed plan's operations in plan order inside its
// transaction. Before each operation the started count is written to the
// anchors row and then to "started.json", because a rollback undoes only what
// started. The first failure ends the apply unchanged; undoing is the caller's.
#include <cstdio>
#include <limits>
#include <map>

#include "common/uuid.h"
#include "database/cloud_links.h"
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/atomic_json.h"
#include "fsops/durable.h"
#include "fsops/hashing.h"
#include "fsops/identity.h"
#include "fsops/identity_renames.h"
#include "fsops/replace_tree.h"
#include "plans/apply_points.h"
#include "plans/generated_names.h"
#include "plans/journal_database.h"
#include "plans/journal_owner.h"
#include "plans/journal_support.h"
#include "plans/managed_copy.h"
#include "plans/path_precondition.h"
#include "plans/record_files.h"
#include "recovery/refused_paths.h"
#include "recovery/retain_journaled_original.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "service/path_guards.h"
#include "service/placement_reviews.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

constexpr std::string_view kNoActiveTransaction = "Change plan has no active transaction";

// What every operation of one plan shares.
struct ApplyContext {
    // Filled by apply_operations before the first operation runs and only read after that.
    std::filesystem::path root;
    // A later confirmation for the same skill replaces the earlier hash.
    std::map<std::string, std::string> reviewed_hashes;  // skill id -> reviewed local hash
    // Ids of the reviews the plan's confirmations name; import and restore pass them on when they
    // resolve the skill's local changes.
    std::vector<std::string> reviewed_reviews;
    std::map<std::string, std::filesystem::path> refresh_folders;  // placement id -> checked folder

    // Empty when no ConfirmReviewedUpdate in the plan names the skill.
    std::optional<std::string> reviewed_hash(const std::string& skill_id) const {
        auto found = reviewed_hashes.find(skill_id);
        if (found == reviewed_hashes.end()) return std::nullopt;
        return found->second;
    }
};

// Looks at the entry itself, so a link whose target is gone still counts as existing. A status
// that cannot be read counts as not existing.
bool exists_no_follow(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A symlink to a folder is not a folder here, because the link is not followed.
bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

// Without a confinement root every folder passes; an error in finding that root is returned, not
// taken as having none.
Result<void> guard_folder(const std::filesystem::path& folder) {
    if (auto confinement = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*confinement, folder));
    return {};
}

// A checked folder and its destination, both inside the confinement.
Result<void> guard_placement(const std::filesystem::path& folder, const std::filesystem::path& destination) {
    QM_TRY(guard_folder(folder));
    return enforce_persisted_placement_path(destination);
}

// The folder that must hold the operation's destination, both inside the confinement.
template <class Op>
Result<std::filesystem::path> guarded_destination(QuenmarrowService& service,
                                                  const database::LibraryDatabase& database, const Op& op) {
    auto folder = QM_TRY(service.validate_placement_destination(database, op.skill_id, op.agent_id,
                                                                op.project_id, op.destination));
    QM_TRY(guard_placement(folder, op.destination));
    return folder;
}

// Replaces the skill's current.json with an object holding the one key contentHash.
Result<void> write_current(const std::filesystem::path& root, std::string_view skill_id,
                           std::string_view hash) {
    auto current = json::Value::object();
    current["contentHash"] = std::string(hash);
    return fsops::atomic_write_json(root / "Skills" / std::string(skill_id) / "current.json", current);
}

}  // namespace

// Runs over the list three times: it gathers the confirmations, checks the refresh folders, then
// carries the operations out. Gathering first means a confirmation takes effect even if it stands
// after the commit it belongs to. An error in the first two passes leaves no operation started.
Result<void> QuenmarrowService::apply_operations(const std::filesystem::path& root,
                                                 database::LibraryDatabase& database,
                                                 const std::vector<models::PlanOperation>& operations) {
    ApplyContext context{.root = root, .reviewed_hashes = {}, .reviewed_reviews = {}, .refresh_folders = {}};
    for (const auto& operation : operations)
        if (const auto* binding = std::get_if<models::ConfirmReviewedUpdate>(&operation)) {
            context.reviewed_hashes[binding->skill_id] = binding->reviewed.local_hash;
            if (binding->review_id) context.reviewed_reviews.push_back(*binding->review_id);
        }
    // The plan's own commit may rename the skill (a new cloud slug or title) and
    // so drop the folder name its copies carry: each refresh is checked before
    // the first operation, against the names its preconditions were checked with.
    for (const auto& operation : operations)
        if (const auto* refresh = std::get_if<models::RefreshPlacement>(&operation))
            context.refresh_folders[refresh->placement_id] = QM_TRY(validate_placement_destination(
                database, refresh->skill_id, refresh->agent_id, refresh->project_id, refresh->destination));

    // The count goes to an anchored row in the commit that registers the new
    // "started.json", before the file takes its name; when the file cannot be
    // written the count is stored on its own.
    auto record_started = [&](std::uint64_t position) -> Result<void> {
        auto folder = active_transaction_path();
        if (!folder) return fail(std::string(kNoActiveTransaction));
        // The row needs both an owner and a database; lacking either, only the file carries the
        // count.
        const auto owner = plans::journal_owner(*folder);
        const auto shared = owner ? transaction_database() : nullptr;
        // Reads the row and writes it back with a new count, so the other anchors in it survive.
        // If there is no row yet, one is started with just the plan id.
        auto count = [&]() -> Result<void> {
            auto& anchors_database = *QM_TRY(shared->get());
            auto row = QM_TRY(anchors_database.transaction_anchors(owner->owner));
            auto anchors = row ? std::move(*row) : database::TransactionAnchors{.plan_id = owner->owner};
            constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            // The column is signed, so the count is capped at the largest signed 64-bit value: 3
            // is stored as 3, and anything above 2^63-1 as 2^63-1.
            anchors.started_operations = static_cast<std::int64_t>(std::min(position, kLargest));
            return anchors_database.put_transaction_anchors(anchors);
        };
        // Two separate facts: counted is set when the row can be written, anchored when the
        // transaction already has an anchored state. Only the second lets the apply go on without
        // the file.
        bool anchored = false;
        plans::RecordedAlong counted;
        if (owner && shared) {
            QM_TRY(plans::reach_point(plans::points::kApplyStartedAnchored));
            anchored = QM_TRY(plans::anchored_state(owner->library_root, owner->owner)).has_value();
            counted = [&](const std::string&) { return count(); };
        }
        const auto file = *folder / "started.json";
        // Yields the identity token of the newly written file. The file is replaced only against
        // the token of the last one written, so a missing or unreadable token is a failure just
        // like a failed write, and both refuse the record.
        auto written = [&]() -> Result<std::string> {
            auto token = started_record_token();
            if (!token || !plans::parse_identity_token(*token)) {
                recovery::refuse_record(file);
                return fail(fsops::identity_changed());
            }
            auto replaced =
                plans::replace_record_file(file, *token, std::to_string(position), shared.get(), counted);
            if (!replaced) {
                recovery::refuse_record(file);
                recovery::report_left_temp(replaced.error());
            }
            return replaced;
        }();
        // The failed write may or may not have stored the count already. Storing it again is
        // harmless because the position is the same, but a failure here ends the apply even when
        // the transaction is anchored.
        if (!written && counted) QM_TRY(count());
        if (written) {
            // The next operation must replace the file written just now, so its token takes the
            // place of the old one; with the old token the next replacement would not match.
            set_started_record_token(std::move(*written));
            QM_TRY(plans::reach_point(plans::points::kApplyStartedWritten));
            return {};
        }
        // With no anchored state a missing file would leave the count unproven, so the operation
        // must not start. With one, the row already holds the count and the apply continues after
        // a message.
        if (!anchored) return fail(std::move(written).error());
        std::fprintf(stderr, "Quenmarrow could not copy the started count to disk: %s\n",
                     written.error().message().c_str());
        // With the token gone, later calls fail the token check without touching the file and rely
        // on the row for the rest of the plan.
        set_started_record_token(std::nullopt);
        return {};
    };

    // Counts from 1, since it is raised before each operation. In a plan of three where the second
    // fails, the record reads 2, so the failed operation counts as started.
    std::uint64_t position = 0;
    for (const auto& operation : operations) {
        // Operations that do no work below are counted too, which keeps the number equal to the
        // length of the plan's started prefix.
        QM_TRY(record_started(++position));
        QM_TRY(std::visit(
            [&](const auto& op) -> Result<void> {
                using Op = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<Op, models::CommitImport>) {
                    return apply_commit_import(context.root, database, op, context.reviewed_hash(op.skill_id),
                                               context.reviewed_reviews);
                } else if constexpr (std::is_same_v<Op, models::PlaceSkill>) {
                    return apply_place_skill(context.root, database, op);
                } else if constexpr (std::is_same_v<Op, models::RefreshPlacement>) {
                    // Uses the folder checked before the first operation and tests only the
                    // confinement again. The lookup cannot miss, because the earlier loop stored
                    // an entry for each refresh in the same list.
                    auto guarded = guard_placement(context.refresh_folders.at(op.placement_id), op.destination);
                    if (!guarded) return guarded;
                    return apply_refresh_placement(context.root, database, op);
                } else if constexpr (std::is_same_v<Op, models::CommitExternalChange>) {
                    return apply_commit_external_change(context.root, database, op,
                                                        context.reviewed_hash(op.skill_id));
                } else if constexpr (std::is_same_v<Op, models::RestoreRevision>) {
                    return apply_restore_revision(context.root, database, op,
                                                  context.reviewed_hash(op.skill_id),
                                                  context.reviewed_reviews);
                } else {
                    // Nothing to carry out here; a ConfirmReviewedUpdate was already used up by
                    // the first loop.
                    return {};
                }
            },
            operation));
    }
    return {};
}

Result<void> QuenmarrowService::apply_commit_import(const std::filesystem::path& root,
                                                    database::LibraryDatabase& database,
                                                    const models::CommitImport& op,
                                                    const std::optional<std::string>& reviewed_hash,
                                                    const std::vector<std::string>& reviewed_reviews) {
    // A cloud import that has a version and was not a chosen revision succeeds without doing
    // anything when the database reports the same content installed from a newer revision. Going
    // on would put the older revision's cloud details over the newer ones. A chosen revision skips
    // this test and is always committed.
    if (op.cloud && !op.cloud->chosen_revision && op.cloud->cloud_revision_version &&
        QM_TRY(database::installed_revision_is_newer_same_content(database, op.cloud->organization_id,
                                                                  op.cloud->cloud_skill_id, op.content_hash,
                                                                  op.cloud->cloud_revision_version)))
        return {};
    // The files are committed before reviews are resolved and the cloud import is recorded, so a
    // refused commit leaves both as they were.
    QM_TRY(commit_staged_revision(root, database, op.skill_id, op.title, op.description, op.publisher_name,
                                  op.content_hash, op.staged_content, op.file_count, op.total_bytes,
                                  reviewed_hash));
    // Stays empty for an import that did not come from the cloud.
    std::optional<std::string> candidate;
    if (op.cloud) candidate = op.cloud->cloud_revision_id;
    QM_TRY(database.resolve_library_local_changes(op.skill_id, candidate, reviewed_reviews, now()));
    if (op.cloud)
        QM_TRY(database::apply_cloud_import(database, op.skill_id, op.title, op.description, op.content_hash,
                                            *op.cloud, now()));
    return {};
}

// Prepares the folder, puts the link or copy in place, then records the placement. The middle step
// has three ways: create where nothing is, replace through the managed-copy swap, or move the old
// entry to Staging and put a link there. Whatever fails before the record is written leaves the
// placement's row alone.
Result<void> QuenmarrowService::apply_place_skill(const std::filesystem::path& root,
                                                  database::LibraryDatabase& database,
                                                  const models::PlaceSkill& op) {
    const std::filesystem::path destination = op.destination;
    const auto folder = QM_TRY(guarded_destination(*this, database, op));
    // Must be read before the folder is created, since afterwards it would be true in every case.
    // Only a newly created folder outside a project needs a new watch.
    const bool existed = is_folder(folder);
    QM_TRY(fsops::create_dir_all(folder, 0777));
    // guarded_destination checked this path before the folder was created; the check is repeated
    // on what is there now, before anything is written into it.
    QM_TRY(guard_folder(folder));
    if (!existed && !op.project_id) QM_TRY(watch_location_if_needed(folder));
    const auto source = reviews::library_copy_of(root, op.skill_id);
    if (!is_folder(source)) return fail("Managed working copy is missing");
    // Checked before the old entry is touched; the link branch below checks once more right before
    // it moves that entry.
    QM_TRY(plans::ensure_destination_precondition(destination, op.destination_precondition));

    std::optional<std::pair<std::filesystem::path, std::string>> displaced;
    // The library copy's hash, proven unchanged through the copy just made.
    std::optional<std::string> vouched;
    if (op.destination_precondition.kind == "absent") {
        // A dangling link at the destination also counts as a change, because the test does not
        // follow links.
        if (exists_no_follow(destination)) return fail(std::string(plans::kDestinationChanged));
        // This error stands unless one of the two modes below replaces it, so an unmanaged
        // placement fails here.
        Result<void> created = fail("Cannot create an unmanaged placement");
        if (op.mode == models::PlacementMode::Symlink)
            created = service::create_directory_symlink(source, destination);
        if (op.mode == models::PlacementMode::ManagedCopy) {
            // On success the result is the content hash, kept so that the library copy need not be
            // hashed again for the record.
            auto made = create_journaled_at(destination, source, "copy");
            if (made) {
                vouched = std::move(*made);
                created = {};
            } else {
                created = std::unexpected(std::move(made).error());
            }
        }
        if (!created) {
            // The unmanaged error is returned as it is; a failed link or copy goes through the
            // mapping for a destination that was expected to be absent.
            if (op.mode == models::PlacementMode::Unmanaged) return created;
            return fail(plans::map_absent_create_conflict(false, std::move(created).error()));
        }
    } else if (op.mode == models::PlacementMode::ManagedCopy) {
        // The destination holds something already, so the copy is swapped in against the
        // precondition instead of created.
        QM_TRY(replace_managed_placement(root, source, destination, op.destination_precondition));
    } else {
        QM_TRY(plans::ensure_destination_precondition(destination, op.destination_precondition));
        QM_TRY(enforce_persisted_placement_path(destination));
        // A fresh UUID keeps the backups of separate placements from sharing a name in Staging.
        const auto backup = root / "Staging" / ("placement-backup-" + common::new_uuid_v4());
        QM_TRY(enforce_test_path(backup));
        // Ties the checked state to one file system entry. Both the move out and a move back use
        // this identity, so neither renames some other entry that has taken the name.
        const auto bound = QM_TRY(plans::bind_destination_identity(destination, op.destination_precondition));
        QM_TRY(fsops::rename_if_same_identity(destination, backup, bound.identity));
        // An unmanaged placement reaches this too: its old entry is moved out, this error stays,
        // the entry is moved back and the error is returned.
        Result<void> created = fail("Cannot create an unmanaged placement");
        if (op.mode == models::PlacementMode::Symlink)
            created = service::create_directory_symlink(source, destination);
        if (!created) {
            std::error_code error;
            // The old entry may return only to an empty place. If something has appeared there, or
            // its state cannot be read, the backup stays in Staging and the destination is
            // reported as changed.
            const auto status = std::filesystem::symlink_status(destination, error);
            if (error && error != std::errc::no_such_file_or_directory)
                return fail(std::string(plans::kDestinationChanged));
            if (std::filesystem::exists(status)) return fail(std::string(plans::kDestinationChanged));
            // Should the move back fail, that error is returned in place of the one from creating
            // the link.
            QM_TRY(fsops::rename_if_same_identity(backup, destination, bound.identity));
            return created;
        }
        // Kept for the end of the method, when the placement has been recorded.
        displaced.emplace(backup, fsops::path_identity_token_of(bound.identity));
    }

    models::Placement placement;
    // The id comes from the destination, so placing again at the same path updates the same row
    // through the upsert.
    placement.id = placement_id(destination);
    placement.skill_id = op.skill_id;
    placement.agent_id = op.agent_id;
    placement.scope = op.project_id ? "project" : "global";
    placement.path = op.destination;
    placement.mode = op.mode;
    placement.status = models::PlacementStatus::Healthy;
    // Links and swapped copies have no vouched hash, so theirs is taken from the library copy they
    // point to or were made from.
    placement.observed_hash =
        vouched ? std::move(*vouched) : QM_TRY(library_copy_hashes_.content_hash(source));
    placement.project_id = op.project_id;
    QM_TRY(plans::reach_point(plans::points::kPlacementRecorded));
    const auto time = now();
    QM_TRY(database::upsert_placement(database, placement, time));
    // The copy just placed is the revision: no review of what was there before still holds.
    QM_TRY(resolve_sound_placement_reviews(database, placement.id, time));
    // Runs last and its result is dropped on purpose: the new placement is in place and recorded,
    // so failing to retain the old entry does not fail the operation.
    if (displaced)
        static_cast<void>(recovery::retain_journaled_original(
            root, displaced->first, destination, "replaced_backup", op.destination_precondition.fingerprint,
            displaced->second, active_transaction_path()));
    return {};
}

// Brings one existing managed copy to the expected revision, then records it and closes its
// reviews. The library copy and the placed copy must both hold hashes the plan knew of, or nothing
// is written.
Result<void> QuenmarrowService::apply_refresh_placement(const std::filesystem::path& root,
                                                        database::LibraryDatabase& database,
                                                        const models::RefreshPlacement& op) {
    // Its destination was checked by apply_operations, before the plan's first operation.
    const std::filesystem::path destination = op.destination;
    const auto library_copy = reviews::library_copy_of(root, op.skill_id);
    // Hashes the folder afresh, so an edit to the library copy since the plan was made stops the
    // refresh before the placed copy is read.
    if (QM_TRY(fsops::hash_directory(library_copy)).content_hash != op.expected_revision_hash)
        return fail("The skill changed after the update plan was prepared");
    auto state = QM_TRY(plans::path_precondition(destination));
    const bool folder_copy = state.kind == "directory";
    // With placement hash A and revision hash B, a copy at B needs no write and goes straight to
    // the record, a copy at A is replaced, and a copy at C is an error. A symlink or a missing
    // path is an error too, as its kind is not a directory.
    if (folder_copy && state.fingerprint == op.expected_revision_hash) {
    } else if (folder_copy && state.fingerprint == op.expected_placement_hash) {
        // The library copy was just read at that hash; the copy is checked against it as it is written.
        QM_TRY(replace_managed_copy(*this, root, library_copy, destination, state, op.expected_revision_hash));
    } else {
        return fail("The copy changed after the update plan was prepared");
    }
    const auto time = now();
    QM_TRY(plans::reach_point(plans::points::kPlacementRecorded));
    // The expected hash can be recorded without reading the copy again: it was either found at
    // that hash or checked against it while being written.
    QM_TRY(database::update_placement_observation(database, op.placement_id, models::PlacementStatus::Healthy,
                                                  op.expected_revision_hash, time));
    // The operation's own review is optional; the placement's other local and external change
    // reviews are resolved in either case, because the copy now equals the revision.
    if (op.review_id) QM_TRY(database.resolve_review(*op.review_id, time));
    QM_TRY(database.resolve_placement_reviews(op.placement_id, "local_changes", time));
    QM_TRY(database.resolve_placement_reviews(op.placement_id, "external_change", time));
    return {};
}

// Takes a change found outside the library as the skill's new revision, then closes the review
// that reported it and the related reviews of the same placement.
Result<void> QuenmarrowService::apply_commit_external_change(
    const std::filesystem::path& root, database::LibraryDatabase& database,
    const models::CommitExternalChange& op, const std::optional<std::string>& reviewed_hash) {
    // The operation carries no title, description or publisher, so the skill's present ones are
    // passed to the commit unchanged.
    auto detail = QM_TRY(database::skill_detail(database, op.skill_id));
    if (!detail) return fail("Skill not found");
    // Read before the commit for the placement it names. A review that is not found does not stop
    // the commit; it only leaves out the placement's other reviews below.
    auto review = QM_TRY(database.get_review(op.review_id));
    QM_TRY(commit_staged_revision(root, database, op.skill_id, detail->skill.title, detail->skill.description,
                                  detail->skill.publisher_name, op.content_hash, op.staged_content,
                                  op.file_count, op.total_bytes, reviewed_hash));
    const auto time = now();
    QM_TRY(database.resolve_review(op.review_id, time));
    if (review && review->placement_id) {
        QM_TRY(database.resolve_placement_reviews(*review->placement_id, "local_changes", time));
        QM_TRY(database.resolve_placement_reviews(*review->placement_id, "external_change", time));
    }
    return {};
}

// Puts a stored revision back as the library copy. The order is files, then current.json, then the
// database's current revision, then the managed copies, then reviews and cloud records, with each
// step run only if the one before it succeeded.
Result<void> QuenmarrowService::apply_restore_revision(const std::filesystem::path& root,
                                                       database::LibraryDatabase& database,
                                                       const models::RestoreRevision& op,
                                                       const std::optional<std::string>& reviewed_hash,
                                                       const std::vector<std::string>& reviewed_reviews) {
    const auto stored = reviews::revision_content(root, op.content_hash);
    // The folder is named by its hash, so content that no longer hashes to that name is refused
    // before the library copy is touched.
    if (QM_TRY(fsops::hash_directory(stored)).content_hash != op.content_hash)
        return fail("Stored revision failed integrity verification");
    const auto library_copy = reviews::library_copy_of(root, op.skill_id);
    // Left empty when the state cannot be read. The swap is still tried, but library_swap_refused
    // then has nothing to compare with and reports the copy as changed if the destination was left
    // alone.
    std::optional<models::PathPrecondition> before;
    if (auto state = plans::path_precondition(library_copy)) before = std::move(*state);
    auto journal = swap_journal();
    // The reviewed hash goes into the swap, and the journal ties the swap to the active
    // transaction.
    auto replaced =
        fsops::replace_tree_reporting(stored, library_copy, root / "Staging", reviewed_hash, journal);
    if (!replaced) return fail(library_swap_refused(library_copy, before, replaced.error()));
    // Written after the swap, so a refused swap leaves current.json naming the revision it named
    // before.
    QM_TRY(write_current(root, op.skill_id, op.content_hash));
    // Must be read before set_current_revision overwrites it, because the refresh of the managed
    // copies needs the revision they are coming from.
    const auto previous = QM_TRY(database::current_revision(database, op.skill_id));
    const auto time = now();
    QM_TRY(database::set_current_revision(database, op.skill_id, op.content_hash, time));
    QM_TRY(refresh_managed_copies(root, database, op.skill_id, previous));
    // As with an import, there is a candidate only when the restored revision belongs to the
    // cloud.
    std::optional<std::string> candidate;
    if (op.cloud) candidate = op.cloud->cloud_revision_id;
    QM_TRY(database.resolve_library_local_changes(op.skill_id, candidate, reviewed_reviews, time));
    // A purely local restore leaves the cloud records as they are. For a cloud revision, both the
    // restore and the installed revision are stored with the same time.
    if (op.cloud) {
        QM_TRY(database::record_cloud_restore(database, op.skill_id, op.content_hash,
                                              op.cloud->cloud_revision_id, time));
        QM_TRY(database::record_installed_revision(database, op.skill_id, op.content_hash,
                                                   op.cloud->cloud_revision_id,
                                                   op.cloud->cloud_revision_version, time));
    }
    return {};
}

}  // namespace quenmarrow::service
