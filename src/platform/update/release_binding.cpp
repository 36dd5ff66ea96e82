// The comparison is of whole texts: a version is never parsed back out of a
// file name (a pre-release holds "-" too), so "0.3.0" cannot pass for "0.3.0-rc.1".
#include "platform/update/release_binding.h"

#include <optional>

namespace quenmarrow::platform::update {

std::string release_file_name(std::string_view version, std::string_view platform) {
    return "quenmarrow-" + std::string(version) + "-" + std::string(platform);
}

bool signature_names_release(std::string_view trusted_comment, std::string_view file_name) {
    constexpr std::string_view kFileField = "file:";
    std::optional<std::string_view> named;
    for (;;) {
        auto end = trusted_comment.find('\t');
        std::string_view field = trusted_comment.substr(0, end);
        if (field.starts_with(kFileField)) {
            if (named) return false;
            named = field.substr(kFileField.size());
        }
        if (end == trusted_comment.npos) break;
        trusted_comment.remove_prefix(end + 1);
    }
    return named && *named == file_name;
}

}  // namespace quenmarrow::platform::update
