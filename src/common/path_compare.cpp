// Component-wise path comparison over views into the caller's text.
#include "common/path_compare.h"

#include <algorithm>

namespace quenmarrow::common {

// "/a//./b/" gives "/", "a" and "b", and an empty path gives nothing. ".." is kept as an ordinary
// component. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.front() == '/') parts.push_back(path.substr(0, 1));
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        // After the last component this is one past the size, which ends the loop.
        at = end + 1;
    }
    return parts;
}

namespace {

int compare_bytes(std::string_view a, std::string_view b) {
    // string_view compares with char_traits<char>, which compares as unsigned char.
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

// Plain text would sort "a-b" before "a/b", as '-' is below '/'. Here "a" meets "a-b" first, so
// "a/b" comes first.
int compare_paths(std::string_view a, std::string_view b) {
    auto left = path_components(a), right = path_components(b);
    std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i)
        if (int order = compare_bytes(left[i], right[i]); order != 0) return order;
    return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
}

bool same_path(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

// "/a/b" starts with "/a" but "/ab" does not. An empty prefix matches every path.
bool path_starts_with(std::string_view path, std::string_view prefix) {
    auto whole = path_components(path), head = path_components(prefix);
    // Must come first: std::equal reads as many components of the path as the prefix has.
    if (head.size() > whole.size()) return false;
    return std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace quenmarrow::common
