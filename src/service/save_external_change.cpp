// Saving a copy edited outside the application as the skill's next revision:
// the copy is staged and bound to the review the user decided on, so a copy
// that changed again, or a rename the review did not show, is refused.
#include "common/path_compare.h"
#include "common/utf8.h"
#include "database/placements.h"
#include "fsops/hashing.h"
#include "models/pin_outcomes.h"
#include "reviews/declared_names.h"
#include "reviews/naming_consent.h"
#include "service/forced_placement.h"
#include "service/path_guards.h"
#include "service/path_text.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

// Turns a copy edited in place into a change plan that commits it as the skill's next revision;
// the plan is returned, not carried out here. save_external_change checks the review and its
// token, save_external_change_locked validates and stages the copy and creates the plan, and
// kept_naming then judges the declared name of the staged content. The measured hash must equal
// the one in the review, which ties the plan to what the user saw. A mismatch or a refused name
// cancels the plan that was just created.
const models::CommitExternalChange* first_commit(const std::vector<models::PlanOperation>& operations) {
    for (const auto& operation : operations)
        if (const auto* commit = std::get_if<models::CommitExternalChange>(&operation)) return commit;
    return nullptr;
}

// Details that are no object, lack the key or hold something other than text give no value instead
// of throwing. The caller treats no value like a different hash and refuses.
std::optional<std::string> observed_hash_of(const json::Value& details) {
    if (!details.is_object()) return std::nullopt;
    auto found = details.find("observedHash");
    if (found == details.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The folder the copy's path leads to, refused when a link would take the read elsewhere:
// a managed copy must resolve to its own path, a legacy link into the library's "Skills".
Result<std::filesystem::path> reviewed_copy_folder(const std::filesystem::path& root,
                                                   const models::Placement& placement) {
    // A copy that no longer exists already fails here, with the error of the path lookup.
    auto canonical = QM_TRY(canonical_path(placement.path));
    const auto skills = (root / "Skills").native();
    // A link must land strictly below "Skills": Skills/demo passes, Skills itself does not, since
    // that would take in the whole library. For any other mode the resolved path must be the
    // stored one, so a link anywhere along it is refused.
    const bool held = placement.mode == models::PlacementMode::Symlink
                          ? common::path_starts_with(canonical.native(), skills) &&
                                !common::same_path(canonical.native(), skills)
                          : common::same_path(canonical.native(), placement.path);
    if (!held) return fail(std::string(kReviewedCopyChanged));
    // The resolved path is the one checked, because it is the one that will be read.
    QM_TRY(enforce_test_path(canonical));
    return canonical;
}

}  // namespace

Result<models::ChangePlan> QuenmarrowService::save_external_change(std::string_view review_id,
                                                                   std::string_view review_token) {
    QM_TRY(validate_identifier(review_id));
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return with_coordinated_library_mutation(*root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(*root));
        auto review = QM_TRY(database.get_review(review_id));
        if (!review || review->kind != "external_change") return fail("Review item not found");
        const auto stored_token = database::review_token(review->details);
        // A review without a token is refused just like one with another token, so a decision
        // always needs a token that was shown.
        if (!stored_token || *stored_token != review_token) {
            QM_TRY(database.ensure_review_token(review_id));
            return fail(std::string(kReviewedCopyChanged));
        }
        if (!review->skill_id) return fail("Review item has no skill");
        const auto& skill_id = *review->skill_id;
        // Read before the copy is staged and carried in the confirmation below, so the plan
        // records the local state the decision was made on.
        const auto state = QM_TRY(decision_state(*root, database, skill_id));

        // This opens the database again and reads the review by its id, so it does its own checks
        // of skill and placement.
        auto plan = QM_TRY(save_external_change_locked(*root, review_id));
        // The plan is already stored at this point, so a refusal has to cancel it. If cancelling
        // fails, that error is returned in place of the reason for the refusal.
        auto refuse = [&](CoreError error) -> Result<models::ChangePlan> {
            QM_TRY(cancel_plan_locked(*root, plan.id));
            return std::unexpected(std::move(error));
        };
        const auto* commit = first_commit(plan.operations);
        const auto observed = observed_hash_of(review->details);
        // If the review shows hash A and the copy has since been edited to B, the commit carries B
        // and is refused. A review without an observed hash is refused too.
        if (!commit || !observed || commit->content_hash != *observed)
            return refuse(CoreError(std::string(kReviewedCopyChanged)));
        // Without a decision state there is nothing to confirm, so the plan keeps only its own
        // operations.
        if (!state) return plan;

        auto naming =
            kept_naming(*root, database, plan.operations, review_id, review_token, state->installed_hash);
        if (!naming) return refuse(std::move(naming).error());
        models::ConfirmReviewedUpdate confirm;
        confirm.skill_id = skill_id;
        confirm.review_id = std::string(review_id);
        confirm.review_token = std::string(review_token);
        confirm.candidate_hash = commit->content_hash;
        confirm.reviewed = *state;
        confirm.declared_name = std::move(*naming);
        // The confirmation goes in front, ahead of the commit it covers. Inserting moves the
        // elements of the vector, so commit must not be used after this; what is needed from it
        // was copied above.
        plan.operations.insert(plan.operations.begin(), std::move(confirm));
        // As the database stores them, so the plan returned is the plan kept.
        models::state_pin_outcomes(plan.operations);
        // A false answer means the stored plan was not replaced, so the plan in memory differs
        // from it and must not be handed out.
        if (!QM_TRY(replace_plan_paused(*root, database, plan)))
            return fail("Change plan has already been handled");
        return plan;
    });
}

// Expects to run inside the caller's library mutation. It checks neither token nor review kind, so
// those checks belong to the caller.
Result<models::ChangePlan> QuenmarrowService::save_external_change_locked(const std::filesystem::path& root,
                                                                          std::string_view review_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    auto review = QM_TRY(database.get_review(review_id));
    if (!review) return fail("Review item not found");
    if (!review->skill_id) return fail("Review item has no skill");
    if (!review->placement_id) return fail("Review item has no placement");
    const auto placements = QM_TRY(database::all_placements(database));
    auto placement = std::find_if(placements.begin(), placements.end(),
                                  [&](const models::Placement& p) { return p.id == *review->placement_id; });
    if (placement == placements.end()) return fail("Placement not found");
    // The commit below takes its skill from the placement, so a mismatch would save one skill's
    // content as a revision of another.
    if (placement->skill_id != *review->skill_id)
        return fail("Review item placement does not match its skill");

    QM_TRY(validate_placement_destination(database, placement->skill_id, placement->agent_id,
                                          placement->project_id, placement->path));
    QM_TRY(enforce_persisted_placement_path(placement->path));
    // From here the resolved folder is used, so validation and staging read the same place even
    // when the placement is a link.
    const auto folder = QM_TRY(reviewed_copy_folder(root, *placement));
    // Done before the staging area is made, so a folder that is no valid skill leaves nothing to
    // clean up.
    const auto manifest = QM_TRY(fsops::validate_skill_source(folder));

    // The guard owns the staging area, and an early return below lets it clean up. It gives the
    // area up only once the plan exists, because the plan then refers to the staged content.
    staging::StagingCleanup cleanup(QM_TRY(staging::StagingArea::create(root)));
    staging::StagingArea& area = *cleanup.area();
    QM_TRY(area.copy_tree_as("content", folder));
    models::CommitExternalChange commit;
    commit.review_id = std::string(review_id);
    commit.skill_id = placement->skill_id;
    commit.content_hash = manifest.content_hash;
    commit.staged_content = common::to_lossy_utf8((area.path() / "content").native());
    commit.file_count = manifest.file_count;
    commit.total_bytes = manifest.total_bytes;
    auto plan = QM_TRY(create_plan_paused(root, database, "save_external_change", {std::move(commit)}));
    (void)cleanup.take();
    return plan;
}

Result<std::optional<models::DeclaredNameChange>> QuenmarrowService::kept_naming(
    const std::filesystem::path& root, database::LibraryDatabase& database,
    const std::vector<models::PlanOperation>& operations, std::string_view review_id,
    std::string_view review_token, std::string_view installed_hash) {
    const auto* commit = first_commit(operations);
    // Operations without a commit bring no new content, so there is no name change to report and
    // this is no error.
    if (!commit) return std::optional<models::DeclaredNameChange>();
    const std::filesystem::path candidate = commit->staged_content;
    // The staged content is checked, not the live copy, so later edits to the copy cannot alter
    // the result. The change is worked out only after this check has passed.
    QM_TRY(reviews::check_review_naming(root, database, review_id, review_token, installed_hash, candidate,
                                        reviews::kLocalNameConsent));
    return reviews::naming_change(root, installed_hash, candidate);
}

}  // namespace quenmarrow::service
