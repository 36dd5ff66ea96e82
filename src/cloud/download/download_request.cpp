// The requested ids and the snapshot of a catalog skill. Catalog values are
// cleaned by the catalog's own rules (normalise.h); only the title, names and
// description are trimmed and cut here.
#include "cloud/download/download_request.h"

#include <algorithm>

#include "common/utf8.h"

namespace quenmarrow::cloud::download {

namespace {

// Checks the ids a caller asks to download and turns one catalog skill into the snapshot staged
// beside its files. Faulty ids, a blank title or a missing slug refuse the whole request, while
// faulty optional details are left out. The publisher is settled before the pack, because the pack
// is kept only if it agrees with the publisher that survived.
std::string trimmed_cut(std::string_view text, std::size_t characters) {
    return std::string(common::truncate_scalars(common::trim_white_space(text), characters));
}

}  // namespace

Result<std::vector<std::string>> requested_ids(const std::vector<std::string>& ids) {
    if (ids.empty()) return fail("Choose at least one cloud skill to download");
    // Counted before duplicates are removed, so 201 copies of one id are refused too.
    if (ids.size() > kMaxRequestedIds) return fail("Cloud skill download request is too large");
    std::vector<std::string> kept;
    for (const auto& id : ids) {
        if (!catalog::is_catalog_id(id)) return fail("Cloud skill download target is invalid");
        // Keeps the first occurrence and the caller's order: a, b, a becomes a, b. The linear
        // search is bounded by the limit above.
        if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
    }
    return kept;
}

Result<CloudSnapshot> cloud_snapshot(const catalog::CloudOrganization& organization,
                                     const catalog::CloudSkill& skill, const std::string& revision_id,
                                     std::optional<std::int64_t> revision_version) {
    CloudSnapshot snapshot;
    snapshot.title = trimmed_cut(skill.title, 120);
    if (snapshot.title.empty()) return fail("Cloud skill download target has no title");
    std::string slug = catalog::cloud_slug(skill);
    if (slug.empty()) return fail("Cloud skill download target has no slug");

    std::optional<models::CloudImportPublisher> publisher;
    if (skill.publisher) {
        std::string name = trimmed_cut(skill.publisher->name, 120);
        // Both parts must hold; a good id with a blank name drops the publisher altogether.
        if (!name.empty() && catalog::is_catalog_id(skill.publisher->id))
            publisher = models::CloudImportPublisher{skill.publisher->id, std::move(name)};
    }
    std::optional<models::CloudImportPack> pack;
    if (skill.pack) {
        std::string name = trimmed_cut(skill.pack->name, 120);
        // A pack names its publisher; one whose publisher id is no id fits only a skill without one.
        bool fits = catalog::is_catalog_id(skill.pack->publisher_id)
                        ? publisher && publisher->id == skill.pack->publisher_id
                        : !publisher;
        // The fit is judged against the kept publisher. If that one was dropped for a blank name,
        // a pack that carries its valid id is dropped as well.
        if (!name.empty() && catalog::is_catalog_id(skill.pack->id) && fits)
            pack = models::CloudImportPack{skill.pack->id, std::move(name), skill.pack->sort_order};
    }
    // Has to come before the publisher is moved into the source below.
    snapshot.publisher_name = publisher ? publisher->display_name : "Unknown Publisher";

    auto& source = snapshot.source;
    source.organization_id = organization.id;
    source.organization_name = organization.name;
    source.organization_kind = organization.kind;
    source.organization_role = organization.role;
    source.cloud_skill_id = skill.id;
    source.slug = std::move(slug);
    source.cloud_revision_id = revision_id;
    source.cloud_revision_version = revision_version;
    source.publisher = std::move(publisher);
    source.pack = std::move(pack);
    if (skill.category)
        if (auto category = catalog::cloud_category({*skill.category}))
            source.categories = {std::move(*category)};
    source.compatible_agents = catalog::compatible_agents(skill.sources);
    source.favorite = skill.favorite;
    source.tags = catalog::cloud_tags(skill.tags);
    source.notes = catalog::cloud_notes(skill.notes);
    source.artwork = catalog::cloud_artwork(skill.artwork);
    // Zero and negative versions are treated as absent.
    if (skill.metadata_version && *skill.metadata_version > 0)
        source.metadata_version = skill.metadata_version;
    // The function is not told how the revision was chosen, so both flags start out false.
    source.chosen_revision = false;
    source.current_target = false;

    if (skill.description) {
        std::string description = trimmed_cut(*skill.description, 280);
        // A description of nothing but white space stays absent instead of becoming an empty text.
        if (!description.empty()) snapshot.description = std::move(description);
    }
    return snapshot;
}

}  // namespace quenmarrow::cloud::download
