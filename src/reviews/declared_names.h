// The skill name a folder's "SKILL.md" declares in its front matter, and the
// change of that name between two folders. Reading a declaration never fails:
// every problem is the outcome "unreadable".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "models/plan_operation_parts.h"

namespace quenmarrow::reviews {

struct Declaration {
    enum class Kind { None, Unreadable, Named };
    Kind kind = Kind::None;
    std::string name;  // only for Named, untrimmed

    static Declaration none() { return {}; }
    static Declaration unreadable() { return {Kind::Unreadable, {}}; }
    static Declaration named(std::string text) { return {Kind::Named, std::move(text)}; }
    bool operator==(const Declaration&) const = default;
};

// The declaration of the front matter in `text`, the bytes of a "SKILL.md".
Declaration declaration_of_text(std::string_view text);
Declaration declaration(const std::filesystem::path& folder);

// None when the two folders declare the same name or hold the same content.
std::optional<models::DeclaredNameChange> naming_between(const std::filesystem::path& a,
                                                         const std::filesystem::path& b);
// Between the stored revision content of `installed_hash` and `folder`.
std::optional<models::DeclaredNameChange> naming_change(const std::filesystem::path& library_root,
                                                        std::string_view installed_hash,
                                                        const std::filesystem::path& folder);
// naming_change as the object {candidate, installed}.
std::optional<json::Value> naming_shown(const std::filesystem::path& library_root,
                                        std::string_view installed_hash, const std::filesystem::path& folder);
// None without reading anything when the hashes are equal.
std::optional<models::DeclaredNameChange> restore_naming(const std::filesystem::path& library_root,
                                                         std::string_view hash_a, std::string_view hash_b);

// The stored revision content: Revisions/{hash}/content below the root.
std::filesystem::path revision_content(const std::filesystem::path& library_root, std::string_view hash);

}  // namespace quenmarrow::reviews
