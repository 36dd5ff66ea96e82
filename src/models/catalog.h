// Catalog records handed to the front end (publishers, packs, skill catalog
// metadata) and the edit inputs read from the "input" argument of the catalog
// commands. Outputs always write every key; inputs never carry provenance,
// verification or timestamps, and read positionally only with every position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quenmarrow::models {

// Pairs plain catalog structs with json_form overloads that give the json layer each member's key,
// so one declaration serves as both the in-memory shape and the wire shape. The layer finds an
// overload through the Tag of the type, and nested members such as provenance are converted by
// their own overload. Records for output carry provenance, while the input types resemble them
// with fewer members and, for publishers and packs, an optional id. Enumerators and their
// spellings are matched by position, so Bundled, the second enumerator, is "bundled", and a
// reordering must be made in both lists. The structs hold data only: ids that refer to other
// records are not checked here.
enum class CatalogProvenance { Local, Bundled, VerifiedCloud };
constexpr auto json_form(json::Tag<CatalogProvenance>) {
    return json::enumeration<CatalogProvenance>("local", "bundled", "verified_cloud");
}
// Stored provenance columns: anything but "bundled" and "verified_cloud" is local.
CatalogProvenance catalog_provenance_from_stored(std::string_view text);

// A default-built publisher is unverified and local, so code that fills one from another origin
// must set both members. They are independent: setting provenance to VerifiedCloud does not change
// verified.
struct Publisher {
    std::string id;
    std::string display_name;
    std::optional<std::string> short_description;
    std::optional<std::string> artwork;
    std::optional<std::string> homepage;
    bool verified = false;
    CatalogProvenance provenance = CatalogProvenance::Local;

    // Compares every member, including verified and provenance. Two records with the same id but
    // different homepages are unequal, so this is no test for the same publisher; compare id for
    // that.
    bool operator==(const Publisher&) const = default;
};
constexpr auto json_form(json::Tag<Publisher>) {
    return json::record(
        "Publisher", json::field("id", &Publisher::id), json::field("displayName", &Publisher::display_name),
        json::field("shortDescription", &Publisher::short_description),
        json::field("artwork", &Publisher::artwork), json::field("homepage", &Publisher::homepage),
        json::field("verified", &Publisher::verified), json::field("provenance", &Publisher::provenance));
}

// A pack belongs to its publisher by publisher_id alone. The struct does not hold the publisher or
// check that the id exists.
struct Pack {
    std::string id;
    std::string publisher_id;
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> artwork;
    std::optional<std::string> accent;
    // Signed, so positions below zero can be held. Packs left at the default share position 0, and
    // the struct itself sets no rule for breaking such ties.
    std::int64_t sort_order = 0;
    CatalogProvenance provenance = CatalogProvenance::Local;

    bool operator==(const Pack&) const = default;
};
constexpr auto json_form(json::Tag<Pack>) {
    // A member added to the struct joins the comparison by itself but reaches JSON only when it is
    // also listed here.
    return json::record(
        "Pack", json::field("id", &Pack::id), json::field("publisherId", &Pack::publisher_id),
        json::field("displayName", &Pack::display_name), json::field("description", &Pack::description),
        json::field("artwork", &Pack::artwork), json::field("accent", &Pack::accent),
        json::field("sortOrder", &Pack::sort_order), json::field("provenance", &Pack::provenance));
}

// Joins a skill to its publisher and packs by id. The primary pack and the pack list are separate
// members with no enforced link: a primary of "a" beside a list holding only "b" can be
// represented, so code that needs one to be in the other must check.
struct SkillCatalogMetadata {
    std::string skill_id;
    std::string display_name;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::string publisher_id;
    std::optional<std::string> primary_pack_id;
    // Order and duplicates are kept as given, because this is a vector and not a set.
    std::vector<std::string> pack_ids;
    std::optional<std::string> artwork;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    std::vector<std::string> compatible_agents;
    std::optional<std::string> notes;
    bool favorite = false;
    CatalogProvenance provenance = CatalogProvenance::Local;
    // Timestamps are plain text and start empty. Since every key is written, a record built
    // without them goes out with "" and not with null.
    std::string created_at;
    std::string updated_at;

    // Includes both timestamps, so two records that differ only in updated_at are unequal. The
    // lists compare in order as well: tags "x", "y" do not equal tags "y", "x".
    bool operator==(const SkillCatalogMetadata&) const = default;
};
constexpr auto json_form(json::Tag<SkillCatalogMetadata>) {
    using M = SkillCatalogMetadata;
    return json::record(
        "SkillCatalogMetadata", json::field("skillId", &M::skill_id),
        json::field("displayName", &M::display_name), json::field("shortDescription", &M::short_description),
        json::field("longDescription", &M::long_description), json::field("publisherId", &M::publisher_id),
        json::field("primaryPackId", &M::primary_pack_id), json::field("packIds", &M::pack_ids),
        json::field("artwork", &M::artwork), json::field("categories", &M::categories),
        json::field("tags", &M::tags), json::field("compatibleAgents", &M::compatible_agents),
        json::field("notes", &M::notes), json::field("favorite", &M::favorite),
        json::field("provenance", &M::provenance), json::field("createdAt", &M::created_at),
        json::field("updatedAt", &M::updated_at));
}

// An id that is present but empty still counts as present, so it is not the same as none, which is
// what marks a new publisher.
struct PublisherInput {
    std::optional<std::string> id;  // none: a new publisher
    std::string display_name;
    std::optional<std::string> short_description;
    std::optional<std::string> artwork;
    std::optional<std::string> homepage;

    bool operator==(const PublisherInput&) const = default;
};
constexpr auto json_form(json::Tag<PublisherInput>) {
    using I = PublisherInput;
    // Listing order is also the order of a positional array. It needs all five values, starting
    // with the id, so moving a field changes what such an array means.
    return json::record("PublisherInput", json::field("id", &I::id),
                        json::field("displayName", &I::display_name),
                        json::field("shortDescription", &I::short_description),
                        json::field("artwork", &I::artwork), json::field("homepage", &I::homepage));
}

// Unlike a publisher edit, a pack edit must also name its owner, even when the id of an existing
// pack is given.
struct PackInput {
    std::optional<std::string> id;  // none: a new pack
    std::string publisher_id;
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> artwork;
    std::optional<std::string> accent;
    // Optional here although Pack holds a plain number, so the receiver can tell an edit that
    // names no position from one that asks for position 0.
    std::optional<std::int64_t> sort_order;

    bool operator==(const PackInput&) const = default;
};
constexpr auto json_form(json::Tag<PackInput>) {
    using I = PackInput;
    return json::record("PackInput", json::field("id", &I::id), json::field("publisherId", &I::publisher_id),
                        json::field("displayName", &I::display_name),
                        json::field("description", &I::description), json::field("artwork", &I::artwork),
                        json::field("accent", &I::accent), json::field("sortOrder", &I::sort_order));
}

// The skill id is required, not optional as in the publisher and pack inputs, so this input has no
// way to say that a skill is new.
struct SkillMetadataInput {
    std::string skill_id;
    std::string display_name;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::string publisher_id;
    std::optional<std::string> primary_pack_id;
    std::vector<std::string> pack_ids;
    std::optional<std::string> artwork;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    std::vector<std::string> compatible_agents;
    std::optional<std::string> notes;
    // A plain bool cannot express "not given": once the input is read, false is the only other
    // state, and the receiver cannot tell it from a wish to leave the mark alone.
    bool favorite = false;

    bool operator==(const SkillMetadataInput&) const = default;
};
constexpr auto json_form(json::Tag<SkillMetadataInput>) {
    using I = SkillMetadataInput;
    // The keys match those of SkillCatalogMetadata for the members both types share, so a renamed
    // key has to change in both forms. A positional array needs thirteen values here.
    return json::record(
        "SkillMetadataInput", json::field("skillId", &I::skill_id),
        json::field("displayName", &I::display_name), json::field("shortDescription", &I::short_description),
        json::field("longDescription", &I::long_description), json::field("publisherId", &I::publisher_id),
        json::field("primaryPackId", &I::primary_pack_id), json::field("packIds", &I::pack_ids),
        json::field("artwork", &I::artwork), json::field("categories", &I::categories),
        json::field("tags", &I::tags), json::field("compatibleAgents", &I::compatible_agents),
        json::field("notes", &I::notes), json::field("favorite", &I::favorite));
}

// The order of pack_ids is the content of the request: "b", "a" and "a", "b" are different inputs
// and compare unequal. A repeated id is kept, as the vector does not remove duplicates.
struct ReorderPacksInput {
    std::string publisher_id;
    std::vector<std::string> pack_ids;

    bool operator==(const ReorderPacksInput&) const = default;
};
constexpr auto json_form(json::Tag<ReorderPacksInput>) {
    return json::record("ReorderPacksInput", json::field("publisherId", &ReorderPacksInput::publisher_id),
                        json::field("packIds", &ReorderPacksInput::pack_ids));
}

// Both members are strings, so swapping them compiles and reverses the direction of the match. The
// positional form takes the source first.
struct MatchSkillInput {
    std::string source_skill_id;
    std::string target_skill_id;

    bool operator==(const MatchSkillInput&) const = default;
};
constexpr auto json_form(json::Tag<MatchSkillInput>) {
    return json::record("MatchSkillInput", json::field("sourceSkillId", &MatchSkillInput::source_skill_id),
                        json::field("targetSkillId", &MatchSkillInput::target_skill_id));
}

}  // namespace quenmarrow::models
