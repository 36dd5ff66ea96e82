// Format<std::pair<A, B>>: a pair as a two-element array, the first value
// then the second ("invalid length N, expected a tuple of size 2" for fewer).
// Apart from format.h so that only the records holding pairs include it.
#pragma once

#include <string>
#include <utility>

#include "json/format.h"

namespace quenmarrow::json {

// A two-element array, the first value then the second.
template <class A, class B>
struct Format<std::pair<A, B>> {
    static std::string expected() { return "a tuple of size 2"; }
    static Read<std::pair<A, B>> read(const Buffered& node) {
        if (!node.is_array()) return detail::wrong_type<std::pair<A, B>>(node);
        if (node.items.size() < 2) return std::unexpected(node.error(invalid_length(node.items.size(), expected())));
        if (node.items.size() > 2) {
            std::string wanted = node.end ? "2 elements in sequence" : "fewer elements in array";
            return std::unexpected(node.error(invalid_length(node.items.size(), wanted)));
        }
        auto first = Format<A>::read(node.items[0]);
        if (!first) return std::unexpected(std::move(first).error());
        auto second = Format<B>::read(node.items[1]);
        if (!second) return std::unexpected(std::move(second).error());
        return std::pair<A, B>(std::move(*first), std::move(*second));
    }
    template <class J>
    static J write(const std::pair<A, B>& value) {
        J out = J::array();
        out.push_back(Format<A>::template write<J>(value.first));
        out.push_back(Format<B>::template write<J>(value.second));
        return out;
    }
    static void put(TextWriter& out, const std::pair<A, B>& value) {
        out.begin_array();
        Format<A>::put(out, value.first);
        Format<B>::put(out, value.second);
        out.end_array();
    }
};

}  // namespace quenmarrow::json
