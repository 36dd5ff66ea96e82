// Each skill's link is the first one with the same organization id and cloud
// skill id; the index keeps that meaning and is built once per call.
#include "cloud/catalog/library_view.h"

#include <map>
#include <string_view>
#include <utility>

#include "cloud/catalog/normalise.h"
#include "common/utf8.h"

namespace quenmarrow::cloud::catalog {

namespace {

using models::CloudSyncStatus;
using LinkIndex = std::map<std::pair<std::string_view, std::string_view>, const database::LocalCloudLink*>;

// Trims before cutting, so leading white space does not use up the limit: two spaces and 121
// letters with a limit of 120 give the first 120 letters. Blank text gives an empty string, which
// callers treat as no name.
std::string trimmed_cut(std::string_view text, std::size_t scalars) {
    return std::string(common::truncate_scalars(common::trim_white_space(text), scalars));
}

// The order of the tests is the priority. Local drift wins over a newer cloud revision: a link
// with has_drifted_placement set gives LocalChanges even when its hash differs from the target's.
CloudSyncStatus sync_status(const database::LocalCloudLink* link,
                            const std::optional<TargetRevision>& target) {
    if (!link) return CloudSyncStatus::CloudOnly;
    if (link->has_drifted_placement) return CloudSyncStatus::LocalChanges;
    // Without a target there is nothing to compare with, so a linked skill counts as Downloaded.
    if (!target) return CloudSyncStatus::Downloaded;
    // A link with no recorded hash cannot be shown to match the target, so it is offered as an
    // update.
    if (!link->downloaded_hash) return CloudSyncStatus::UpdateAvailable;
    return *link->downloaded_hash == target->content_hash ? CloudSyncStatus::Downloaded
                                                          : CloudSyncStatus::UpdateAvailable;
}

// Collects publishers and packs across all organizations, one entry per id. Being ordered maps,
// they also give the resulting lists a stable order by id, whatever order the skills came in.
struct Maps {
    std::map<std::string, models::Publisher> publishers;
    std::map<std::string, models::Pack> packs;
};

// Fills the summary's publisher fields and, with a publisher, its pack.
void take_publisher_and_pack(const CloudSkill& skill, models::SkillSummary& summary, Maps& maps) {
    // The fallback values are set first, so each early return below leaves the summary complete:
    // unknown publisher, metadata Required.
    summary.publisher_name = std::string(kUnknownPublisher);
    summary.metadata_status = models::MetadataStatus::Required;
    if (!skill.publisher || !is_catalog_id(skill.publisher->id)) return;
    std::string name = trimmed_cut(skill.publisher->name, 120);
    if (name.empty()) return;
    const std::string& publisher_id = skill.publisher->id;
    // Assignment replaces an earlier entry, so when skills give different names for one publisher
    // id, the last usable one stays in the map, while each summary keeps the name from its own
    // skill. The name is copied here because it is moved into the summary afterwards.
    maps.publishers[publisher_id] = models::Publisher{publisher_id,
                                                      name,
                                                      std::nullopt,
                                                      std::nullopt,
                                                      std::nullopt,
                                                      false,
                                                      models::CatalogProvenance::VerifiedCloud};
    summary.publisher_name = std::move(name);
    summary.publisher_id = publisher_id;
    summary.metadata_status = models::MetadataStatus::Ready;

    // Reached only with an accepted publisher. A missing or unusable pack leaves the metadata
    // status at Ready and just omits the pack.
    if (!skill.pack) return;
    const CloudPack& pack = *skill.pack;
    // A pack is tied to its publisher: with publisher "a" on the skill and publisher_id "b" on the
    // pack, the pack is dropped.
    if (!is_catalog_id(pack.publisher_id) || pack.publisher_id != publisher_id || !is_catalog_id(pack.id))
        return;
    std::string pack_name = trimmed_cut(pack.name, 120);
    if (pack_name.empty()) return;
    maps.packs[pack.id] = models::Pack{
        pack.id,      publisher_id, std::move(pack_name), std::nullopt,
        std::nullopt, std::nullopt, pack.sort_order,      models::CatalogProvenance::VerifiedCloud};
    summary.primary_pack_id = pack.id;
}

// Joins the three sources of a link: the organization and skill from the catalog, the target
// revision for this device, and the local record. A null link or an empty target leaves its group
// of fields at their defaults.
models::CloudLink cloud_link(const CloudOrganization& organization, const CloudSkill& skill, std::string slug,
                             const std::optional<TargetRevision>& target,
                             const database::LocalCloudLink* link) {
    models::CloudLink out;
    out.organization_id = organization.id;
    out.organization_name = organization.name;
    out.organization_kind = organization.kind;
    out.organization_role = organization.role;
    out.cloud_skill_id = skill.id;
    out.slug = std::move(slug);
    if (target) {
        out.cloud_revision_id = target->id;
        out.cloud_revision_hash = target->content_hash;
        out.cloud_revision_version = target->version;
    }
    if (skill.metadata_version && *skill.metadata_version >= 1)
        out.cloud_metadata_version = skill.metadata_version;
    if (link) {
        out.downloaded_hash = link->downloaded_hash;
        out.local_skill_id = link->skill_id;
        out.last_synced_at = link->last_synced_at;
        out.pinned_revision_id = link->pinned_revision_id;
    }
    // Uses the same link and target as the fields above, so the status agrees with the hashes
    // stored beside it.
    out.sync_status = sync_status(link, target);
    return out;
}

}  // namespace

models::AppState library_from_catalog(const OrganizationCatalog& catalog,
                                      const std::vector<database::LocalCloudLink>& links) {
    // Keys are views into the strings of links and values point at its elements, so links must not
    // change while the index is in use. The index does not outlive this call.
    LinkIndex index;
    // emplace leaves an existing key alone, which is what makes the first of several matching
    // links win.
    for (const auto& link : links)
        index.emplace(
            std::pair{std::string_view(link.organization_id), std::string_view(link.cloud_skill_id)}, &link);
    Maps maps;
    models::AppState state;
    // Room for every skill up front: a summary that moves on growth is copied whole.
    std::size_t skill_count = 0;
    // An upper bound, since the loop below may skip skills.
    for (const auto& organization_skills : catalog.organizations) skill_count += organization_skills.skills.size();
    state.skills.reserve(skill_count);
    for (const auto& organization_skills : catalog.organizations) {
        const CloudOrganization& organization = organization_skills.organization;
        for (const auto& skill : organization_skills.skills) {
            // The organization is part of the key, so a skill listed by two organizations yields
            // two summaries, each with its own link or none.
            auto found = index.find({organization.id, skill.id});
            const database::LocalCloudLink* link = found == index.end() ? nullptr : found->second;
            if (!is_catalog_id(skill.id)) continue;
            std::string_view title = common::trim_white_space(skill.title);
            if (title.empty()) continue;

            models::SkillSummary summary;
            // Runs before the slug check, so a skill dropped for an empty slug has already entered
            // its publisher and pack in maps.
            take_publisher_and_pack(skill, summary, maps);
            std::string slug = cloud_slug(skill);
            if (slug.empty()) continue;
            auto target = target_revision_for_device(skill);

            summary.id = skill.id;
            summary.title = std::string(title);
            if (skill.description) {
                std::string_view description = common::trim_white_space(*skill.description);
                if (!description.empty()) summary.description = std::string(description);
            }
            // The hash of the current revision is kept apart from target, which is what the sync
            // status is measured against.
            if (skill.current_revision)
                summary.current_revision_hash = content_hash(skill.current_revision->content_hash);
            summary.placement_count = link ? link->placement_count : 0;
            summary.status = models::SkillStatus::Managed;
            summary.source_kind = models::SkillSourceKind::Managed;
            summary.read_only = true;
            summary.publisher_evidence = models::PublisherEvidence{
                models::PublisherEvidenceKind::None, std::nullopt, std::string(kCloudCatalogEvidence)};
            summary.compatible_agents = compatible_agents(skill.sources);
            summary.artwork = cloud_artwork(skill.artwork);
            if (skill.category)
                if (auto category = cloud_category({*skill.category}))
                    summary.categories.push_back(std::move(*category));
            summary.tags = cloud_tags(skill.tags);
            summary.favorite = skill.favorite;
            // Last use of slug, which is moved into the link.
            summary.cloud = cloud_link(organization, skill, std::move(slug), target, link);
            summary.upload_status = models::UploadStatus::None;
            state.skills.push_back(std::move(summary));
        }
    }
    // The count is taken after the loop, so it covers the skills kept and not those received.
    state.library = models::LibraryState{
        std::nullopt, models::LibraryStatus::Ready, state.skills.size(), 0, 0, std::nullopt};
    for (auto& [id, publisher] : maps.publishers) state.publishers.push_back(std::move(publisher));
    for (auto& [id, pack] : maps.packs) state.packs.push_back(std::move(pack));
    state.review_count = 0;
    return state;
}

}  // namespace quenmarrow::cloud::catalog
