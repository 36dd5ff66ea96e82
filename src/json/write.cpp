// Writers on nlohmann's serializer: quotation mark, reverse solidus and control
// characters escaped (short forms for \b \t \n \f \r, \u00XX otherwise), every
// other character raw; invalid UTF-8 replaced instead of thrown.
#include "json/write.h"

namespace quenmarrow::json {

namespace {

template <class J>
std::string dump(const J& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string write_compact(const Value& value) { return dump(value, -1); }
std::string write_compact(const OrderedValue& value) { return dump(value, -1); }
std::string write_pretty(const Value& value) { return dump(value, 2) + "\n"; }
std::string write_pretty(const OrderedValue& value) { return dump(value, 2) + "\n"; }

}  // namespace quenmarrow::json
