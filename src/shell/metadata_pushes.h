// Which cloud pushes a metadata save calls for, from the metadata before and
// after it: field by field, with skillId, createdAt and updatedAt left out.
#pragma once

#include <optional>

#include "models/catalog.h"

namespace quenmarrow::shell {

struct MetadataPushes {
    bool metadata = false;
    bool favorite = false;

    bool any() const { return metadata || favorite; }
    bool operator==(const MetadataPushes&) const = default;
};

// No earlier metadata pushes both.
MetadataPushes metadata_pushes(const std::optional<models::SkillCatalogMetadata>& before,
                               const models::SkillCatalogMetadata& saved);

}  // namespace quenmarrow::shell
