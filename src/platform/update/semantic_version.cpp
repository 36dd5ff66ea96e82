// Identifiers compare numerically when both are all digits, as ASCII text
// otherwise, and a numeric one orders before an alphanumeric one.
#include "platform/update/semantic_version.h"

#include <algorithm>

namespace quenmarrow::platform::update {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts "0" and "10" but not "01" or empty text.
bool numeric_part(std::string_view text) { return all_digits(text) && (text.size() == 1 || text[0] != '0'); }

// Dot-separated identifiers; numeric ones without leading zeros when `strict_numbers`.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool strict_numbers) {
    std::vector<std::string> out;
    while (true) {
        auto dot = text.find('.');
        std::string_view one = text.substr(0, dot);
        // Empty identifiers are refused, which covers empty text, "1..2" and a trailing dot as in
        // "1.2.", where removing the prefix leaves an empty rest.
        if (one.empty() || !std::all_of(one.begin(), one.end(), identifier_char)) return std::nullopt;
        if (strict_numbers && all_digits(one) && !numeric_part(one)) return std::nullopt;
        out.emplace_back(one);
        if (dot == text.npos) return out;
        text.remove_prefix(dot + 1);
    }
}

// Compares without converting, so no length overflows: once leading zeros are dropped the longer
// text is the larger number (10 over 9), and equal lengths compare digit by digit. The trimming
// matters for build identifiers, where 007 equals 7.
int compare_numbers(std::string_view a, std::string_view b) {
    auto trim = [](std::string_view text) {
        while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
        return text;
    };
    a = trim(a), b = trim(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// For example 2 orders before 11, 11 before rc, and RC before rc, since capitals come first in
// ASCII.
int compare_identifier(std::string_view a, std::string_view b) {
    bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) return compare_numbers(a, b);
    if (a_number != b_number) return a_number ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (int order = compare_identifier(a[i], b[i])) return order;
    // When the shared identifiers are all equal the shorter list comes first: rc before rc.1.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // Build metadata is cut off first because it may hold a dash itself: 1.0.0+a-b has no
    // pre-release, though a search for a dash in the whole text would find one.
    auto plus = text.find('+');
    if (plus != text.npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first dash ends the core and later ones belong to the identifiers, so 1.0.0-rc-1 has the
    // single pre-release identifier rc-1.
    auto dash = text.find('-');
    if (dash != text.npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        version.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto core = identifiers(text, true);
    if (!core || core->size() != 3) return std::nullopt;
    // identifiers lets letters through, so text such as 1.0.x is stopped only here.
    for (const auto& part : *core)
        if (!numeric_part(part)) return std::nullopt;
    version.major = (*core)[0], version.minor = (*core)[1], version.patch = (*core)[2];
    return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (int order = compare_numbers(a.major, b.major)) return order;
    if (int order = compare_numbers(a.minor, b.minor)) return order;
    if (int order = compare_numbers(a.patch, b.patch)) return order;
    // A pre-release orders before its release.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    if (int order = compare_lists(a.pre_release, b.pre_release)) return order;
    // Reached only when precedence is equal: 1.0.0 orders before 1.0.0+1, and that before 1.0.0+2.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return compare_lists(a.build, b.build);
}

}  // namespace quenmarrow::platform::update
