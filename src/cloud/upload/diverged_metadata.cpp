// The conflict procedure of a metadata push. The review it opens applies the
// cloud side at the link's generation as read here, the one its local side
// shows: taking the cloud after a later local edit then leaves the review open.
#include <algorithm>

#include "cloud/download/download_request.h"
#include "cloud/sync/metadata_snapshots.h"
#include "cloud/sync/own_metadata_write.h"
#include "cloud/upload/catalog_lookup.h"
#include "cloud/upload/patch_skill_metadata.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::upload {

namespace {

// `skill` points into the catalog and must not outlive it; the other members are held by value.
// `version` is above 0 once cloud_side has filled the struct.
struct CloudSide {
    const catalog::CloudSkill* skill = nullptr;
    std::int64_t version = 0;
    download::CloudSnapshot snapshot;
    models::MetadataSnapshot metadata;
};

// The catalog's record of the linked skill, when it carries a metadata version above 0.
Result<std::optional<CloudSide>> cloud_side(const catalog::OrganizationCatalog& catalog,
                                            std::string_view organization_id, std::string_view cloud_skill_id) {
    const auto* organization = organization_in(catalog, organization_id);
    if (!organization) return std::nullopt;
    const auto* skill = skill_with_id(*organization, cloud_skill_id);
    if (!skill || !skill->metadata_version || *skill->metadata_version <= 0) return std::nullopt;
    CloudSide side;
    side.skill = skill;
    side.version = *skill->metadata_version;
    // A skill with no target revision for this device is still usable here: the snapshot is then
    // asked for with an empty revision id and no version.
    const auto target = catalog::target_revision_for_device(*skill);
    side.snapshot = QM_TRY(download::cloud_snapshot(organization->organization, *skill,
                                                    target ? target->id : std::string(),
                                                    target ? target->version : std::nullopt));
    // Title and description come straight from the catalog's skill, the source from the snapshot
    // just built, so this must follow it.
    side.metadata = sync::cloud_metadata_snapshot(skill->title, skill->description, side.snapshot.source);
    return side;
}

// Returns a copy, since callers pass a temporary list that is gone by the next statement.
std::optional<database::LocalCloudLink> link_of(const std::vector<database::LocalCloudLink>& links,
                                                std::string_view skill_id) {
    auto found = std::find_if(links.begin(), links.end(), [&](const auto& link) { return link.skill_id == skill_id; });
    if (found == links.end()) return std::nullopt;
    return *found;
}

// The local side as the review shows it: the link's values, its title and
// description falling back to the source's; the source's alone without a link.
models::MetadataSnapshot local_side(const std::optional<database::LocalCloudLink>& link,
                                    const database::CloudUploadSource& source) {
    database::LocalCloudLink local;
    if (link) {
        local = *link;
    } else {
        local.tags = source.tags;
        local.notes = source.notes;
        local.artwork = source.artwork;
        local.publisher_name = source.publisher_name;
        local.pack_name = source.pack_name;
        local.categories = source.categories;
    }
    // An empty title counts as missing, but only an absent description does: a link holding an
    // empty description keeps it.
    if (local.title.empty()) local.title = source.title;
    if (!local.short_description) local.short_description = source.description;
    return sync::local_metadata_snapshot(local);
}

}  // namespace

// Settles a push that the cloud answered as diverged. It first checks whether the cloud's metadata
// is this library's own earlier write, which ends in a pending outcome with no review; otherwise
// it opens a review where it can and reports a conflict.
Result<UploadOutcome> diverged_metadata(service::QuenmarrowService& service,
                                        const catalog::OrganizationCatalog& catalog,
                                        const database::CloudUploadSource& source) {
    const auto link = link_of(QM_TRY(service.local_cloud_links()), source.skill_id);
    if (link) {
        // This check goes by the link stored now, not by the one carried in `source`, which may
        // have been read earlier.
        if (auto side = QM_TRY(cloud_side(catalog, link->organization_id, link->cloud_skill_id))) {
            if (auto own = sync::own_metadata_write(*link, side->metadata, side->version)) {
                // Adopting the version and generation found in the match must succeed before the
                // pending outcome is returned; a library error is returned instead.
                QM_TRY(service.adopt_own_cloud_metadata(own->skill_id, own->version, own->generation));
                return UploadOutcome::pending(std::string(kOwnEarlierSave));
            }
        }
    }
    if (source.cloud_link) {
        const auto& upload_link = *source.cloud_link;
        if (auto side = QM_TRY(cloud_side(catalog, upload_link.organization_id, upload_link.cloud_skill_id))) {
            // Read afresh so that the local side and the generation below come from the same read.
            // If `source` carries generation 5 and the link is now at 7, the review shows the
            // values of 7 and applies at 7; only a link that has vanished falls back to 5.
            const auto again = link_of(QM_TRY(service.local_cloud_links()), source.skill_id);
            models::MetadataConflict conflict;
            conflict.skill_id = source.skill_id;
            conflict.cloud_metadata_version = side->version;
            conflict.local = local_side(again, source);
            conflict.cloud = side->metadata;
            conflict.cloud_apply.skill_id = source.skill_id;
            conflict.cloud_apply.title = side->snapshot.title;
            conflict.cloud_apply.description = side->snapshot.description;
            conflict.cloud_apply.source = side->snapshot.source;
            conflict.cloud_apply.metadata_generation =
                again ? again->metadata_generation : upload_link.metadata_generation;
            QM_TRY(service.open_metadata_conflicts({conflict}));
        }
    }
    // Also reached with no review opened: when `source` has no cloud link, or the catalog has no
    // such organization, skill or metadata version above 0.
    return UploadOutcome::conflict(std::string(kMetadataChangedAgain));
}

}  // namespace quenmarrow::cloud::upload
