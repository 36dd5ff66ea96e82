/*
 * Walks the link's stored attempts from the back, so when several match, the newest one's
 * generation is returned.
 */
#include "cloud/sync/own_metadata_write.h"

namespace quenmarrow::cloud::sync {

std::optional<OwnMetadataWrite> own_metadata_write(const database::LocalCloudLink& link,
                                                   const models::MetadataSnapshot& cloud, std::int64_t version) {
    if (!link.metadata_attempts_json) return std::nullopt;
    const auto attempts = models::stored_metadata_attempts(*link.metadata_attempts_json);
    // A link without a version counts as 0. With 4 known, an attempt that expected 3 is skipped
    // and one that expected 4 is tested.
    const std::int64_t known = link.cloud_metadata_version.value_or(0);
    for (auto attempt = attempts.rbegin(); attempt != attempts.rend(); ++attempt) {
        if (attempt->expected_version < known) continue;
        if (attempt->wrote(cloud, version)) return OwnMetadataWrite{link.skill_id, version, attempt->generation};
    }
    return std::nullopt;
}

}  // namespace quenmarrow::cloud::sync
