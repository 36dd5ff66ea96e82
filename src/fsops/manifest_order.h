// Manifest order: relative paths compared component by component, each component
// as unsigned bytes (so a/b.txt sorts before a.txt). Orders manifests, tree
// hashes and identity maps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/path_compare.h"

namespace quenmarrow::fsops {

namespace manifest_order_detail {

// No leading, trailing or doubled '/', and no "." component.
inline bool is_plain(std::string_view path) {
    if (path.empty()) return true;
    if (path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::size_t length = end - start;
        if (length == 0 || (length == 1 && path[start] == '.')) return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// For plain paths the component order is the byte order with '/' below every
// other byte; comparing in one pass avoids splitting deep keys on every compare.
inline bool plain_less(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue;
        const int left = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]) + 1;
        const int right = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]) + 1;
        return left < right;
    }
    return a.size() < b.size();
}

}  // namespace manifest_order_detail

struct ManifestOrder {
    bool operator()(std::string_view a, std::string_view b) const {
        if (manifest_order_detail::is_plain(a) && manifest_order_detail::is_plain(b))
            return manifest_order_detail::plain_less(a, b);
        return common::compare_paths(a, b) < 0;
    }
};

}  // namespace quenmarrow::fsops
