// Recognising an own write, the field differences shown in a conflict review,
// and the readers of what the library stores about metadata pushes.
#include "models/cloud_metadata.h"

#include <algorithm>
#include <limits>

namespace quenmarrow::models {

bool MetadataAttempt::wrote(const MetadataSnapshot& cloud, std::int64_t version) const {
    // "+ 1" on the largest version would overflow; no version can follow it.
    if (expected_version == std::numeric_limits<std::int64_t>::max() || version != expected_version + 1)
        return false;
    MetadataSnapshot sent = snapshot;
    if (!artwork_sent) sent.artwork = cloud.artwork;
    return sent == cloud;
}

std::vector<MetadataAttempt> stored_metadata_attempts(std::string_view text) {
    auto attempts = json::read_text<std::vector<MetadataAttempt>>(text);
    if (!attempts) return {};
    return std::move(*attempts);
}

namespace {

std::vector<std::string> missing_from(const std::vector<std::string>& tags, const std::vector<std::string>& others) {
    std::vector<std::string> missing;
    for (const auto& tag : tags)
        if (std::find(others.begin(), others.end(), tag) == others.end()) missing.push_back(tag);
    return missing;
}

}  // namespace

MetadataFieldDiff metadata_field_diff(const MetadataSnapshot& local, const MetadataSnapshot& cloud) {
    MetadataFieldDiff diff;
    diff.title_changed = local.title != cloud.title;
    diff.description_changed = local.description != cloud.description;
    diff.tags_added = missing_from(cloud.tags, local.tags);
    diff.tags_removed = missing_from(local.tags, cloud.tags);
    diff.notes_changed = local.notes != cloud.notes;
    diff.artwork_changed = local.artwork != cloud.artwork;
    diff.publisher_changed = local.publisher != cloud.publisher;
    diff.pack_changed = local.pack != cloud.pack;
    diff.category_changed = local.category != cloud.category;
    return diff;
}

MetadataConflictDetails MetadataConflict::details_record() const {
    return {skill_id, cloud_metadata_version, local, cloud, metadata_field_diff(local, cloud), cloud_apply};
}

Result<json::Value> MetadataConflict::details() const {
    // Every member is a record of fixed shape: nothing here can fail to convert.
    return json::to_value(details_record());
}

Result<StoredMetadataConflict> stored_metadata_conflict_from_text(std::string_view text) {
    return json::read_text<StoredMetadataConflict>(text);
}

Result<StoredMetadataConflict> stored_metadata_conflict_from_value(const json::Value& details) {
    return json::read_value<StoredMetadataConflict>(details);
}

}  // namespace quenmarrow::models
