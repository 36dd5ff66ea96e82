// The three text forms of JSON: compact (for records in declaration order or
// values in sorted order) and indented by two spaces with a final line feed.
// Writing never fails: bytes that are not valid UTF-8 are written as U+FFFD.
#pragma once

#include <string>

#include "json/value.h"

namespace quenmarrow::json {

std::string write_compact(const Value& value);
std::string write_compact(const OrderedValue& value);
std::string write_pretty(const Value& value);
std::string write_pretty(const OrderedValue& value);

}  // namespace quenmarrow::json
