// The records of the cloud metadata exchange: the compared snapshot, the push
// attempts this installation remembers, the cloud's metadata for a linked skill,
// and the conflicts that become "metadata_conflict" reviews. Optional values
// read missing or null as none and are written as null; unknown keys are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "json/json.h"
#include "models/cloud_import_source.h"

namespace quenmarrow::models {

struct MetadataSnapshot {
    std::string title;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    std::optional<std::string> artwork;
    std::optional<std::string> publisher;
    std::optional<std::string> pack;
    std::optional<std::string> category;

    // Absent equals only absent; tags compare as ordered lists.
    bool operator==(const MetadataSnapshot&) const = default;
};
constexpr auto json_form(json::Tag<MetadataSnapshot>) {
    using S = MetadataSnapshot;
    return json::record("MetadataSnapshot", json::field("title", &S::title),
                        json::field("description", &S::description), json::field("tags", &S::tags),
                        json::field("notes", &S::notes), json::field("artwork", &S::artwork),
                        json::field("publisher", &S::publisher), json::field("pack", &S::pack),
                        json::field("category", &S::category))
        .objects_only();
}

struct MetadataAttempt {
    std::int64_t generation = 0;
    std::int64_t expected_version = 0;
    MetadataSnapshot snapshot;
    bool artwork_sent = false;

    // Whether the cloud's metadata at `version` is this push: only exactly one
    // version above the expected one, and artwork that was not sent is not compared.
    bool wrote(const MetadataSnapshot& cloud, std::int64_t version) const;

    bool operator==(const MetadataAttempt&) const = default;
};
constexpr auto json_form(json::Tag<MetadataAttempt>) {
    using A = MetadataAttempt;
    return json::record("MetadataAttempt", json::field("generation", &A::generation),
                        json::field("expectedVersion", &A::expected_version),
                        json::field("snapshot", &A::snapshot), json::field("artworkSent", &A::artwork_sent))
        .objects_only();
}

// The stored attempts of a link, oldest first: empty unless the text is an
// array whose every element reads as an attempt (a repeated key fails).
std::vector<MetadataAttempt> stored_metadata_attempts(std::string_view text);

struct CloudMetadataUpdate {
    std::string skill_id;
    std::string title;
    std::optional<std::string> description;
    CloudImportSource source;
    // When present, the update applies only while the link still has this generation.
    std::optional<std::int64_t> metadata_generation;

    bool operator==(const CloudMetadataUpdate&) const = default;
};
constexpr auto json_form(json::Tag<CloudMetadataUpdate>) {
    using U = CloudMetadataUpdate;
    return json::record("CloudMetadataUpdate", json::field("skillId", &U::skill_id),
                        json::field("title", &U::title), json::field("description", &U::description),
                        json::field("source", &U::source),
                        json::field("metadataGeneration", &U::metadata_generation))
        .objects_only();
}

struct MetadataFieldDiff {
    bool title_changed = false;
    bool description_changed = false;
    std::vector<std::string> tags_added;
    std::vector<std::string> tags_removed;
    bool notes_changed = false;
    bool artwork_changed = false;
    bool publisher_changed = false;
    bool pack_changed = false;
    bool category_changed = false;

    bool operator==(const MetadataFieldDiff&) const = default;
};
constexpr auto json_form(json::Tag<MetadataFieldDiff>) {
    using D = MetadataFieldDiff;
    return json::record("MetadataFieldDiff", json::field("titleChanged", &D::title_changed),
                        json::field("descriptionChanged", &D::description_changed),
                        json::field("tagsAdded", &D::tags_added), json::field("tagsRemoved", &D::tags_removed),
                        json::field("notesChanged", &D::notes_changed),
                        json::field("artworkChanged", &D::artwork_changed),
                        json::field("publisherChanged", &D::publisher_changed),
                        json::field("packChanged", &D::pack_changed),
                        json::field("categoryChanged", &D::category_changed))
        .objects_only();
}

// Local against cloud: tags added are cloud tags the local ones lack, in cloud
// order, removed ones the reverse; repeats are kept.
MetadataFieldDiff metadata_field_diff(const MetadataSnapshot& local, const MetadataSnapshot& cloud);

// The details of a "metadata_conflict" review, as written.
struct MetadataConflictDetails {
    std::string skill_id;
    std::int64_t cloud_metadata_version = 0;
    MetadataSnapshot local;
    MetadataSnapshot cloud;
    MetadataFieldDiff diff;
    CloudMetadataUpdate cloud_apply;

    bool operator==(const MetadataConflictDetails&) const = default;
};
constexpr auto json_form(json::Tag<MetadataConflictDetails>) {
    using D = MetadataConflictDetails;
    return json::record("MetadataConflictDetails", json::field("skillId", &D::skill_id),
                        json::field("cloudMetadataVersion", &D::cloud_metadata_version),
                        json::field("local", &D::local), json::field("cloud", &D::cloud),
                        json::field("diff", &D::diff), json::field("cloudApply", &D::cloud_apply))
        .objects_only();
}

struct MetadataConflict {
    CloudMetadataUpdate cloud_apply;
    std::string skill_id;
    MetadataSnapshot local;
    MetadataSnapshot cloud;
    std::int64_t cloud_metadata_version = 0;

    MetadataConflictDetails details_record() const;
    // The review's details; fails only when a value cannot be converted.
    Result<json::Value> details() const;

    bool operator==(const MetadataConflict&) const = default;
};

// What is read back from a review's details; every other key is ignored.
struct StoredMetadataConflict {
    std::int64_t cloud_metadata_version = 0;
    CloudMetadataUpdate cloud_apply;

    bool operator==(const StoredMetadataConflict&) const = default;
};
constexpr auto json_form(json::Tag<StoredMetadataConflict>) {
    using S = StoredMetadataConflict;
    return json::record("StoredMetadataConflict",
                        json::field("cloudMetadataVersion", &S::cloud_metadata_version),
                        json::field("cloudApply", &S::cloud_apply))
        .objects_only();
}
// From the details text (a repeated key fails) or from its parsed value (the last one counts).
Result<StoredMetadataConflict> stored_metadata_conflict_from_text(std::string_view text);
Result<StoredMetadataConflict> stored_metadata_conflict_from_value(const json::Value& details);

struct OpenMetadataConflict {
    CloudMetadataUpdate cloud_apply;  // its skill id replaced by the review's
    std::string skill_id;
    std::int64_t cloud_metadata_version = 0;

    bool operator==(const OpenMetadataConflict&) const = default;
};

struct CloudMetadataApplyResult {
    std::vector<CloudMetadataUpdate> skipped;  // a local edit intervened; in input order
    std::size_t applied = 0;

    bool operator==(const CloudMetadataApplyResult&) const = default;
};

}  // namespace quenmarrow::models
