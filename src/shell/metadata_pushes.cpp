/*
 * Compares the metadata before and after a save and reports separately whether the favourite flag
 * and the remaining compared fields changed.
 */
#include "shell/metadata_pushes.h"

#include <tuple>

namespace quenmarrow::shell {

namespace {

// What the cloud sees of the metadata besides the favourite flag.
auto cloud_fields(const models::SkillCatalogMetadata& m) {
    // The tuple holds references, so comparing copies nothing, but it must not outlive `m`. A
    // field missing from this list never triggers a metadata push.
    return std::tie(m.display_name, m.publisher_id, m.short_description, m.long_description,
                    m.primary_pack_id, m.pack_ids, m.artwork, m.categories, m.tags, m.compatible_agents,
                    m.notes);
}

}  // namespace

MetadataPushes metadata_pushes(const std::optional<models::SkillCatalogMetadata>& before,
                               const models::SkillCatalogMetadata& saved) {
    if (!before) return {true, true};
    // Changing only the tags gives {true, false}, only the favourite {false, true}, and an
    // identical save {false, false}.
    return {cloud_fields(*before) != cloud_fields(saved), before->favorite != saved.favorite};
}

}  // namespace quenmarrow::shell
