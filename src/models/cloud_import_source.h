// The cloud skill revision that an import brings, or whose catalog metadata is
// carried into a linked skill. Written in declaration order inside plans and as
// a sorted value inside review details; both read paths apply the same rules
// (repeated keys can only be seen on the text path).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "models/cloud_links.h"

namespace quenmarrow::models {

struct CloudImportPublisher {
    std::string id;
    std::string display_name;

    bool operator==(const CloudImportPublisher&) const = default;
};
constexpr auto json_form(json::Tag<CloudImportPublisher>) {
    return json::record("CloudImportPublisher", json::field("id", &CloudImportPublisher::id),
                        json::field("displayName", &CloudImportPublisher::display_name));
}

struct CloudImportPack {
    std::string id;
    std::string display_name;
    std::int64_t sort_order = 0;

    bool operator==(const CloudImportPack&) const = default;
};
constexpr auto json_form(json::Tag<CloudImportPack>) {
    return json::record("CloudImportPack", json::field("id", &CloudImportPack::id),
                        json::field("displayName", &CloudImportPack::display_name),
                        json::field("sortOrder", &CloudImportPack::sort_order));
}

struct CloudImportSource {
    std::string organization_id;
    std::string organization_name;
    OrganizationKind organization_kind = OrganizationKind::Personal;
    std::optional<OrganizationRole> organization_role;
    std::string cloud_skill_id;
    std::string slug;
    std::string cloud_revision_id;
    std::optional<std::int64_t> cloud_revision_version;
    std::optional<CloudImportPublisher> publisher;
    std::optional<CloudImportPack> pack;
    std::vector<std::string> categories;
    std::vector<std::string> compatible_agents;
    bool favorite = false;
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    std::optional<std::string> artwork;
    std::optional<std::int64_t> metadata_version;
    bool chosen_revision = false;
    bool current_target = false;

    bool operator==(const CloudImportSource&) const = default;
    // The user chose this revision and it is not the catalog's current target;
    // current_target without chosen_revision counts as neither.
    bool pins_revision() const { return chosen_revision && !current_target; }
};
// Optional values are defaulted: a positional array may skip them only where
// no required value follows.
constexpr auto json_form(json::Tag<CloudImportSource>) {
    using S = CloudImportSource;
    return json::record(
        "CloudImportSource", json::field("organizationId", &S::organization_id),
        json::field("organizationName", &S::organization_name),
        json::field("organizationKind", &S::organization_kind),
        json::defaulted("organizationRole", &S::organization_role),
        json::field("cloudSkillId", &S::cloud_skill_id), json::field("slug", &S::slug),
        json::field("cloudRevisionId", &S::cloud_revision_id),
        json::defaulted("cloudRevisionVersion", &S::cloud_revision_version),
        json::defaulted("publisher", &S::publisher), json::defaulted("pack", &S::pack),
        json::field("categories", &S::categories), json::field("compatibleAgents", &S::compatible_agents),
        json::field("favorite", &S::favorite), json::defaulted("tags", &S::tags),
        json::defaulted("notes", &S::notes), json::defaulted("artwork", &S::artwork),
        json::defaulted("metadataVersion", &S::metadata_version),
        json::defaulted("chosenRevision", &S::chosen_revision),
        json::defaulted("currentTarget", &S::current_target));
}

}  // namespace quenmarrow::models
