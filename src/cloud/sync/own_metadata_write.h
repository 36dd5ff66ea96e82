// Recognising cloud metadata that this installation pushed: the link's stored
// push attempts, newest first, asked whether they wrote the cloud's snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/cloud_links.h"
#include "models/cloud_metadata.h"

namespace quenmarrow::cloud::sync {

struct OwnMetadataWrite {
    std::string skill_id;
    std::int64_t version = 0;     // the cloud metadata version the catalog shows
    std::int64_t generation = 0;  // of the stored attempt that produced it

    bool operator==(const OwnMetadataWrite&) const = default;
};

// None without stored attempts, or when they do not read whole; attempts that
// expected a version below the link's are not considered.
std::optional<OwnMetadataWrite> own_metadata_write(const database::LocalCloudLink& link,
                                                   const models::MetadataSnapshot& cloud, std::int64_t version);

}  // namespace quenmarrow::cloud::sync
