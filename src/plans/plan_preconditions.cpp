// The last look before a plan is applied: everything each operation depends
// on is read again and compared with what the plan recorded, and the whole
// plan is refused at the first difference. Nothing is written here.
#include <map>

#include "common/utf8.h"
#include "database/cloud_links.h"
#include "database/placements.h"
#include "database/skill_metadata.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "models/pin_outcomes.h"
#include "plans/journal_support.h"
#include "plans/path_precondition.h"
#include "recovery/path_validation.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

constexpr std::string_view kStagedChanged = "Staged content changed after the plan was prepared";
// check_binding picks between this text and the next by whether the operation carries a review id,
// since only a reviewed update can be reviewed again.
constexpr std::string_view kReviewedUpdateStale =
    "This skill or its copies changed after you reviewed the update. Review it again.";
constexpr std::string_view kPreparedStale =
    "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it again.";
// Shared by two restore checks, the declared name and the skill's recorded state, because the
// remedy is the same for both.
constexpr std::string_view kRestoreStale = "The skill changed after the restore plan was prepared";

// The checks run in a needed order: the recorded hash must be well formed and the path must be
// valid staged content before the tree is read. A path stored in a plan is thus not opened on its
// word alone.
Result<void> check_staged(const std::filesystem::path& root, std::string_view content_hash,
                          const std::string& staged) {
    QM_TRY(plans::validate_hash(content_hash));
    QM_TRY(recovery::validate_staging_content_path(root, staged));
    if (QM_TRY(fsops::hash_directory(staged)).content_hash != content_hash)
        return fail(std::string(kStagedChanged));
    return {};
}

// Tree hashes of library copies, each taken once per look: the look writes
// nothing, so a second hash of the same copy within it would only repeat the first.
using WorkingHashes = std::map<std::string, std::string, std::less<>>;

// The skill's current revision and its library copy are still the ones recorded.
Result<bool> skill_unchanged(const std::filesystem::path& root, const database::LibraryDatabase& database,
                             std::string_view skill_id, std::string_view revision, std::string_view working,
                             WorkingHashes& hashes, fsops::TreeHashMemo& memo) {
    const auto current = QM_TRY(database::current_revision(database, skill_id));
    // The revision is compared first because it costs one database read. A skill that has moved on
    // is refused without hashing its tree.
    if (!current || *current != revision) return false;
    // The map is ordered by a transparent comparison, so the lookup works on the string view
    // without building a string. A plan that places one skill with three agents hashes its library
    // copy for the first and finds it here for the other two.
    auto known = hashes.find(skill_id);
    if (known == hashes.end()) {
        // A failure returns before the map is filled, so an unread copy never leaves a hash behind
        // for later operations.
        auto tree = QM_TRY(memo.content_hash(reviews::library_copy_of(root, skill_id)));
        known = hashes.emplace(std::string(skill_id), std::move(tree)).first;
    }
    return known->second == working;
}

// The first operation of the plan that stages content of the skill with the hash.
std::optional<std::string> staged_for(const std::vector<models::PlanOperation>& operations,
                                      std::string_view skill, std::string_view hash) {
    // Gives nothing when the plan restores the revision or the content is already installed,
    // because no staged tree exists then.
    for (const auto& operation : operations) {
        if (const auto* commit = std::get_if<models::CommitExternalChange>(&operation))
            if (commit->skill_id == skill && commit->content_hash == hash) return commit->staged_content;
        if (const auto* commit = std::get_if<models::CommitImport>(&operation))
            if (commit->skill_id == skill && commit->content_hash == hash) return commit->staged_content;
    }
    return std::nullopt;
}

// Tells whether some operation of the plan brings in this content for the skill: an import, an
// external change or a restore. Placements and refreshes do not count, as they only copy content
// out.
bool installs(const std::vector<models::PlanOperation>& operations, std::string_view skill,
              std::string_view hash) {
    for (const auto& operation : operations) {
        const bool match = std::visit(
            [&](const auto& op) {
                using Op = std::decay_t<decltype(op)>;
                // The test is made at compile time, so kinds of operation outside this list do not
                // need a content_hash field.
                if constexpr (std::is_same_v<Op, models::CommitImport> ||
                              std::is_same_v<Op, models::RestoreRevision> ||
                              std::is_same_v<Op, models::CommitExternalChange>)
                    return op.skill_id == skill && op.content_hash == hash;
                return false;
            },
            operation);
        if (match) return true;
    }
    return false;
}

}  // namespace

// Visits the operations in plan order and returns the first failure. The last branch takes the
// kind that is not named, ConfirmReviewedUpdate; a new kind of operation would also land there and
// fail to compile until it gets a branch of its own.
Result<void> QuenmarrowService::validate_plan_preconditions(
    const std::filesystem::path& root, database::LibraryDatabase& database,
    const std::vector<models::PlanOperation>& operations) {
    // This check looks at the plan as a whole and runs before the single operations, so a plan it
    // refuses costs none of the tree hashing below.
    QM_TRY(validate_library_copy_untouched(root, database, operations));
    // Lives for one call only. Keeping it longer would let an old hash hide an edit made between
    // two looks.
    WorkingHashes working_hashes;
    for (const auto& operation : operations) {
        auto checked = std::visit(
            [&](const auto& op) -> Result<void> {
                using Op = std::decay_t<decltype(op)>;
                // Runs for each kind, so the branches below can use the skill id in paths and
                // queries without checking its form again.
                QM_TRY(validate_identifier(op.skill_id));
                if constexpr (std::is_same_v<Op, models::CommitImport>) {
                    QM_TRY(plans::validate_hash(op.content_hash));
                    // An import without cloud data needs metadata already stored for the skill;
                    // one that carries cloud data may go ahead without it.
                    if (!op.cloud && !QM_TRY(database::skill_metadata(database, op.skill_id)))
                        return fail("Add Quenmarrow metadata before importing this artifact");
                    return check_staged(root, op.content_hash, op.staged_content);
                } else if constexpr (std::is_same_v<Op, models::PlaceSkill>) {
                    // Current planning writes managed copies only, but a prepared plan with
                    // another mode is still refused here, before its destination is examined.
                    if (op.mode == models::PlacementMode::Symlink)
                        return fail("Symlink placements are no longer supported; prepare a fresh plan");
                    if (op.mode == models::PlacementMode::Unmanaged)
                        return fail("Cannot prepare an unmanaged placement");
                    // The folder is worked out again from the present settings, so a plan whose
                    // agent folder was reconfigured in the meantime is refused.
                    QM_TRY(validate_placement_destination(database, op.skill_id, op.agent_id, op.project_id,
                                                          op.destination));
                    QM_TRY(
                        plans::ensure_destination_precondition(op.destination, op.destination_precondition));
                    if (!QM_TRY(skill_unchanged(root, database, op.skill_id, op.expected_revision_hash,
                                                op.expected_working_hash, working_hashes, library_copy_hashes_)))
                        return fail("The skill changed after the placement plan was prepared");
                    return {};
                } else if constexpr (std::is_same_v<Op, models::RefreshPlacement>) {
                    QM_TRY(validate_identifier(op.placement_id));
                    QM_TRY(plans::validate_hash(op.expected_revision_hash));
                    QM_TRY(plans::validate_hash(op.expected_placement_hash));
                    if (op.review_id) QM_TRY(validate_identifier(*op.review_id));
                    QM_TRY(validate_placement_destination(database, op.skill_id, op.agent_id, op.project_id,
                                                          op.destination));
                    bool found = false;
                    // Both the id and the path must match. A placement that still exists but has
                    // moved counts as not found, so the refresh cannot write to its former place.
                    for (const auto& placement : QM_TRY(database::list_placements(database, op.skill_id)))
                        found = found || (placement.id == op.placement_id &&
                                          placement.path == common::to_lossy_utf8(op.destination));
                    if (!found) return fail("Placement not found");
                    QM_TRY(
                        plans::ensure_destination_precondition(op.destination, op.destination_precondition));
                    // The line above has shown that the disk matches the recorded precondition.
                    // Requiring the same fingerprint in expected_placement_hash ties that second
                    // field to the disk as well, and the kind test rules out refreshing something
                    // that is not a folder.
                    if (op.destination_precondition.kind != "directory" ||
                        op.destination_precondition.fingerprint != op.expected_placement_hash)
                        return fail("The copy changed after the update plan was prepared");
                    // The expected revision may not be current yet. If the skill is at H1 and the
                    // refresh expects H2, it passes only when an import of H2 for the same skill
                    // is in this plan. Without such an import the current revision must already be
                    // H2.
                    bool imported = false;
                    for (const auto& other : operations)
                        if (const auto* commit = std::get_if<models::CommitImport>(&other))
                            imported = imported || (commit->skill_id == op.skill_id &&
                                                    commit->content_hash == op.expected_revision_hash);
                    if (!imported && QM_TRY(database::current_revision(database, op.skill_id)) !=
                                         op.expected_revision_hash)
                        return fail("The skill changed after the update plan was prepared");
                    return {};
                } else if constexpr (std::is_same_v<Op, models::CommitExternalChange>) {
                    return check_staged(root, op.content_hash, op.staged_content);
                } else if constexpr (std::is_same_v<Op, models::RestoreRevision>) {
                    QM_TRY(plans::validate_hash(op.content_hash));
                    // The name is worked out again from the two revisions and compared with the
                    // one recorded in the plan, so a restore cannot go ahead under a name other
                    // than the one it was prepared with.
                    if (reviews::restore_naming(root, op.expected_current_hash, op.content_hash) !=
                        op.declared_name)
                        return fail(std::string(kRestoreStale));
                    if (!QM_TRY(skill_unchanged(root, database, op.skill_id, op.expected_current_hash,
                                                op.expected_working_hash, working_hashes, library_copy_hashes_)))
                        return fail(std::string(kRestoreStale));
                    // A stored revision is addressed by its own hash, so hashing its content shows
                    // whether it is still complete. A damaged revision is refused before it can
                    // replace the current content.
                    if (QM_TRY(fsops::hash_directory(reviews::revision_content(root, op.content_hash)))
                            .content_hash != op.content_hash)
                        return fail("Restore target failed integrity verification");
                    // For a restore with cloud data, the recorded revision id and version are
                    // looked up again. The target must still exist and concern the same copies as
                    // when the restore was prepared.
                    if (op.cloud) {
                        const RevisionCandidate recorded{op.cloud->cloud_revision_id,
                                                         op.cloud->cloud_revision_version};
                        auto target = QM_TRY(
                            cloud_restore_target(root, database, op.skill_id, op.content_hash, recorded));
                        if (!target || target->copies != op.cloud->copies)
                            return fail(
                                "The skill or its copies changed after you reviewed the restore. Prepare the "
                                "restore again.");
                    }
                    return {};
                } else {
                    return check_binding(root, database, op, operations);
                }
            },
            operation);
        // The remaining operations are not looked at, so the caller sees the first reason in plan
        // order.
        if (!checked) return checked;
    }
    return {};
}

// Ties a confirmed update to the state it was confirmed for. It checks the review, if there is
// one, then that the plan really installs the candidate, then the skill's local state, the pin
// outcome and the declared name.
Result<void> QuenmarrowService::check_binding(const std::filesystem::path& root,
                                              database::LibraryDatabase& database,
                                              const models::ConfirmReviewedUpdate& op,
                                              const std::vector<models::PlanOperation>& operations) {
    QM_TRY(plans::validate_hash(op.candidate_hash));
    const std::string stale(op.review_id ? kReviewedUpdateStale : kPreparedStale);
    if (op.review_id) {
        auto review = QM_TRY(database.get_review(*op.review_id));
        // A review that was closed or removed since then no longer backs the update.
        if (!review || review->status != "open") return fail(std::string(kReviewedUpdateStale));
        const auto token = database::review_token(review->details);
        // The token is taken from the review's present details and compared with the one the plan
        // kept. If the details changed after the plan was made, the tokens differ; a token missing
        // on either side fails too.
        if (!token || !op.review_token || *token != *op.review_token)
            return fail(std::string(kReviewedUpdateStale));
        const auto links = QM_TRY(database::local_cloud_links(database));
        QM_TRY(validate_reviewed_update(*review, op.skill_id, op.candidate_hash, operations, links));
    }
    // For a candidate H2, some operation must install H2, or the reviewed state must show H2 as
    // installed already. With H1 installed and nothing bringing in H2, the confirmation would
    // record an update that never happens.
    if (!installs(operations, op.skill_id, op.candidate_hash) &&
        op.reviewed.installed_hash != op.candidate_hash)
        return fail(stale);
    // The local state is read again and compared as a whole, so a difference in one part of it is
    // enough to refuse the plan.
    if (QM_TRY(local_update_state(root, database, op.skill_id)) != op.reviewed) return fail(stale);
    if (op.pin_outcome) {
        // The outcome is derived again from the operations and the pinned revision of the reviewed
        // state. Having no outcome now, when the plan recorded one, counts as a difference.
        auto now_outcome = models::pin_outcome_for(operations, op.skill_id, op.candidate_hash,
                                                   op.reviewed.pinned_revision_id);
        if (!now_outcome || *now_outcome != *op.pin_outcome) return fail(stale);
    }
    if (!op.review_id)
        if (auto staged = staged_for(operations, op.skill_id, op.candidate_hash))
            if (reviews::naming_change(root, op.reviewed.installed_hash, *staged) != op.declared_name)
                return fail(
                    "The skill name this change declares is not the one shown when it was prepared. Nothing "
                    "was changed; prepare it again.");
    // Reached only after the comparisons above have passed; its result becomes the result of the
    // whole binding, so an error here refuses the plan as well.
    return rename_pause(root, database, operations);
}

}  // namespace quenmarrow::service
