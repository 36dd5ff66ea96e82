/*
 * Checks and cleans values received from the catalog. The identifier checks accept or refuse a
 * text whole, while tags, notes, publisher, pack and agent names are trimmed and cut to a limit
 * counted in code points. A value that does not pass becomes none, is left out of its list or, for
 * a slug, is replaced by one made from the title. The functions share only the small helpers at
 * the top and keep no state, so they can be called in any order.
 */
#include "cloud/catalog/normalise.h"

#include <algorithm>

#include "common/utf8.h"
#include "database/folder_names.h"

namespace quenmarrow::cloud::catalog {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Allowed>
bool all_of(std::string_view text, Allowed allowed) {
    return std::all_of(text.begin(), text.end(), allowed);
}

// Trims before cutting, so leading blanks do not use up the limit. The cut itself can leave a
// blank at the new end, which is why cloud_tags and cloud_notes trim the result once more.
std::string_view trimmed_cut(std::string_view text, std::size_t scalars) {
    return common::truncate_scalars(common::trim_white_space(text), scalars);
}

// U+0080 to U+009F are C2 80 to C2 9F; C2 is always a lead byte.
bool is_c1_at(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}
bool is_c0_or_delete(char c) { return static_cast<unsigned char>(c) < 32 || c == 0x7F; }

}  // namespace

std::optional<std::string> organization_id(std::string_view text) {
    // The empty test must stay first, because front() on an empty view is undefined. Neither a
    // slash, a percent sign nor a question mark passes, so an accepted id stays one path segment.
    if (text.empty() || text.size() > 255 || !is_ascii_alnum(text.front())) return std::nullopt;
    auto allowed = [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_' || c == '~';
    };
    if (!all_of(text, allowed)) return std::nullopt;
    return std::string(text);
}

bool is_uuid(std::string_view text) {
    static constexpr std::size_t groups[] = {8, 4, 4, 4, 12};
    std::size_t at = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        if (g > 0) {
            if (at >= text.size() || text[at] != '-') return false;
            ++at;
        }
        // The subtraction cannot wrap, because at never passes text.size(): each step forward
        // follows a length check.
        if (text.size() - at < groups[g] || !all_of(text.substr(at, groups[g]), is_hex)) return false;
        at += groups[g];
    }
    // Refuses trailing text. A full match ends at 36, which is 32 digits and 4 hyphens.
    return at == text.size();
}

std::optional<std::string> content_hash(std::string_view text) {
    if (text.size() != 64 || !all_of(text, is_hex)) return std::nullopt;
    // Lowered so that hashes differing only in letter case compare equal as strings.
    return lower_ascii(text);
}

bool is_catalog_id(std::string_view text) {
    return !text.empty() && text.size() <= 100 &&
           all_of(text, [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (is_c0_or_delete(text[i]) || is_c1_at(text, i)) return true;
    return false;
}

std::string cloud_slug(const CloudSkill& skill) {
    if (skill.slug) {
        std::string_view slug = common::trim_white_space(*skill.slug);
        // The server's slug is taken only as it stands after trimming. " my-skill " gives
        // "my-skill", while ".hidden", "a/b" and "---" fall through to the slug made from the
        // title.
        bool usable = !slug.empty() && slug.size() <= 100 && slug.front() != '.' && all_of(slug, [](char c) {
            return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_';
        }) && std::any_of(slug.begin(), slug.end(), is_ascii_alnum);
        if (usable) return std::string(slug);
    }
    return database::slugify(skill.title);
}

std::vector<std::string> cloud_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags) {
        // Counts kept tags, not received ones, so blanks and duplicates do not use up the 50
        // places.
        if (out.size() == 50) break;
        std::string_view cleaned = common::trim_white_space(trimmed_cut(tag, 80));
        if (cleaned.empty() || has_control_character(cleaned)) continue;
        // Compares the cleaned form with case kept: "Go" and "go" both stay, but two tags that
        // differ only after the 80th character become one.
        if (std::find(out.begin(), out.end(), cleaned) != out.end()) continue;
        out.emplace_back(cleaned);
    }
    return out;
}

std::optional<std::string> cloud_notes(const std::optional<std::string>& notes) {
    if (!notes) return std::nullopt;
    std::string kept;
    kept.reserve(notes->size());
    const std::string& text = *notes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Must come before the one-byte test, which would let the C2 lead byte through. The extra
        // step skips the second byte of the pair.
        if (is_c1_at(text, i)) {
            ++i;
            continue;
        }
        if (is_c0_or_delete(text[i]) && text[i] != '\t' && text[i] != '\n') continue;
        kept += text[i];
    }
    // Runs after the control characters are gone, so they do not count towards the 5000. With
    // "a\r\nb", only the carriage return is dropped.
    std::string_view cleaned = common::trim_white_space(trimmed_cut(kept, 5000));
    if (cleaned.empty()) return std::nullopt;
    return std::string(cleaned);
}

std::optional<std::string> cloud_artwork(const std::optional<std::string>& artwork) {
    if (!artwork) return std::nullopt;
    std::string_view key = common::trim_white_space(*artwork);
    // A key that is too long is refused, not cut, since a shortened key would be a different key.
    if (key.empty() || key.size() > 40 ||
        !all_of(key, [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }))
        return std::nullopt;
    return std::string(key);
}

std::optional<std::string> cloud_publisher(const std::optional<std::string>& publisher_name) {
    if (!publisher_name) return std::nullopt;
    std::string_view name = trimmed_cut(*publisher_name, 200);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> cloud_pack(const std::optional<std::string>& publisher_name,
                                      const std::optional<std::string>& pack_name) {
    // A pack name counts only together with a publisher name that is not blank.
    if (!publisher_name || common::trim_white_space(*publisher_name).empty()) return std::nullopt;
    if (!pack_name || common::trim_white_space(*pack_name).empty()) return std::nullopt;
    return std::string(trimmed_cut(*pack_name, 200));
}

std::vector<std::string> compatible_agents(const std::vector<CloudSource>& sources) {
    std::vector<std::string> out;
    for (const auto& source : sources) {
        // The limit is on distinct names, kept in the order they first appear.
        if (out.size() == 50) break;
        std::string_view agent = trimmed_cut(source.agent, 80);
        if (agent.empty() || std::find(out.begin(), out.end(), agent) != out.end()) continue;
        out.emplace_back(agent);
    }
    return out;
}

std::optional<TargetRevision> target_revision_for_device(const CloudSkill& skill) {
    if (!skill.current_revision) return std::nullopt;
    const CloudRevision& revision = *skill.current_revision;
    if (!revision.id || !is_uuid(*revision.id)) return std::nullopt;
    auto hash = content_hash(revision.content_hash);
    if (!hash) return std::nullopt;
    std::optional<std::int64_t> version;
    // A version of zero or below is dropped without losing the revision; a bad id or hash gives no
    // revision at all.
    if (revision.version && *revision.version > 0) version = revision.version;
    return TargetRevision{version, lower_ascii(*revision.id), std::move(*hash)};
}

}  // namespace quenmarrow::cloud::catalog
