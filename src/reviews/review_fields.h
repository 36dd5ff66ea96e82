// Single keys of a review's stored details, which may hold any JSON value:
// a key that is absent or of another type reads as none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quenmarrow::reviews {

inline std::optional<std::string> text_field(const json::Value& details, std::string_view key) {
    if (!details.is_object()) return std::nullopt;
    const auto found = details.find(key);
    if (found == details.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace quenmarrow::reviews
