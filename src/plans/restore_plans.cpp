// A plan that makes a stored revision the skill's current content again,
// bound to the state of the skill and its copies at preparation. A restore to
// a revision the cloud knows carries its cloud target and is a rollback.
#include "database/skills.h"
#include "fsops/hashing.h"
#include "plans/journal_support.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "reviews/rename_pause.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

// Both arguments are checked before the library is asked for, and the whole preparation then runs
// inside one coordinated mutation, so the hashes compared here and the plan built on them belong
// to the same turn. Passing std::nullopt leaves it to cloud_restore_target to find a cloud target
// from the content hash.
Result<models::ChangePlan> QuenmarrowService::prepare_restore(std::string_view skill_id,
                                                              std::string_view content_hash) {
    QM_TRY(validate_identifier(skill_id));
    QM_TRY(plans::validate_hash(content_hash));
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return with_coordinated_library_mutation(
        *root, [&] { return prepare_restore_locked(*root, skill_id, content_hash, std::nullopt); });
}

Result<models::ChangePlan> QuenmarrowService::prepare_restore_locked(
    const std::filesystem::path& root, std::string_view skill_id, std::string_view content_hash,
    const std::optional<database::CloudRevisionInstall>& cloud_revision) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    const auto revisions = QM_TRY(database::list_revisions(database, skill_id));
    if (std::none_of(revisions.begin(), revisions.end(),
                     [&](const models::RevisionSummary& r) { return r.content_hash == content_hash; }))
        return fail("Revision not found");
    const auto current = QM_TRY(database::current_revision(database, skill_id));
    if (!current) return fail("Skill has no current revision");
    const auto working = QM_TRY(fsops::hash_directory(reviews::library_copy_of(root, skill_id))).content_hash;
    // The plan starts from a folder that matches the current revision. If the current hash is A
    // and the folder hashes to B, a local change is opened for review and the call fails, so no
    // plan is created over the differing content.
    if (working != *current) {
        const auto state = QM_TRY(local_update_state(root, database, skill_id));
        QM_TRY(open_library_local_change(root, database, skill_id, state, *current, std::nullopt));
        return fail(std::string(kLibraryCopyChanged));
    }

    std::optional<models::CloudRestoreTarget> cloud;
    // Restoring the hash that is already current skips the cloud lookup, so the plan is then a
    // plain "restore" even if the caller passed a cloud revision.
    if (content_hash != *current) {
        std::optional<RevisionCandidate> candidate;
        if (cloud_revision)
            candidate =
                RevisionCandidate{cloud_revision->cloud_revision_id, cloud_revision->cloud_revision_version};
        cloud = QM_TRY(cloud_restore_target(root, database, skill_id, content_hash, candidate));
    }
    auto naming = reviews::restore_naming(root, *current, content_hash);
    // A waiting rename blocks the plan just when this restore would itself affect the declared
    // name; with no naming value the check is not run.
    if (naming && QM_TRY(rename_waits_locked(root, database, skill_id, reviews::RenameException::none())))
        return fail(std::string(reviews::kRenameWaits));
    auto state = QM_TRY(local_update_state(root, database, skill_id));

    models::ConfirmReviewedUpdate confirm;
    confirm.skill_id = std::string(skill_id);
    confirm.candidate_hash = std::string(content_hash);
    if (cloud) {
        confirm.candidate_revision_id = cloud->cloud_revision_id;
        confirm.candidate_version = cloud->cloud_revision_version;
    }
    confirm.reviewed = std::move(state);
    models::RestoreRevision restore;
    restore.skill_id = std::string(skill_id);
    restore.content_hash = std::string(content_hash);
    // A mismatch has returned above, so both hashes are equal here: with current A the plan holds
    // A once for the database and once for the folder.
    restore.expected_current_hash = *current;
    restore.expected_working_hash = working;
    restore.cloud = cloud;
    restore.declared_name = std::move(naming);
    const std::string_view kind = cloud ? "rollback" : "restore";
    return create_plan_paused(root, database, kind, {std::move(confirm), std::move(restore)});
}

}  // namespace quenmarrow::service
