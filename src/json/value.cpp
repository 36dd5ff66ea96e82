// Conversions between the buffered and the generic value. Integers >= 0 are
// always unsigned in the buffered form, whatever kind nlohmann held them as.
#include "json/value.h"

namespace quenmarrow::json {

Read<Value> parse_value(std::string_view text) {
    auto node = parse_buffered(text);
    if (!node) return std::unexpected(std::move(node).error());
    return to_value(*node);
}

Value to_value(const Buffered& node) {
    switch (node.kind) {
        case Buffered::Kind::null: return nullptr;
        case Buffered::Kind::boolean: return node.boolean;
        case Buffered::Kind::integer: return node.integer;
        case Buffered::Kind::unsigned_integer: return node.unsigned_integer;
        case Buffered::Kind::floating: return node.floating;
        case Buffered::Kind::string: return node.text;
        case Buffered::Kind::array: {
            Value out = Value::array();
            for (const auto& item : node.items) out.push_back(to_value(item));
            return out;
        }
        case Buffered::Kind::object: {
            Value out = Value::object();
            for (const auto& member : node.members) out[member.key] = to_value(member.value);
            return out;
        }
    }
    return nullptr;
}

Buffered to_buffered(const Value& value) {
    Buffered node;
    switch (value.type()) {
        case Value::value_t::boolean:
            node.kind = Buffered::Kind::boolean;
            node.boolean = value.get<bool>();
            break;
        case Value::value_t::number_integer: {
            auto number = value.get<std::int64_t>();
            if (number >= 0) {
                node.kind = Buffered::Kind::unsigned_integer;
                node.unsigned_integer = static_cast<std::uint64_t>(number);
            } else {
                node.kind = Buffered::Kind::integer;
                node.integer = number;
            }
            break;
        }
        case Value::value_t::number_unsigned:
            node.kind = Buffered::Kind::unsigned_integer;
            node.unsigned_integer = value.get<std::uint64_t>();
            break;
        case Value::value_t::number_float:
            node.kind = Buffered::Kind::floating;
            node.floating = value.get<double>();
            break;
        case Value::value_t::string:
            node.kind = Buffered::Kind::string;
            node.text = value.get_ref<const std::string&>();
            break;
        case Value::value_t::array:
            node.kind = Buffered::Kind::array;
            node.items.reserve(value.size());
            for (const auto& item : value) node.items.push_back(to_buffered(item));
            break;
        case Value::value_t::object:
            node.kind = Buffered::Kind::object;
            node.members.reserve(value.size());
            for (const auto& [key, item] : value.items()) node.members.push_back({key, std::nullopt, to_buffered(item)});
            break;
        default:  // null, discarded and binary values read as null
            break;
    }
    return node;
}

}  // namespace quenmarrow::json
