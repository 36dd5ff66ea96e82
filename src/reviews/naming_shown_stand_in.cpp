// A stand-in for the declared-name comparison until the review code provides
// it: the "name:" line of each side's front matter, compared as trimmed text.
#include <optional>
#include <string>

#include "common/utf8.h"
#include "fsops/regular_files.h"
#include "reviews/declared_names.h"

namespace quenmarrow::reviews {

namespace {

std::optional<std::string> declared_name_stand_in(const std::filesystem::path& folder) {
    auto bytes = fsops::read_regular_bytes(folder / "SKILL.md", 1048576);
    if (!bytes || !bytes->starts_with("---\n")) return std::nullopt;
    // The search starts at the newline of the opening fence, so an empty block, "---" directly
    // followed by "---", is found too.
    const auto end = bytes->find("\n---", 3);
    std::string_view front(*bytes);
    // The length keeps the newline before the closing fence. In "---\nname: a\n---" end is 11, so
    // 8 characters from index 4 give "name: a\n". Without a closing fence the rest of the file is
    // searched.
    front = front.substr(4, end == std::string::npos ? std::string::npos : end - 3);
    while (!front.empty()) {
        const auto line_end = front.find('\n');
        auto line = front.substr(0, line_end);
        if (line.starts_with("name:")) return std::string(common::trim_white_space(line.substr(5)));
        // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would drop nothing.
        if (line_end == std::string_view::npos) break;
        front.remove_prefix(line_end + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<json::Value> naming_shown(const std::filesystem::path& library_root,
                                        std::string_view installed_hash,
                                        const std::filesystem::path& folder) {
    // Reads the stored revision, not the library copy, so a name edited locally does not count as
    // installed.
    auto installed =
        declared_name_stand_in(library_root / "Revisions" / std::string(installed_hash) / "content");
    auto candidate = declared_name_stand_in(folder);
    // Two missing names are equal and show no change, but a name on one side only does.
    if (installed == candidate) return std::nullopt;
    return json::to_value(models::DeclaredNameChange{installed, candidate});
}

}  // namespace quenmarrow::reviews
