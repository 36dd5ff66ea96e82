// Writers on nlohmann's serializer: quotation mark, reverse solidus and control
// characters escaped (short forms for \b \t \n \f \r, \u00XX otherwise), every
// other character raw; invalid UTF-8 replaced instead of thrown. The serializer
// recurses, so every value's depth is checked without recursion first.
#include "json/write.h"

#include <cstdio>
#include <cstdlib>

#include "json/depth.h"

namespace quenmarrow::json {

namespace {

// A record adds a few levels of its own around generic members of at most
// kMaxDepth; anything past this bound did not come from a record.
constexpr std::size_t kRecordDepth = 2 * kMaxDepth;

template <class J>
std::string dump(const J& value, int indent) {
    std::string text = value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
    if (indent >= 0) text += '\n';
    return text;
}

template <class J>
Read<std::string> checked(const J& value, int indent) {
    if (!nests_within(value, kMaxDepth)) return std::unexpected(Error(recursion_limit_exceeded()));
    return dump(value, indent);
}

template <class J>
std::string record(const J& value, int indent) {
    if (!nests_within(value, kRecordDepth)) stop_on_unwritable_depth();
    return dump(value, indent);
}

}  // namespace

Read<std::string> write_compact(const Value& value) { return checked(value, -1); }
Read<std::string> write_compact(const OrderedValue& value) { return checked(value, -1); }
Read<std::string> write_pretty(const Value& value) { return checked(value, 2); }
Read<std::string> write_pretty(const OrderedValue& value) { return checked(value, 2); }

std::string write_record_compact(const Value& value) { return record(value, -1); }
std::string write_record_compact(const OrderedValue& value) { return record(value, -1); }
std::string write_record_pretty(const OrderedValue& value) { return record(value, 2); }

void stop_on_unwritable_depth() {
    std::fputs("quenmarrow: refusing to write a JSON value nested deeper than the supported depth\n", stderr);
    std::abort();
}

}  // namespace quenmarrow::json
