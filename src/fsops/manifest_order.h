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

// No leading, trailing or doubled '/', and no "." component. Raw pointers keep
// the scan cheap in unoptimized builds too, since deep keys are compared often.
inline bool is_plain(std::string_view path) {
    const char* text = path.data();
    const std::size_t size = path.size();
    if (size == 0) return true;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '/') continue;
        const std::size_t length = i - start;
        if (length == 0 || (length == 1 && text[start] == '.')) return false;
        start = i + 1;
    }
    return true;
}

// For plain paths the component order is the byte order with '/' below every
// other byte; one pass, without splitting deep keys on every compare.
inline bool plain_less(std::string_view a, std::string_view b) {
    const auto* left = reinterpret_cast<const unsigned char*>(a.data());
    const auto* right = reinterpret_cast<const unsigned char*>(b.data());
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        if (left[i] == right[i]) continue;
        const int l = left[i] == '/' ? 0 : left[i] + 1;
        const int r = right[i] == '/' ? 0 : right[i] + 1;
        return l < r;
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
