// Adapter over json::record for records whose positional (array) form lets
// defaulted values stand between required ones: a short array reports the
// position of the first value it cannot do without, which is past the array's
// end when defaulted values were skipped. Belongs with the record forms.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace quenmarrow::models {

template <class Inner>
struct PositionalRecord {
    Inner inner;

    std::string expected() const { return inner.expected(); }

    auto read(const json::Buffered& node) const -> decltype(inner.read(node)) {
        if (node.is_array()) {
            if (auto needed = first_needed_from(node.items.size()))
                return std::unexpected(node.error(json::invalid_length(
                    *needed, inner.expected() + " with " + std::to_string(Inner::count) + " elements")));
        }
        return inner.read(node);
    }
    auto read_members(const json::Buffered& owner, std::optional<std::string_view> skip) const {
        return inner.read_members(owner, skip);
    }
    template <class J, class R>
    void write_into(J& object, const R& record) const {
        inner.write_into(object, record);
    }
    template <class J, class R>
    J write(const R& record) const {
        return inner.template write<J>(record);
    }

private:
    // The first field at or after `length` that may not be cut off.
    std::optional<std::size_t> first_needed_from(std::size_t length) const {
        std::optional<std::size_t> needed;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... each) {
                ((index >= length && !needed && !each.may_be_missing_from_array() ? void(needed = index)
                                                                                  : void(),
                  ++index),
                 ...);
            },
            inner.fields);
        return needed;
    }
};

template <class Inner>
constexpr PositionalRecord<Inner> positional_record(Inner inner) {
    return {inner};
}

}  // namespace quenmarrow::models
