// Cut by characters, never inside a multi-byte sequence.
#include "database/cloud_category.h"

#include "common/utf8.h"

namespace quenmarrow::database {

// Takes the first category with text left after trimming, and trims before cutting so that outer
// white space uses up none of the 80 scalars; otherwise yields nullopt.
std::optional<std::string> cloud_category(const std::vector<std::string>& categories) {
    constexpr std::size_t kMaxCharacters = 80;
    for (const auto& category : categories) {
        std::string_view trimmed = common::trim_white_space(category);
        if (!trimmed.empty()) return std::string(common::truncate_scalars(trimmed, kMaxCharacters));
    }
    return std::nullopt;
}

}  // namespace quenmarrow::database
