// The one definition of the limits of catalog values: identifier checks and the
// cleaning of slugs, tags, notes, artwork keys, categories, pack names and agent
// names taken from the catalog. Pure functions; none of them fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/catalog/bodies.h"
#include "database/cloud_category.h"

namespace quenmarrow::cloud::catalog {

struct TargetRevision {
    std::optional<std::int64_t> version;  // only a server version above 0
    std::string id;                       // a UUID in lower case
    std::string content_hash;             // 64 lower-case hexadecimal digits

    bool operator==(const TargetRevision&) const = default;
};

// 1 to 255 bytes of [A-Za-z0-9-.:_~], starting with a letter or digit; kept as is.
std::optional<std::string> organization_id(std::string_view text);
// Five groups of 8-4-4-4-12 hexadecimal digits in either case; no version check.
bool is_uuid(std::string_view text);
// 64 hexadecimal digits in either case, lowered.
std::optional<std::string> content_hash(std::string_view text);
// A catalog skill or publisher id: 1 to 100 bytes of [A-Za-z0-9_-].
bool is_catalog_id(std::string_view text);
// Only the ASCII letters A to Z are mapped.
std::string lower_ascii(std::string_view text);
// A code point below 32 or from 127 to 159.
bool has_control_character(std::string_view text);

std::string cloud_slug(const CloudSkill& skill);
std::vector<std::string> cloud_tags(const std::vector<std::string>& tags);
std::optional<std::string> cloud_notes(const std::optional<std::string>& notes);
std::optional<std::string> cloud_artwork(const std::optional<std::string>& artwork);
// The library database stores categories by the same rule.
using database::cloud_category;
// The publisher name trimmed and cut to 200 characters; none when blank.
std::optional<std::string> cloud_publisher(const std::optional<std::string>& publisher_name);
std::optional<std::string> cloud_pack(const std::optional<std::string>& publisher_name,
                                      const std::optional<std::string>& pack_name);
std::vector<std::string> compatible_agents(const std::vector<CloudSource>& sources);
std::optional<TargetRevision> target_revision_for_device(const CloudSkill& skill);

}  // namespace quenmarrow::cloud::catalog
