// validate_relative_path and manifest_path.
#include "fsops/relative_path.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {
namespace {

// Both functions split the path and refuse it at the first component that is not a plain name,
// quoting the whole path in the message.
std::unexpected<CoreError> unsafe(std::string_view relative) {
    return fail(fmt::format("Unsafe path: {}", display(relative)));
}

}  // namespace

Result<void> validate_relative_path(std::string_view relative) {
    for (const auto& part : split_components(relative))
        if (part.kind != ComponentKind::normal) return unsafe(relative);
    return {};
}

// Joining the parts again drops redundant separators, so "a//b/" becomes "a/b". An empty path
// gives an empty string.
Result<std::string> manifest_path(std::string_view relative) {
    std::string out;
    for (const auto& part : split_components(relative)) {
        if (part.kind != ComponentKind::normal) return unsafe(relative);
        if (!common::is_valid_utf8(part.text) || part.text.find('\\') != std::string_view::npos)
            return unsafe(relative);
        // Added only between names, so the result has no leading slash.
        if (!out.empty()) out += '/';
        out += part.text;
    }
    return out;
}

}  // namespace quenmarrow::fsops
