/*
 * Turns a library skill into the metadata body and writes both push bodies as JSON text. Title and
 * description are trimmed and cut here, while the other values go through the catalog's cleaning
 * functions. Equal input must give equal text, because the idempotency keys are taken over it.
 */
#include "cloud/upload/metadata_body.h"

#include "cloud/catalog/normalise.h"
#include "common/utf8.h"

namespace quenmarrow::cloud::upload {

namespace {

constexpr std::size_t kTitleCharacters = 300;
constexpr std::size_t kDescriptionCharacters = 5000;
constexpr std::string_view kUntitled = "Untitled skill";

// Trimming comes first so that outer white space does not use up the limit: two spaces before 300
// letters still keep all 300. The result is a view into `text`.
std::string_view trimmed_cut(std::string_view text, std::size_t characters) {
    return common::truncate_scalars(common::trim_white_space(text), characters);
}

// Wraps the flag so that it is written as an object with a "favorite" key rather than a bare
// boolean.
struct FavoriteBody {
    bool favorite = false;
};
constexpr auto json_form(json::Tag<FavoriteBody>) {
    return json::record("FavoriteBody", json::field("favorite", &FavoriteBody::favorite)).objects_only();
}

}  // namespace

MetadataBody metadata_body(const database::CloudUploadSource& source,
                           std::optional<std::int64_t> expected_metadata_version) {
    MetadataBody body;
    body.artwork = catalog::cloud_artwork(source.artwork);
    body.category = catalog::cloud_category(source.categories);
    if (source.description) {
        std::string_view description = trimmed_cut(*source.description, kDescriptionCharacters);
        // A description of white space alone is left absent rather than sent as an empty string.
        if (!description.empty()) body.description = std::string(description);
    }
    if (expected_metadata_version && *expected_metadata_version > 0)
        body.expected_metadata_version = expected_metadata_version;
    body.notes = catalog::cloud_notes(source.notes);
    body.pack_name = catalog::cloud_pack(source.publisher_name, source.pack_name);
    body.publisher_name = catalog::cloud_publisher(source.publisher_name);
    body.tags = catalog::cloud_tags(source.tags);
    std::string_view title = trimmed_cut(source.title, kTitleCharacters);
    // The title is never empty: "   " trims to nothing and becomes "Untitled skill".
    body.title = std::string(title.empty() ? kUntitled : title);
    return body;
}

std::string metadata_body_text(const MetadataBody& body) { return json::write_text(body); }

std::string favorite_body_text(bool favorite) { return json::write_text(FavoriteBody{favorite}); }

}  // namespace quenmarrow::cloud::upload
