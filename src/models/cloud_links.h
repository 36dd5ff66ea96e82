// Organizations, the cloud link of a library skill, the cloud update check
// records and the two command arguments that steer cloud decisions. The
// organization enumerations are read strictly from JSON and leniently from the
// stored link columns; every record writes every key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "models/reviews.h"

namespace quenmarrow::models {

// Models organizations, the link between a library skill and its cloud copy, and the results and
// choices of a cloud update check. Each type has a json_form for JSON, and two readers turn stored
// column text into the organization enumerations without failing. They fall back differently: an
// unknown kind becomes Personal, while an unknown role becomes none. A CloudUpdateSummary gathers
// the updates found and the local changes, and a CloudUpdateSelection then expresses which updates
// to apply, as either the select-all marker or a list of ids.
enum class OrganizationKind { Personal, Team };
// The column reader does not use these spellings but compares with "team" itself, so a renamed
// spelling must be changed there too. That comparison is exact: a stored "Team" reads as Personal.
constexpr auto json_form(json::Tag<OrganizationKind>) {
    return json::enumeration<OrganizationKind>("personal", "team");
}
enum class OrganizationRole { Owner, Admin, Member };
constexpr auto json_form(json::Tag<OrganizationRole>) {
    return json::enumeration<OrganizationRole>("owner", "admin", "member");
}
// CloudOnly has the value zero, so a value-initialized status means that. CloudLink sets its own
// starting status instead.
enum class CloudSyncStatus { CloudOnly, Downloading, Downloaded, UpdateAvailable, Updating, LocalChanges };
constexpr auto json_form(json::Tag<CloudSyncStatus>) {
    return json::enumeration<CloudSyncStatus>("cloud_only", "downloading", "downloaded", "update_available",
                                              "updating", "local_changes");
}
// Has no undecided value. Code that must represent an unanswered choice needs an optional around
// it.
enum class LocalChangeChoice { KeepMine, TakeCloud };
constexpr auto json_form(json::Tag<LocalChangeChoice>) {
    return json::enumeration<LocalChangeChoice>("keep_mine", "take_cloud");
}

// Stored link columns: "team" is a team, any other text personal; an unknown
// role text is no role.
OrganizationKind organization_kind_from_stored(std::string_view text);
// Looks the text up among the JSON spellings of the role, so changing a spelling there also
// changes how roles already stored are read: the old text would then yield no role.
std::optional<OrganizationRole> organization_role_from_stored(std::string_view text);

// The role is a plain value that starts as Member, whereas a CloudLink may have none. Copying from
// a link therefore needs a decision about the missing case.
struct Organization {
    std::string id;
    std::string name;
    std::string slug;
    OrganizationRole role = OrganizationRole::Member;
    // A flag here, but an OrganizationKind in CloudLink. The types do not convert between the two,
    // so code that fills one from the other must map true to Personal.
    bool personal = false;

    bool operator==(const Organization&) const = default;
};
constexpr auto json_form(json::Tag<Organization>) {
    return json::record("Organization", json::field("id", &Organization::id),
                        json::field("name", &Organization::name), json::field("slug", &Organization::slug),
                        json::field("role", &Organization::role),
                        json::field("personal", &Organization::personal));
}

// Hash and revision id are both required, so a link has either both or no previous revision at
// all. Only the version can be missing on its own.
struct PreviousCloudRevision {
    std::string content_hash;
    std::string cloud_revision_id;
    std::optional<std::int64_t> cloud_revision_version;

    bool operator==(const PreviousCloudRevision&) const = default;
};
constexpr auto json_form(json::Tag<PreviousCloudRevision>) {
    using P = PreviousCloudRevision;
    return json::record("PreviousCloudRevision", json::field("contentHash", &P::content_hash),
                        json::field("cloudRevisionId", &P::cloud_revision_id),
                        json::field("cloudRevisionVersion", &P::cloud_revision_version));
}

// Most of what is known about the cloud side is optional, one member at a time. A revision id
// without a hash or version can be represented, so test the member you need instead of inferring
// it from another.
struct CloudLink {
    std::string organization_id;
    std::string organization_name;
    OrganizationKind organization_kind = OrganizationKind::Personal;
    std::optional<OrganizationRole> organization_role;
    std::string cloud_skill_id;
    std::string slug;
    std::optional<std::string> cloud_revision_id;
    std::optional<std::string> cloud_revision_hash;
    std::optional<std::int64_t> cloud_revision_version;
    std::optional<std::int64_t> cloud_metadata_version;
    std::optional<std::string> downloaded_hash;
    std::optional<std::string> local_skill_id;
    // Starts as Downloaded even though local_skill_id and downloaded_hash start empty. Set it
    // explicitly when building a link for a skill that has no local copy.
    CloudSyncStatus sync_status = CloudSyncStatus::Downloaded;
    std::optional<std::string> last_synced_at;
    // Kept apart from cloud_revision_id, so the two can name different revisions. None means that
    // no pin is recorded.
    std::optional<std::string> pinned_revision_id;
    std::optional<PreviousCloudRevision> previous_revision;

    bool operator==(const CloudLink&) const = default;
};
constexpr auto json_form(json::Tag<CloudLink>) {
    using L = CloudLink;
    // All sixteen keys are present in each written link, and empty optionals appear as null. A
    // consumer should test for null, not for a missing key.
    return json::record(
        "CloudLink", json::field("organizationId", &L::organization_id),
        json::field("organizationName", &L::organization_name),
        json::field("organizationKind", &L::organization_kind),
        json::field("organizationRole", &L::organization_role),
        json::field("cloudSkillId", &L::cloud_skill_id), json::field("slug", &L::slug),
        json::field("cloudRevisionId", &L::cloud_revision_id),
        json::field("cloudRevisionHash", &L::cloud_revision_hash),
        json::field("cloudRevisionVersion", &L::cloud_revision_version),
        json::field("cloudMetadataVersion", &L::cloud_metadata_version),
        json::field("downloadedHash", &L::downloaded_hash), json::field("localSkillId", &L::local_skill_id),
        json::field("syncStatus", &L::sync_status), json::field("lastSyncedAt", &L::last_synced_at),
        json::field("pinnedRevisionId", &L::pinned_revision_id),
        json::field("previousRevision", &L::previous_revision));
}

// Only the target hash is certain to be there. With from_version or to_version absent the versions
// cannot be compared, so hashes are the firmer basis for telling the two sides apart.
struct CloudUpdateItem {
    std::string cloud_skill_id;
    std::string slug;
    std::string local_skill_id;
    std::optional<std::string> from_hash;
    std::string to_hash;
    std::optional<std::int64_t> from_version;
    std::optional<std::int64_t> to_version;

    bool operator==(const CloudUpdateItem&) const = default;
};
constexpr auto json_form(json::Tag<CloudUpdateItem>) {
    using U = CloudUpdateItem;
    return json::record("CloudUpdateItem", json::field("cloudSkillId", &U::cloud_skill_id),
                        json::field("slug", &U::slug), json::field("localSkillId", &U::local_skill_id),
                        json::field("fromHash", &U::from_hash), json::field("toHash", &U::to_hash),
                        json::field("fromVersion", &U::from_version),
                        json::field("toVersion", &U::to_version));
}

// A check that found nothing still yields a full record: checked_at plus two empty arrays, not
// null or missing keys.
struct CloudUpdateSummary {
    std::string checked_at;
    std::vector<CloudUpdateItem> updates;
    std::vector<LocalChangeSummary> local_changes;

    bool operator==(const CloudUpdateSummary&) const = default;
};
constexpr auto json_form(json::Tag<CloudUpdateSummary>) {
    using S = CloudUpdateSummary;
    return json::record("CloudUpdateSummary", json::field("checkedAt", &S::checked_at),
                        json::field("updates", &S::updates), json::field("localChanges", &S::local_changes));
}

// The selection of apply_cloud_updates: "all" (also read as 0 or {"all": null}),
// or cloud skill ids.
struct CloudUpdateSelectAll {
    // The type has no members, so any two values are equal. It is still needed, because comparing
    // two selections requires every alternative of the variant to be comparable.
    bool operator==(const CloudUpdateSelectAll&) const = default;
};
constexpr auto json_form(json::Tag<CloudUpdateSelectAll>) {
    return json::unit_variant<CloudUpdateSelectAll>("all", 0);
}
using CloudUpdateSelection = std::variant<CloudUpdateSelectAll, std::vector<std::string>>;

// No type key is written, so the JSON shape tells the alternatives apart. An empty array is a list
// that selects nothing, not everything, and ["all"] is a list with one id. A default-constructed
// selection holds the first alternative, which is select-all, so code that means no updates must
// assign an empty list.
constexpr auto json_form(json::Tag<CloudUpdateSelection>) {
    return json::untagged<CloudUpdateSelection>("CloudUpdateSelection");
}

}  // namespace quenmarrow::models
