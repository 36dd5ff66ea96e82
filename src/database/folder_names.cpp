// Folder-name rules. Names never come from outside text unchecked: a cloud slug
// is used only when it is a safe folder name, and every other name is a slug
// (ASCII letters, digits and single hyphens) or the skill id.
#include "database/folder_names.h"

namespace quenmarrow::database {

namespace {

// Tested after a character is added, so a hyphen and a letter added at 79 bytes give 81, still
// under the folder-name limit.
constexpr std::size_t kSlugStopBytes = 80;
constexpr std::size_t kMaxFolderNameBytes = 100;
constexpr std::string_view kUnidentifiedSlug = "unidentified-skill";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct SkillNames {
    std::string title;
    std::optional<std::string> display_name;
};

// None means no such skill; a skill without a metadata row still gives its title, because of the
// left join.
Result<std::optional<SkillNames>> skill_names(const LibraryDatabase& db, std::string_view skill_id) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT s.title, m.display_name FROM skills s LEFT JOIN skill_catalog_metadata m ON m.skill_id = s.id "
        "WHERE s.id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<SkillNames>();
    return std::optional<SkillNames>(SkillNames{QM_TRY(statement.text(0)), QM_TRY(statement.optional_text(1))});
}

}  // namespace

std::string slugify(std::string_view text) {
    std::string slug;
    bool pending_separator = false;
    // Bytes of a multi-byte UTF-8 sequence are never ASCII, so walking bytes
    // treats every non-ASCII character as a separator.
    for (char c : text) {
        if (!ascii_alnum(c)) {
            pending_separator = true;
            continue;
        }
        // The hyphen waits for the next letter or digit, so leading and trailing separators leave
        // none and a run leaves one: " C++ / Tools!" becomes "c-tools".
        if (pending_separator && !slug.empty()) slug += '-';
        pending_separator = false;
        slug += ascii_lower(c);
        if (slug.size() >= kSlugStopBytes) break;
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

bool is_safe_folder_name(std::string_view name) {
    // Refusing a leading dot excludes ".", ".." and hidden names; the character test below
    // excludes slashes, so the name stays one path component.
    if (name.empty() || name.size() > kMaxFolderNameBytes || name.front() == '.') return false;
    bool has_alnum = false;
    for (char c : name) {
        if (ascii_alnum(c))
            has_alnum = true;
        else if (c != '-' && c != '.' && c != '_')
            return false;
    }
    // Punctuation alone, such as "-_-", is refused.
    return has_alnum;
}

Result<std::optional<std::string>> cloud_slug(const LibraryDatabase& db, std::string_view skill_id) {
    Statement statement = QM_TRY(db.connection().prepare("SELECT slug FROM cloud_links WHERE skill_id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<std::string>();
    auto slug = QM_TRY(statement.optional_text(0));
    // A missing link, a NULL slug and an unsafe slug all read as none, so the caller can fall
    // back; a failed query stays an error.
    if (!slug || !is_safe_folder_name(*slug)) return std::optional<std::string>();
    return slug;
}

Result<std::string> placement_folder_name(const LibraryDatabase& db, std::string_view skill_id) {
    if (auto slug = QM_TRY(cloud_slug(db, skill_id))) return std::move(*slug);
    if (auto names = QM_TRY(skill_names(db, skill_id))) {
        // A display name replaces the title even when its own slug is empty: display name "!!!"
        // with title "Tools" ends in the skill id.
        std::string slug = slugify(names->display_name ? *names->display_name : names->title);
        if (!slug.empty() && slug != kUnidentifiedSlug) return slug;
    }
    return std::string(skill_id);
}

// Unlike placement_folder_name, this passes no error on: a failed lookup just adds no names, and
// the skill id always comes first. The unidentified slug is not filtered out here.
std::vector<std::string> placement_folder_names(const LibraryDatabase& db, std::string_view skill_id) {
    std::vector<std::string> names{std::string(skill_id)};
    if (auto slug = cloud_slug(db, skill_id); slug && *slug) names.push_back(**slug);
    if (auto found = skill_names(db, skill_id); found && *found) {
        for (const auto* text : {&(*found)->title, (*found)->display_name ? &*(*found)->display_name : nullptr}) {
            if (text == nullptr) continue;
            std::string slug = slugify(*text);
            if (!slug.empty()) names.push_back(std::move(slug));
        }
    }
    // Only neighbours are compared: cloud slug "a" and title "A" give one "a", but cloud slug "a",
    // title "B" and display name "A" give a, b, a after the id.
    std::vector<std::string> unique;
    for (auto& name : names)
        if (unique.empty() || unique.back() != name) unique.push_back(std::move(name));
    return unique;
}

}  // namespace quenmarrow::database
