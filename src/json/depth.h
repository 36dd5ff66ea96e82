// How deep a generic value nests, found without recursion, so that a value of
// any depth can be checked before anything walks it recursively.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace quenmarrow::json {

// Whether arrays and objects nest at most `limit` levels in `root` (a scalar
// is level 0, [] is level 1). Works for Value and OrderedValue alike.
template <class J>
bool nests_within(const J& root, std::size_t limit) {
    if (!root.is_structured()) return true;
    if (limit == 0) return false;
    std::vector<std::pair<const J*, typename J::const_iterator>> open;
    open.emplace_back(&root, root.cbegin());
    while (!open.empty()) {
        auto& [node, next] = open.back();
        if (next == node->cend()) {
            open.pop_back();
            continue;
        }
        const J& child = *next;
        ++next;
        if (!child.is_structured()) continue;
        if (open.size() >= limit) return false;
        open.emplace_back(&child, child.cbegin());
    }
    return true;
}

}  // namespace quenmarrow::json
