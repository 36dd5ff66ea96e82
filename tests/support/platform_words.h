// The words that name another platform, which no text the product shows may
// hold: "Mac" as a word, "macOS" and "Keychain" in any case. Shared by the
// checks over the page bundle and over the core's string literals.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace quenmarrow::testing {

// Every match in `text`, each with up to `context` bytes on either side, so a
// failure shows where it is and an allowlist can name it exactly.
inline std::vector<std::string> platform_words(const std::string& text, std::size_t context = 24) {
    static const std::regex words(R"(\bMac\b|[Mm][Aa][Cc][Oo][Ss]|[Kk][Ee][Yy][Cc][Hh][Aa][Ii][Nn])");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), words); it != std::sregex_iterator(); ++it) {
        const auto at = static_cast<std::size_t>(it->position());
        const auto from = at > context ? at - context : 0;
        found.push_back(text.substr(from, at - from + it->length() + context));
    }
    return found;
}

}  // namespace quenmarrow::testing
