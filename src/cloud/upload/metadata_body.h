// The JSON bodies of the metadata push and the favourite push. The metadata
// body is built from what the library knows of the skill, cleaned by the same
// rules the catalog applies when it reads the values back, and written
// compactly with its keys in ascending byte order (the order declared here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/cloud_outbox.h"
#include "json/json.h"

namespace quenmarrow::cloud::upload {

struct MetadataBody {
    std::optional<std::string> artwork;
    std::optional<std::string> category;
    std::optional<std::string> description;
    std::optional<std::int64_t> expected_metadata_version;
    std::optional<std::string> notes;
    std::optional<std::string> pack_name;
    std::optional<std::string> publisher_name;
    std::vector<std::string> tags;
    std::string title;

    bool operator==(const MetadataBody&) const = default;
};
constexpr auto json_form(json::Tag<MetadataBody>) {
    using B = MetadataBody;
    return json::record("MetadataBody", json::omitted("artwork", &B::artwork),
                        json::field("category", &B::category), json::field("description", &B::description),
                        json::omitted("expectedMetadataVersion", &B::expected_metadata_version),
                        json::field("notes", &B::notes), json::field("packName", &B::pack_name),
                        json::field("publisherName", &B::publisher_name), json::field("tags", &B::tags),
                        json::field("title", &B::title))
        .objects_only();
}

// A version of 0 or less, like none, leaves "expectedMetadataVersion" out.
MetadataBody metadata_body(const database::CloudUploadSource& source,
                           std::optional<std::int64_t> expected_metadata_version);
// The exact bytes sent, which the idempotency key covers.
std::string metadata_body_text(const MetadataBody& body);

std::string favorite_body_text(bool favorite);

}  // namespace quenmarrow::cloud::upload
