// Paths compared component by component: repeated and trailing separators and
// interior "." components do not matter; each component compares as bytes.
// An absolute path's first component is "/", so "/a" and "a" differ.
#pragma once

#include <string_view>
#include <vector>

namespace quenmarrow::common {

std::vector<std::string_view> path_components(std::string_view path);
// <0, 0 or >0, ordering by components (a prefix sorts first).
int compare_paths(std::string_view a, std::string_view b);
bool same_path(std::string_view a, std::string_view b);
// Component-wise prefix; a path starts with itself.
bool path_starts_with(std::string_view path, std::string_view prefix);

}  // namespace quenmarrow::common
