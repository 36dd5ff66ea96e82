// The JSON bodies of the three catalog answers, read from objects only: keys
// no form lists are skipped at every level, a listed key given twice fails,
// and one unreadable element fails the whole body. Strings are kept exactly as
// received; normalising them is left to the callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "models/cloud_links.h"

namespace quenmarrow::cloud::catalog {

// One entry of the organization answer. list_organizations turns it into a CloudOrganization: it
// checks the id, replaces a missing or blank name and slug, and drops later entries whose id is
// already kept.
struct OrganizationBody {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> slug;
    // Reaches CloudOrganization unchanged, and from there every cloud link built for that
    // organization's skills.
    models::OrganizationRole role = models::OrganizationRole::Member;
    // Decides the organization kind, and with it the sort position and the fallback name
    // ("Personal" or "Organization").
    bool personal = false;

    bool operator==(const OrganizationBody&) const = default;
};
constexpr auto json_form(json::Tag<OrganizationBody>) {
    using B = OrganizationBody;
    // Keys and members are paired by hand, so renaming a member leaves the wire format alone. Only
    // personal goes through json::defaulted; role uses json::field although its member has an
    // initializer.
    return json::record("OrganizationBody", json::field("id", &B::id), json::field("name", &B::name),
                        json::field("slug", &B::slug), json::field("role", &B::role),
                        json::defaulted("personal", &B::personal))
        .objects_only();
}

struct OrganizationListBody {
    // Order matters to list_organizations: the first entry with a given id is the one kept, and
    // entries of the same kind stay in this order.
    std::vector<OrganizationBody> organizations;
};
constexpr auto json_form(json::Tag<OrganizationListBody>) {
    return json::record("OrganizationListBody",
                        json::field("organizations", &OrganizationListBody::organizations))
        .objects_only();
}

// Both values must be usable before a skill gets a publisher: an id that fails is_catalog_id or a
// blank name leaves the skill under kUnknownPublisher, without a pack.
struct CloudPublisher {
    std::string id;
    std::string name;

    bool operator==(const CloudPublisher&) const = default;
};
constexpr auto json_form(json::Tag<CloudPublisher>) {
    return json::record("CloudPublisher", json::field("id", &CloudPublisher::id),
                        json::field("name", &CloudPublisher::name))
        .objects_only();
}

struct CloudPack {
    std::string id;
    std::string name;
    // Must equal the id of the publisher on the same skill, otherwise take_publisher_and_pack
    // ignores the pack.
    std::string publisher_id;
    std::int64_t sort_order = 0;

    bool operator==(const CloudPack&) const = default;
};
constexpr auto json_form(json::Tag<CloudPack>) {
    return json::record("CloudPack", json::field("id", &CloudPack::id), json::field("name", &CloudPack::name),
                        json::field("publisherId", &CloudPack::publisher_id),
                        json::field("sortOrder", &CloudPack::sort_order))
        .objects_only();
}

struct CloudSource {
    std::string agent;

    bool operator==(const CloudSource&) const = default;
};
constexpr auto json_form(json::Tag<CloudSource>) {
    return json::record("CloudSource", json::field("agent", &CloudSource::agent)).objects_only();
}

struct CloudRevision {
    std::optional<std::string> id;
    std::optional<std::int64_t> version;
    // Still the received text: library_from_catalog passes it through content_hash before storing
    // it as the summary's current revision hash.
    std::string content_hash;

    bool operator==(const CloudRevision&) const = default;
};
constexpr auto json_form(json::Tag<CloudRevision>) {
    return json::record("CloudRevision", json::field("id", &CloudRevision::id),
                        json::field("version", &CloudRevision::version),
                        json::field("contentHash", &CloudRevision::content_hash))
        .objects_only();
}

// One skill as the cloud lists it. library_from_catalog leaves the skill out when its id fails
// is_catalog_id, its title is blank or no slug results; trouble in the publisher, pack or
// description costs just that detail.
struct CloudSkill {
    std::string id;
    std::optional<std::string> slug;
    std::string title;
    std::optional<std::string> description;
    std::optional<CloudPublisher> publisher;
    std::optional<CloudPack> pack;
    std::optional<std::string> category;
    bool favorite = false;
    std::vector<CloudSource> sources;
    std::optional<CloudRevision> current_revision;
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    std::optional<std::string> artwork;
    // Copied to the cloud link from 1 upwards; 0 and negative numbers are treated as absent there.
    std::optional<std::int64_t> metadata_version;

    bool operator==(const CloudSkill&) const = default;
};
constexpr auto json_form(json::Tag<CloudSkill>) {
    using S = CloudSkill;
    // sources and tags are the two keys listed with json::defaulted; their members start as empty
    // vectors.
    return json::record(
               "CloudSkill", json::field("id", &S::id), json::field("slug", &S::slug),
               json::field("title", &S::title), json::field("description", &S::description),
               json::field("publisher", &S::publisher), json::field("pack", &S::pack),
               json::field("category", &S::category), json::field("favorite", &S::favorite),
               json::defaulted("sources", &S::sources), json::field("currentRevision", &S::current_revision),
               json::defaulted("tags", &S::tags), json::field("notes", &S::notes),
               json::field("artwork", &S::artwork), json::field("metadataVersion", &S::metadata_version))
        .objects_only();
}

struct SkillListBody {
    // Because one unreadable element fails the body, a single bad skill makes get_json answer
    // Unavailable, and load_organization_catalog then gives up the whole catalog, not just this
    // organization.
    std::vector<CloudSkill> skills;
};
constexpr auto json_form(json::Tag<SkillListBody>) {
    return json::record("SkillListBody", json::field("skills", &SkillListBody::skills)).objects_only();
}

// One entry of a skill's revision list. load_skill_revisions checks both ids, the organization id
// and the hash, and skips the entry when one of them is unusable.
struct RevisionBody {
    std::string id;
    std::string skill_id;
    std::string organization_id;
    // Optional all the way through: load_skill_revisions keeps a revision whose version is
    // missing, 0 or negative, but without a version.
    std::optional<std::int64_t> version;
    std::string content_hash;

    bool operator==(const RevisionBody&) const = default;
};
constexpr auto json_form(json::Tag<RevisionBody>) {
    using R = RevisionBody;
    return json::record("RevisionBody", json::field("id", &R::id), json::field("skillId", &R::skill_id),
                        json::field("organizationId", &R::organization_id),
                        json::field("version", &R::version), json::field("contentHash", &R::content_hash))
        .objects_only();
}

struct RevisionListBody {
    std::vector<RevisionBody> revisions;
};
constexpr auto json_form(json::Tag<RevisionListBody>) {
    return json::record("RevisionListBody", json::field("revisions", &RevisionListBody::revisions))
        .objects_only();
}

}  // namespace quenmarrow::cloud::catalog
