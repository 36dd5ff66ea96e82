/*
 * Reads the skill name that a folder's "SKILL.md" declares and reports how it differs between two
 * folders. Everything ends in naming_between, which compares the two declarations first and hashes
 * the folders only when those differ or cannot be read. The other entry points just turn revision
 * hashes into folders below the library root. No state is kept, so each call reads the disk again.
 */
#include "reviews/declared_names.h"

#include <cerrno>

#include "fsops/hashing.h"
#include "fsops/regular_files.h"
#include "fsops/skill_limits.h"
#include "platform/sys/sys.h"
#include "reviews/front_matter.h"

namespace quenmarrow::reviews {
namespace {

std::optional<std::string> side_of(const Declaration& declaration) {
    if (declaration.kind == Declaration::Kind::Named) return declaration.name;
    return std::nullopt;
}

// An unreadable declaration equals nothing, not even another unreadable one, so such a pair goes
// on to the comparison by content. Testing only the first side is enough: if just the second is
// unreadable, the kinds differ.
bool same_declaration(const Declaration& a, const Declaration& b) {
    if (a.kind == Declaration::Kind::Unreadable) return false;
    return a == b;
}

}  // namespace

Declaration declaration(const std::filesystem::path& folder) {
    const auto file = folder / "SKILL.md";
    // The link itself is examined, not its target, so a dangling link does not pass for a missing
    // file. Only ENOENT means that nothing is declared; any other error is unreadable.
    auto st = platform::sys::fstatat(AT_FDCWD, file.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) return st.error() == ENOENT ? Declaration::none() : Declaration::unreadable();
    auto bytes = fsops::read_regular_bytes(file, fsops::kMaxSkillFileBytes);
    if (!bytes) return Declaration::unreadable();
    return declaration_of_text(*bytes);
}

std::optional<models::DeclaredNameChange> naming_between(const std::filesystem::path& a,
                                                         const std::filesystem::path& b) {
    const auto first = declaration(a);
    const auto second = declaration(b);
    if (same_declaration(first, second)) return std::nullopt;
    // A folder that cannot be hashed counts as different, so the change is reported rather than
    // hidden.
    auto hash_a = fsops::hash_directory(a);
    auto hash_b = fsops::hash_directory(b);
    // The same content cannot change the name, however its declaration reads.
    if (hash_a && hash_b && hash_a->content_hash == hash_b->content_hash) return std::nullopt;
    // Both "none" and "unreadable" become an empty side, so a change may have two empty sides, for
    // instance when a file without front matter gains a broken one.
    return models::DeclaredNameChange{side_of(first), side_of(second)};
}

std::filesystem::path revision_content(const std::filesystem::path& library_root, std::string_view hash) {
    return library_root / "Revisions" / std::string(hash) / "content";
}

std::optional<models::DeclaredNameChange> naming_change(const std::filesystem::path& library_root,
                                                        std::string_view installed_hash,
                                                        const std::filesystem::path& folder) {
    return naming_between(revision_content(library_root, installed_hash), folder);
}

std::optional<json::Value> naming_shown(const std::filesystem::path& library_root,
                                        std::string_view installed_hash,
                                        const std::filesystem::path& folder) {
    auto change = naming_change(library_root, installed_hash, folder);
    if (!change) return std::nullopt;
    return json::to_value(*change);
}

std::optional<models::DeclaredNameChange> restore_naming(const std::filesystem::path& library_root,
                                                         std::string_view hash_a, std::string_view hash_b) {
    if (hash_a == hash_b) return std::nullopt;
    return naming_between(revision_content(library_root, hash_a), revision_content(library_root, hash_b));
}

}  // namespace quenmarrow::reviews
