#include "reviews/declared_names.h"

namespace quenmarrow::reviews {

Declaration declaration_of_text(std::string_view) { return Declaration::unreadable(); }

Declaration declaration(const std::filesystem::path&) { return Declaration::unreadable(); }

std::optional<models::DeclaredNameChange> naming_between(const std::filesystem::path&,
                                                         const std::filesystem::path&) {
    return std::nullopt;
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
