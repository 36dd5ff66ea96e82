// The three text forms of JSON: compact (for records in declaration order or
// values in sorted order) and indented by two spaces with a final line feed.
// Bytes that are not valid UTF-8 are written as U+FFFD. A generic value nested
// deeper than kMaxDepth is refused with the reader's "recursion limit exceeded".
#pragma once

#include <string>

#include "json/value.h"

namespace quenmarrow::json {

Read<std::string> write_compact(const Value& value);
Read<std::string> write_compact(const OrderedValue& value);
Read<std::string> write_pretty(const Value& value);
Read<std::string> write_pretty(const OrderedValue& value);

// Values whose shape the code fixes (records, hand-built rows): these cannot
// fail. Their generic members are checked as they are copied in (Format<Value>);
// a value nested beyond any record's reach is a fault of the code that built
// it and stops the process with a message instead of overflowing the stack.
std::string write_record_compact(const Value& value);
std::string write_record_compact(const OrderedValue& value);
std::string write_record_pretty(const OrderedValue& value);

// Stops the process: a generic value too deep to write was put into a record.
[[noreturn]] void stop_on_unwritable_depth();

}  // namespace quenmarrow::json
