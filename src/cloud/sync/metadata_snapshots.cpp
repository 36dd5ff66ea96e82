// Snapshot normalisation shared by both sides: a publisher trimmed and cut to
// 200 characters (none when blank), the pack as the catalog files it under that
// publisher, and the first non-blank category cut to 80 characters.
#include "cloud/sync/metadata_snapshots.h"

#include <algorithm>

#include "cloud/catalog/normalise.h"

namespace quenmarrow::cloud::sync {

namespace {

void normalise_shared(models::MetadataSnapshot& snapshot, const std::optional<std::string>& publisher,
                      const std::optional<std::string>& pack, const std::vector<std::string>& categories) {
    snapshot.publisher = catalog::cloud_publisher(publisher);
    snapshot.pack = catalog::cloud_pack(publisher, pack);
    snapshot.category = catalog::cloud_category(categories);
}

}  // namespace

models::MetadataSnapshot cloud_metadata_snapshot(std::string_view title, const std::optional<std::string>& description,
                                                 const models::CloudImportSource& source) {
    models::MetadataSnapshot snapshot;
    snapshot.title = std::string(title);
    snapshot.description = description;
    snapshot.tags = source.tags;
    snapshot.notes = source.notes;
    snapshot.artwork = source.artwork;
    std::optional<std::string> publisher;
    if (source.publisher) publisher = source.publisher->display_name;
    std::optional<std::string> pack;
    if (source.pack) pack = source.pack->display_name;
    normalise_shared(snapshot, publisher, pack, source.categories);
    return snapshot;
}

models::MetadataSnapshot local_metadata_snapshot(const database::LocalCloudLink& link) {
    models::MetadataSnapshot snapshot;
    snapshot.title = link.title;
    snapshot.description = link.short_description;
    snapshot.tags = catalog::cloud_tags(link.tags);
    snapshot.notes = catalog::cloud_notes(link.notes);
    snapshot.artwork = catalog::cloud_artwork(link.artwork);
    normalise_shared(snapshot, link.publisher_name, link.pack_name, link.categories);
    return snapshot;
}

Result<std::vector<models::MetadataConflict>> conflicts_for_stale_metadata(
    MetadataSyncService& service, const std::vector<models::CloudMetadataUpdate>& updates) {
    const auto links = QM_TRY(service.local_cloud_links());
    std::vector<models::MetadataConflict> conflicts;
    for (const auto& update : updates) {
        auto link = std::find_if(links.begin(), links.end(),
                                 [&](const auto& each) { return each.skill_id == update.skill_id; });
        if (link == links.end()) continue;
        const auto version = update.source.metadata_version;
        if (!version || *version <= 0) continue;
        models::MetadataConflict conflict;
        conflict.cloud_apply = update;
        // The update was skipped because the generation moved: taking the cloud
        // side must apply at the generation the review's local side shows.
        conflict.cloud_apply.metadata_generation = link->metadata_generation;
        conflict.skill_id = link->skill_id;
        conflict.local = local_metadata_snapshot(*link);
        conflict.cloud = cloud_metadata_snapshot(update.title, update.description, update.source);
        conflict.cloud_metadata_version = *version;
        conflicts.push_back(std::move(conflict));
    }
    return conflicts;
}

}  // namespace quenmarrow::cloud::sync
