// Temporary bodies for the outside-edit and restore calls that another branch
// builds; enough of them for the decisions here to be exercised. Dropped when
// that branch lands.
#include "common/utf8.h"
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "reviews/naming_consent.h"
#include "service/quenmarrow_service.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {

// Turns the edited copy at a review's placement into a plan that commits it as the skill's
// content. The placement folder is validated and hashed, then copied into a staging area, and the
// plan points at that staged copy and not at the live folder. Callers hold the library
// coordination already, and prepare_keep_mine later puts its binding in front of the operations
// stored here.
Result<models::ChangePlan> QuenmarrowService::save_external_change_locked(const std::filesystem::path& root,
                                                                          std::string_view review_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    const auto review = QM_TRY(database.get_review(review_id));
    if (!review) return fail("Review item not found");
    if (!review->skill_id) return fail("Review item has no skill");
    if (!review->placement_id) return fail("Review item has no placement");
    std::optional<models::Placement> placement;
    for (auto& candidate : QM_TRY(database::all_placements(database)))
        if (candidate.id == *review->placement_id) placement = std::move(candidate);
    if (!placement) return fail("Placement not found");
    // The review stores the skill and the placement as two separate ids. Without this comparison a
    // copy belonging to one skill could be committed as the content of another.
    if (placement->skill_id != *review->skill_id)
        return fail("Review item placement does not match its skill");
    const std::filesystem::path copy(placement->path);
    const auto source = QM_TRY(fsops::validate_skill_source(copy));
    // The guard owns the staging area from here on, so an early return from any step below gives
    // the area up.
    staging::StagingCleanup staging(QM_TRY(staging::StagingArea::create(root)));
    QM_TRY(staging.area()->copy_tree_as("content", copy));
    models::CommitExternalChange commit;
    commit.review_id = std::string(review_id);
    commit.skill_id = *review->skill_id;
    commit.content_hash = source.content_hash;
    commit.staged_content = common::to_lossy_utf8((staging.area()->path() / "content").native());
    commit.file_count = source.file_count;
    commit.total_bytes = source.total_bytes;
    auto plan = QM_TRY(create_plan_paused(root, database, "save_external_change", {commit}));
    // Ownership is released only once the plan is stored, because the stored plan names the staged
    // folder and needs it to outlive this call.
    staging.take();
    return plan;
}

// Looks for the first CommitExternalChange among the operations, checks consent to the name its
// staged folder declares, and returns the change against the installed revision. An empty optional
// has two meanings: there was no commit operation, or the name did not change. A failed consent
// check is an error instead, which prepare_keep_mine answers by cancelling its plan.
Result<std::optional<models::DeclaredNameChange>> QuenmarrowService::kept_naming(
    const std::filesystem::path& root, database::LibraryDatabase& database,
    const std::vector<models::PlanOperation>& operations, std::string_view review_id,
    std::string_view review_token, std::string_view installed_hash) {
    for (const auto& operation : operations) {
        const auto* commit = std::get_if<models::CommitExternalChange>(&operation);
        if (!commit) continue;
        const std::filesystem::path staged(commit->staged_content);
        QM_TRY(reviews::check_review_naming(root, database, review_id, review_token, installed_hash, staged,
                                            reviews::kLocalNameConsent));
        return reviews::naming_change(root, installed_hash, staged);
    }
    return std::optional<models::DeclaredNameChange>();
}

Result<models::ChangePlan> QuenmarrowService::prepare_restore_locked(
    const std::filesystem::path& root, std::string_view skill_id, std::string_view content_hash,
    const std::optional<database::CloudRevisionInstall>& cloud_revision) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    const auto stored = QM_TRY(database::list_revisions(database, skill_id));
    // The hash must be one of this skill's own stored revisions, so a hash that exists only for
    // another skill is refused as well.
    if (std::ranges::none_of(stored,
                             [&](const auto& revision) { return revision.content_hash == content_hash; }))
        return fail("Revision not found");
    const auto current = QM_TRY(database::current_revision(database, skill_id));
    if (!current) return fail("Skill has no current revision");
    const auto working = QM_TRY(fsops::hash_directory(reviews::library_copy_of(root, skill_id))).content_hash;
    const auto state = QM_TRY(local_update_state(root, database, skill_id));
    // A library folder that no longer hashes to the current revision holds edits the restore would
    // replace. They are put up for review first, and the restore is refused with a fixed message
    // that failure_reviews.cpp also compares against.
    if (working != *current) {
        QM_TRY(open_library_local_change(root, database, skill_id, state, *current, std::nullopt));
        return fail(std::string(kLibraryCopyChanged));
    }
    std::optional<models::CloudRestoreTarget> cloud;
    // The cloud target is set only when the restore really moves to another revision. With current
    // revision A, asking for A gives a "restore" plan even if a cloud revision was passed in;
    // asking for B with a cloud revision gives a "rollback" plan.
    if (content_hash != *current && cloud_revision)
        cloud = models::CloudRestoreTarget{
            cloud_revision->cloud_revision_id, cloud_revision->cloud_revision_version, std::nullopt, {}};
    models::ConfirmReviewedUpdate binding;
    binding.skill_id = std::string(skill_id);
    binding.candidate_hash = std::string(content_hash);
    if (cloud) {
        binding.candidate_revision_id = cloud->cloud_revision_id;
        binding.candidate_version = cloud->cloud_revision_version;
    }
    binding.reviewed = state;
    models::RestoreRevision restore;
    restore.skill_id = std::string(skill_id);
    restore.content_hash = std::string(content_hash);
    // Both hashes record what the plan was prepared against. They are equal at this point, since a
    // differing working folder has already returned above.
    restore.expected_current_hash = *current;
    restore.expected_working_hash = working;
    restore.cloud = cloud;
    restore.declared_name = reviews::restore_naming(root, *current, content_hash);
    return create_plan_paused(root, database, cloud ? "rollback" : "restore", {binding, restore});
}

}  // namespace quenmarrow::service
