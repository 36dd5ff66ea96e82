// The generic JSON value (command arguments, review details): objects keep
// their keys in ascending byte order and a repeated key keeps its last value.
// Numbers compare as nlohmann does: the integer 1 equals the float 1.0.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "json/buffered.h"

namespace quenmarrow::json {

using Value = nlohmann::json;
// Objects in insertion order: how records are written in declaration order.
using OrderedValue = nlohmann::ordered_json;

// Exactly one JSON value; the same syntax errors and limits as parse_buffered.
Read<Value> parse_value(std::string_view text);

Value to_value(const Buffered& node);
// A buffered copy without positions, so readers see one shape of input; a
// value nested deeper than kMaxDepth is refused, whatever made it.
Read<Buffered> to_buffered(const Value& value);

}  // namespace quenmarrow::json
