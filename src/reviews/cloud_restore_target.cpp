// The cloud part of a restore of a cloud-linked skill: the cloud revision it
// goes to, the version it replaces, and what happens to each placed copy.
#include "database/cloud_links.h"
#include "database/placements.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {
namespace {

models::RestoreCopyAction restore_action(const models::UpdateDestination& destination,
                                         std::string_view target_hash) {
    // The order decides the overlaps. A copy that already has the target content is replaced even
    // if it counts as edited, since no differing content is lost. Edits are tested before absence,
    // so an edited copy is kept whether or not it has a hash. Only a copy with no hash and no
    // edits is recreated.
    if (destination.hash == target_hash) return models::RestoreCopyAction::Replace;
    if (destination.local_edits) return models::RestoreCopyAction::KeepLocalEdits;
    if (!destination.hash) return models::RestoreCopyAction::Recreate;
    return models::RestoreCopyAction::Replace;
}

}  // namespace

Result<std::optional<models::CloudRestoreTarget>> QuenmarrowService::cloud_restore_target(
    const std::filesystem::path& library_root, const database::LibraryDatabase& database,
    std::string_view skill_id, std::string_view target_hash,
    const std::optional<RevisionCandidate>& revision) {
    using None = std::optional<models::CloudRestoreTarget>;
    const auto links = QM_TRY(database::local_cloud_links(database));
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const database::LocalCloudLink& l) { return l.skill_id == skill_id; });
    // A skill without a cloud link is no error: the empty answer says that the restore has no
    // cloud part.
    if (link == links.end()) return None();

    models::CloudRestoreTarget target;
    // A revision given by the caller settles the id and version directly. Otherwise the install
    // recorded for the target hash supplies them, and without such a record the answer is empty
    // even though the skill is linked.
    if (revision) {
        target.cloud_revision_id = revision->revision_id;
        target.cloud_revision_version = revision->version;
    } else {
        const auto install = QM_TRY(database::cloud_revision_install(database, skill_id, target_hash));
        if (!install) return None();
        target.cloud_revision_id = install->cloud_revision_id;
        target.cloud_revision_version = install->cloud_revision_version;
    }
    if (link->downloaded_hash) {
        const auto replaced =
            QM_TRY(database::cloud_revision_install(database, skill_id, *link->downloaded_hash));
        // The replaced version is extra information: with no downloaded hash, or no install
        // recorded for it, the field stays unset and the restore target is still returned.
        if (replaced) target.replaced_version = replaced->cloud_revision_version;
    }

    const auto state = QM_TRY(local_update_state(library_root, database, skill_id));
    const auto placements = QM_TRY(database::list_placements(database, skill_id));
    for (const auto& destination : state.destinations) {
        models::RestoreCopy copy;
        copy.placement_id = destination.placement_id;
        copy.agent_id = destination.agent_id;
        copy.path = destination.path;
        copy.action = restore_action(destination, target_hash);
        const auto placement =
            std::find_if(placements.begin(), placements.end(),
                         [&](const models::Placement& p) { return p.id == destination.placement_id; });
        // The project comes from the placement row. A destination without a matching row is still
        // listed, only without a project.
        if (placement != placements.end()) copy.project_id = placement->project_id;
        target.copies.push_back(std::move(copy));
    }
    // Despite its name, the alias is the full optional type, and here it carries the finished
    // target.
    return None(std::move(target));
}

}  // namespace quenmarrow::service
