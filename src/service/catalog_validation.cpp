// The catalog input rules. The first failing check is reported; nothing is
// trimmed or rewritten here (the database trims display names itself).
#include "service/catalog_validation.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "database/skill_metadata.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

namespace {

// Covers 0 to 31, 127 and 128 to 159. A space (32) and a no-break space (160) are not controls.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view text) {
    for (char c : text)
        if (!is_hex(c)) return false;
    return true;
}

// Accepts 36 characters with hyphens at 8, 13, 18 and 23 and hex digits everywhere else, which
// makes groups of 8, 4, 4, 4 and 12. No digit is tested for a version or variant.
bool is_grouped(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

// Calls `each` on every scalar of valid UTF-8 text; invalid text counts as unsupported.
template <class Each>
bool every_scalar(std::string_view text, Each each) {
    // Moves on by the byte length of each scalar; the first scalar that is undecodable or refused
    // ends the walk. Empty text passes.
    while (!text.empty()) {
        auto scalar = common::decode_scalar(text);
        if (!scalar || !each(scalar->value)) return false;
        text.remove_prefix(scalar->length);
    }
    return true;
}

}  // namespace

Result<void> validate_metadata_text(std::string_view label, std::string_view text, std::size_t maximum,
                                    bool required) {
    // All checks here look at the trimmed text, while the caller's value stays as it was. With a
    // maximum of 120, a name of 118 characters between ten spaces passes.
    const auto trimmed = common::trim_white_space(text);
    const auto length_message = [&](std::string_view requirement) {
        return fmt::format("{} must be {} and at most {} characters", label, requirement, maximum);
    };
    // Only required text must have something left after trimming; blank optional text passes.
    if (required && trimmed.empty()) return fail(length_message("present"));
    // Counts scalars, not bytes, so a letter that takes two bytes in UTF-8 uses up one of the
    // maximum.
    if (common::count_scalars(trimmed) > maximum) return fail(length_message(required ? "present" : "valid"));
    if (!every_scalar(trimmed, [](char32_t c) { return !is_control(c); }))
        return fail(fmt::format("{} contains unsupported characters", label));
    return {};
}

Result<void> validate_metadata_list(std::string_view label, const std::vector<std::string>& values) {
    // 50 values pass and 51 fail. An empty list passes, but each value in a list must have 1 to 80
    // characters after trimming.
    if (values.size() > 50) return fail(fmt::format("{} contains too many values", label));
    for (const auto& value : values) QM_TRY(validate_metadata_text(label, value, 80, true));
    return {};
}

Result<void> validate_artwork_token(const std::optional<std::string>& token) {
    if (!token) return {};
    // Only ASCII is accepted below, so for a valid token the byte count equals the character
    // count. An empty token passes. Colons, slashes and dots are not in the set, which keeps out
    // URLs and paths with separators.
    bool valid = token->size() <= 40;
    for (char c : *token)
        valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-');
    if (!valid) return fail("Artwork must be a Quenmarrow-managed token, not a URL or filesystem path");
    return {};
}

Result<void> validate_notes(const std::optional<std::string>& notes) {
    if (!notes) return {};
    // The length is measured on the trimmed notes, but the character check below walks the full
    // text, ends included.
    if (common::count_scalars(common::trim_white_space(*notes)) > 5000)
        return fail("Notes must be valid and at most 5000 characters");
    // Tab, line feed and carriage return are let through, so notes can span several lines, unlike
    // the metadata texts.
    const auto allowed = [](char32_t c) { return c == 9 || c == 10 || c == 13 || !is_control(c); };
    if (!every_scalar(*notes, allowed)) return fail("Notes contains unsupported characters");
    return {};
}

// Four spellings pass: 32 bare hex digits, the grouped form of 36, the grouped form in braces
// (38), and the grouped form after the lowercase prefix (9 + 36 = 45). Hex digits may be in either
// case.
bool is_uuid_form(std::string_view text) {
    if (text.size() == 32) return all_hex(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_grouped(text.substr(1, 36));
    constexpr std::string_view urn = "urn:uuid:";
    if (text.starts_with(urn)) return is_grouped(text.substr(urn.size()));
    return is_grouped(text);
}

Result<void> validate_catalog_id(std::string_view kind, std::string_view id) {
    // This one fixed id skips the form check, and only for a publisher; the same text given as a
    // pack id must pass the form check like any other.
    if (kind == "Publisher" && id == database::kUnknownCloudPublisherId) return {};
    if (!is_uuid_form(id)) return fail(fmt::format("{} identifier is invalid", kind));
    return {};
}

Result<void> validate_publisher_input(const models::PublisherInput& input) {
    QM_TRY(validate_metadata_text("Publisher name", input.display_name, 120, true));
    if (input.short_description)
        QM_TRY(validate_metadata_text("Publisher description", *input.short_description, 280, false));
    if (input.homepage) QM_TRY(validate_metadata_text("Publisher homepage", *input.homepage, 500, false));
    QM_TRY(validate_artwork_token(input.artwork));
    // The id is optional, and its form matters only when one is given.
    if (input.id) QM_TRY(validate_catalog_id("Publisher", *input.id));
    return {};
}

Result<void> validate_pack_input(const models::PackInput& input) {
    QM_TRY(validate_catalog_id("Publisher", input.publisher_id));
    QM_TRY(validate_metadata_text("Pack name", input.display_name, 120, true));
    if (input.description) QM_TRY(validate_metadata_text("Pack description", *input.description, 500, false));
    QM_TRY(validate_artwork_token(input.artwork));
    // The accent follows the same token rule as the artwork, and a bad one is reported with the
    // artwork message.
    QM_TRY(validate_artwork_token(input.accent));
    if (input.id) QM_TRY(validate_catalog_id("Pack", *input.id));
    return {};
}

Result<void> validate_reorder_input(std::string_view publisher_id, const std::vector<std::string>& pack_ids) {
    QM_TRY(validate_catalog_id("Publisher", publisher_id));
    // Tests the form of each id and stops at the first bad one. An empty list passes.
    for (const auto& id : pack_ids) QM_TRY(validate_catalog_id("Pack", id));
    return {};
}

Result<void> validate_skill_metadata_input(const models::SkillMetadataInput& input) {
    // The skill id goes through the general identifier check, while publisher and pack ids must
    // have a UUID form or be the one excepted publisher id.
    QM_TRY(validate_identifier(input.skill_id));
    QM_TRY(validate_catalog_id("Publisher", input.publisher_id));
    if (input.primary_pack_id) QM_TRY(validate_catalog_id("Pack", *input.primary_pack_id));
    for (const auto& id : input.pack_ids) QM_TRY(validate_catalog_id("Pack", id));
    QM_TRY(validate_metadata_text("Skill name", input.display_name, 120, true));
    if (input.short_description)
        QM_TRY(validate_metadata_text("Short description", *input.short_description, 280, false));
    // The limit equals that of the notes, but the rule is stricter: a line break inside a long
    // description is refused.
    if (input.long_description)
        QM_TRY(validate_metadata_text("Long description", *input.long_description, 5000, false));
    QM_TRY(validate_notes(input.notes));
    QM_TRY(validate_artwork_token(input.artwork));
    // The three lists share one rule, and the label tells the user which of them failed.
    QM_TRY(validate_metadata_list("Categories", input.categories));
    QM_TRY(validate_metadata_list("Tags", input.tags));
    QM_TRY(validate_metadata_list("Compatible agents", input.compatible_agents));
    return {};
}

}  // namespace quenmarrow::service
