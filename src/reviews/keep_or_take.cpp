// The four keep-or-take decisions on a local_changes review. Each is bound to
// the reviewed state (a ForcedPlacement), re-checks it under the coordination
// and stores a prepared plan whose first operation is the binding; nothing on
// disk changes before the plan is confirmed. What a failed decision made (a
// stored plan, a staging area) is cancelled or discarded before it answers.
#include "common/utf8.h"
#include "database/cloud_links.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "models/pin_outcomes.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "reviews/naming_consent.h"
#include "reviews/review_fields.h"
#include "service/forced_placement.h"
#include "service/path_guards.h"
#include "service/shared_operations.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {
namespace {

inline constexpr std::string_view kPlanHandled = "Change plan has already been handled";

CoreError changed() { return CoreError(std::string(reviews::kReviewChanged)); }

// No recorded cloud install means no candidate, and the binding then names only a content hash.
std::optional<RevisionCandidate> candidate_of(const std::optional<database::CloudRevisionInstall>& install) {
    if (!install) return std::nullopt;
    return RevisionCandidate{install->cloud_revision_id, install->cloud_revision_version};
}

// Joins the decision's binding with the change of declared name. Callers place the result first in
// their plan.
models::PlanOperation named_binding(const ForcedPlacement& decision, std::string_view skill_id,
                                    std::string_view candidate_hash,
                                    const std::optional<RevisionCandidate>& candidate,
                                    std::optional<models::DeclaredNameChange> declared_name) {
    return models::with_declared_name(decision.binding(skill_id, candidate_hash, candidate),
                                      std::move(declared_name));
}

// The review's stored details as a copy form that names the revision it was copied from.
Result<void> record_copied_revision(const std::filesystem::path& root, database::LibraryDatabase& database,
                                    const models::ReviewItem& review, std::string_view copied,
                                    const std::filesystem::path& library_copy) {
    // Starts from a copy of the stored details, so the other fields survive. The name change is
    // written as an explicit null when there is none, which also replaces an older value, and the
    // details go back under the same kind, skill and placement.
    auto details = review.details;
    details["copiedRevisionHash"] = std::string(copied);
    auto shown = reviews::naming_shown(root, copied, library_copy);
    details["declaredName"] = shown ? std::move(*shown) : json::Value(nullptr);
    return database.open_review("local_changes", review.skill_id, review.placement_id, details, now());
}

}  // namespace

// Keeps the user's edited copy by committing it to the library. The plan is stored first, by
// save_external_change_locked, and only then compared with the decision, so a refusal after that
// point has to cancel it. The binding is added last, by replacing the stored plan with one that
// starts with it.
Result<models::ChangePlan> QuenmarrowService::prepare_keep_mine(const ForcedPlacement& decision) {
    const auto target = QM_TRY(local_change_target(decision.review_id));
    const auto root = QM_TRY(require_library());
    const auto& skill_id = target.placement.skill_id;
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        // The target was looked up before the coordination began, so the token is checked again
        // inside it.
        QM_TRY(decision.check_token(database));
        auto plan = QM_TRY(save_external_change_locked(root, decision.review_id));
        // Cancels the stored plan and then answers with the given error. If the cancelling itself
        // fails, that error is returned instead.
        auto abandon = [&](CoreError error) -> Result<models::ChangePlan> {
            QM_TRY(cancel_plan_locked(root, plan.id));
            return fail(std::move(error));
        };
        const models::CommitExternalChange* commit = nullptr;
        for (const auto& operation : plan.operations)
            if ((commit = std::get_if<models::CommitExternalChange>(&operation))) break;
        // Compares the hash of the copy as it is now with the one the user decided on. A decision
        // without a local hash is refused too, since nothing ties it to a content.
        if (!commit || !decision.expected_local_hash || commit->content_hash != *decision.expected_local_hash)
            return abandon(changed());
        // The hash is copied out because commit points into plan.operations, and the insert below
        // may move those elements.
        const auto kept_hash = commit->content_hash;
        auto naming = kept_naming(root, database, plan.operations, decision.review_id, decision.review_token,
                                  decision.state.installed_hash);
        if (!naming) return abandon(std::move(naming).error());
        plan.operations.insert(plan.operations.begin(), named_binding(decision, skill_id, kept_hash,
                                                                      std::nullopt, std::move(*naming)));
        // The stored plan still lacks the binding until this succeeds. A refusal to replace it is
        // answered as a plan that was already handled.
        if (!QM_TRY(replace_plan_paused(root, database, plan))) return fail(std::string(kPlanHandled));
        return plan;
    });
}

// Replaces one edited copy with the cloud version already in the library. It downloads nothing:
// the current revision must be the downloaded one, and the library folder must still hold it. The
// plan is the binding followed by the refresh of the reviewed placement.
Result<models::ChangePlan> QuenmarrowService::prepare_take_cloud(const ForcedPlacement& decision) {
    const auto target = QM_TRY(local_change_target(decision.review_id));
    const auto root = QM_TRY(require_library());
    const auto& skill_id = target.placement.skill_id;
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        const auto current = QM_TRY(database::current_revision(database, skill_id));
        if (!current) return fail("Skill has no current revision");
        QM_TRY(decision.check_token(database));
        // The cloud hash is optional in a decision and is compared only when given.
        if (decision.expected_cloud_hash && *decision.expected_cloud_hash != *current) return fail(changed());
        // Both sides are optionals and current has a value here, so a link without a downloaded
        // hash is refused as well.
        if (target.link.downloaded_hash != current)
            return fail("Update the skill from the cloud before taking the cloud version");
        const auto library_copy = reviews::library_copy_of(root, skill_id);
        // The refresh is planned from this folder under the current revision's hash, so the folder
        // has to hold exactly that content.
        if (QM_TRY(fsops::hash_directory(library_copy)).content_hash != *current)
            return fail("The skill changed after the review was opened");

        std::vector<models::PlanOperation> refreshes;
        for (auto& operation :
             QM_TRY(plan_placement_refreshes(database, skill_id, library_copy, *current, decision))) {
            const auto* refresh = std::get_if<models::RefreshPlacement>(&operation);
            // The planner works for the whole skill, but the decision concerns one copy. Refreshes
            // of other placements are dropped, and if none is left there is nothing to replace.
            if (refresh && refresh->placement_id == target.placement.id)
                refreshes.push_back(std::move(operation));
        }
        if (refreshes.empty()) return fail("The edited copy is no longer at its placement path");

        const auto review = QM_TRY(database.get_review(decision.review_id));
        if (!review) return fail(changed());
        const auto copied = reviews::text_field(review->details, "copiedRevisionHash");
        // The name must be compared with the revision the edited copy came from. When the review
        // does not name it, the previous revision is recorded, or the current one if no previous
        // is known, and the decision is refused so that it can be made on the completed details.
        if (!copied) {
            QM_TRY(record_copied_revision(root, database, *review,
                                          target.link.previous_revision_hash.value_or(*current),
                                          library_copy));
            return fail(changed());
        }
        // The library folder was just found to match the current revision, so comparing it with
        // that revision could show no change of name; the copied revision is used instead.
        QM_TRY(reviews::check_naming_consent(root, database, decision, *copied, library_copy));
        auto naming = reviews::naming_change(root, *copied, library_copy);
        const auto candidate =
            candidate_of(QM_TRY(database::cloud_revision_install(database, skill_id, *current)));
        refreshes.insert(refreshes.begin(),
                         named_binding(decision, skill_id, *current, candidate, std::move(naming)));
        return create_plan_paused(root, database, "take_cloud", refreshes);
    });
}

// Accepts edits made directly in the library folder as a new revision. Unlike prepare_keep_mine it
// finishes its checks before storing a plan, so a refusal has no plan to cancel and the staging
// guard is the only cleanup needed.
Result<models::ChangePlan> QuenmarrowService::prepare_keep_library(const ForcedPlacement& decision) {
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        QM_TRY(decision.check_token(database));
        const auto review = QM_TRY(database.get_review(decision.review_id));
        if (!review) return fail("Review item not found");
        if (!review->skill_id) return fail("Review item has no skill");
        const auto& skill_id = *review->skill_id;
        const auto library_copy = reviews::library_copy_of(root, skill_id);
        QM_TRY(enforce_test_path(library_copy));
        const auto source = QM_TRY(fsops::validate_skill_source(library_copy));
        // The decision must name the content it was made on; a missing hash is treated like a
        // different one.
        if (!decision.expected_local_hash || *decision.expected_local_hash != source.content_hash)
            return fail(changed());

        staging::StagingCleanup staging(QM_TRY(staging::StagingArea::create(root)));
        auto& area = *staging.area();
        QM_TRY(area.copy_tree_as("content", library_copy));
        const auto staged = area.path() / "content";
        const auto staged_hash = QM_TRY(fsops::hash_directory(staged)).content_hash;
        QM_TRY(area.still_holds("content"));
        // The folder may change between validation and copying. Equal hashes show that the staged
        // copy is the content that was validated, which is also why the file count and size of the
        // source can be used for the commit below.
        if (staged_hash != source.content_hash) return fail(changed());
        // Consent is checked on the staged copy, so the name agreed to is the one in the content
        // to be committed.
        QM_TRY(reviews::check_review_naming(root, database, decision.review_id, decision.review_token,
                                            decision.state.installed_hash, staged,
                                            reviews::kLocalNameConsent));
        auto naming = reviews::naming_change(root, decision.state.installed_hash, staged);

        models::CommitExternalChange commit;
        commit.review_id = decision.review_id;
        commit.skill_id = skill_id;
        commit.content_hash = staged_hash;
        commit.staged_content = common::to_lossy_utf8(staged.native());
        commit.file_count = source.file_count;
        commit.total_bytes = source.total_bytes;
        auto plan = QM_TRY(create_plan_paused(
            root, database, "save_external_change",
            {named_binding(decision, skill_id, staged_hash, std::nullopt, std::move(naming)), commit}));
        // The stored plan now refers to the staged folder, so the guard must let go of it.
        staging.take();
        return plan;
    });
}

// Discards edits in the library folder by restoring the installed revision over them. The plan
// kind is "take_cloud", as in prepare_take_cloud, but the work is done by a RestoreRevision and
// not by a placement refresh.
Result<models::ChangePlan> QuenmarrowService::prepare_take_installed_library(
    const ForcedPlacement& decision) {
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        const auto review = QM_TRY(database.get_review(decision.review_id));
        if (!review) return fail("Review item not found");
        if (!review->skill_id) return fail("Review item has no skill");
        const auto& skill_id = *review->skill_id;
        const auto current = QM_TRY(database::current_revision(database, skill_id));
        if (!current) return fail("Skill has no current revision");
        // The current revision is read first because this check takes it along with the decision.
        QM_TRY(decision.check(database, *current));
        const auto working =
            QM_TRY(fsops::hash_directory(reviews::library_copy_of(root, skill_id))).content_hash;
        // The edits about to be discarded must be the ones the user saw. Any later edit changes
        // the working hash and the decision is refused.
        if (!decision.expected_local_hash || *decision.expected_local_hash != working) return fail(changed());
        const auto candidate =
            candidate_of(QM_TRY(database::cloud_revision_install(database, skill_id, *current)));

        models::RestoreRevision restore;
        restore.skill_id = skill_id;
        // Target and expected current revision are the same hash: the skill stays on its revision
        // and only the working folder changes. That is also why the binding below carries no
        // declared name.
        restore.content_hash = *current;
        restore.expected_current_hash = *current;
        restore.expected_working_hash = working;
        return create_plan_paused(root, database, "take_cloud",
                                  {decision.binding(skill_id, *current, candidate), restore});
    });
}

}  // namespace quenmarrow::service
