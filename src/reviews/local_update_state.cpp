/*
 * Takes a snapshot of a skill: its installed hash, the hash of its library copy, its managed
 * copies and its cloud revision data. local_update_state gathers it from the database and the
 * disk, and fails if a required part cannot be read. decision_state allows for a skill that is not
 * installed, and update_review_is_current takes a new snapshot to compare with a recorded one. The
 * two path and candidate helpers serve the code that opens library reviews.
 */
#include "reviews/local_update_state.h"

#include <algorithm>

#include "database/cloud_links.h"
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "plans/path_precondition.h"
#include "service/path_guards.h"

namespace quenmarrow::reviews {

std::filesystem::path library_copy_of(const std::filesystem::path& root, std::string_view skill_id) {
    return root / "Skills" / std::string(skill_id) / "content";
}

std::optional<service::RevisionCandidate> chosen_candidate_of(
    const std::vector<models::PlanOperation>& operations, std::string_view skill_id,
    std::string_view content_hash) {
    for (const auto& operation : operations) {
        const auto* commit = std::get_if<models::CommitImport>(&operation);
        if (!commit || commit->skill_id != skill_id || commit->content_hash != content_hash) continue;
        // A commit without a chosen cloud revision does not end the search; a later one for the
        // same skill and hash may still supply it.
        if (!commit->cloud || !commit->cloud->chosen_revision) continue;
        return service::RevisionCandidate{commit->cloud->cloud_revision_id,
                                          commit->cloud->cloud_revision_version};
    }
    return std::nullopt;
}

}  // namespace quenmarrow::reviews

namespace quenmarrow::service {

Result<models::LocalUpdateState> QuenmarrowService::local_update_state(
    const std::filesystem::path& root, const database::LibraryDatabase& database, std::string_view skill_id) {
    auto installed = QM_TRY(database::current_revision(database, skill_id));
    if (!installed) return fail("Skill has no current revision");
    models::LocalUpdateState state;
    state.installed_hash = std::move(*installed);
    // A copy that cannot be hashed fails the whole call. hold_library_edits_of relies on this to
    // open the unreadable-copy review.
    state.local_hash = QM_TRY(fsops::hash_directory(reviews::library_copy_of(root, skill_id))).content_hash;

    for (const auto& placement : QM_TRY(database::list_placements(database, skill_id))) {
        if (placement.mode != models::PlacementMode::ManagedCopy) continue;
        const std::filesystem::path path(placement.path);
        // A copy that no longer lies where it may is simply not one of the skill's destinations.
        if (!validate_placement_destination(database, skill_id, placement.agent_id, placement.project_id,
                                            path))
            continue;
        // Unlike the destination test above, a failure here is returned and no state results.
        QM_TRY(enforce_persisted_placement_path(path));
        const auto precondition = QM_TRY(plans::path_precondition(path));
        models::UpdateDestination destination{placement.id, placement.agent_id, placement.path, std::nullopt,
                                              false};
        // A folder records its fingerprint and counts as edited when that differs from the
        // installed hash. An absent path keeps no hash and no edits; anything else there, such as
        // a plain file, counts as edited without a hash.
        if (precondition.kind == "directory") {
            destination.hash = precondition.fingerprint;
            destination.local_edits = precondition.fingerprint != state.installed_hash;
        } else if (precondition.kind != "absent") {
            destination.local_edits = true;
        }
        state.destinations.push_back(std::move(destination));
    }
    // A fixed order by placement id keeps two snapshots equal when the database merely lists the
    // placements differently.
    std::ranges::stable_sort(state.destinations, {}, &models::UpdateDestination::placement_id);

    for (const auto& link : QM_TRY(database::local_cloud_links(database))) {
        if (link.skill_id != skill_id) continue;
        state.pinned_revision_id = link.pinned_revision_id;
        break;
    }
    // Looked up by the installed hash, so the revision id and version stay unset when that content
    // has no recorded cloud install.
    if (auto install = QM_TRY(database::cloud_revision_install(database, skill_id, state.installed_hash))) {
        state.installed_revision_id = install->cloud_revision_id;
        state.installed_revision_version = install->cloud_revision_version;
    }
    return state;
}

Result<std::optional<models::LocalUpdateState>> QuenmarrowService::decision_state(
    const std::filesystem::path& root, const database::LibraryDatabase& database, std::string_view skill_id) {
    // No current revision is a valid answer here and gives an empty optional, where
    // local_update_state alone would return an error.
    if (!QM_TRY(database::current_revision(database, skill_id)))
        return std::optional<models::LocalUpdateState>();
    return std::optional(QM_TRY(local_update_state(root, database, skill_id)));
}

Result<bool> QuenmarrowService::update_review_is_current(const reviews::UpdateReviewRecord& record) {
    const auto root = QM_TRY(require_library());
    const auto database = QM_TRY(database::LibraryDatabase::open(root));
    // The whole state is compared, so a changed pin or destination also makes the review outdated.
    // A state that cannot be built gives an error, not false.
    return QM_TRY(local_update_state(root, database, record.skill_id)) == record.state;
}

}  // namespace quenmarrow::service
