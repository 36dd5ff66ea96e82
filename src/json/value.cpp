// Conversions between the buffered and the generic value; the buffered form
// holds every integer >= 0 as unsigned, whatever kind nlohmann held it as.
#include "json/value.h"

#include "json/depth.h"

namespace quenmarrow::json {

// Only parsing can fail here; its error is passed on unchanged, and the conversion that follows
// has no error of its own.
Read<Value> parse_value(std::string_view text) {
    auto node = parse_buffered(text);
    if (!node) return std::unexpected(std::move(node).error());
    return to_value(*node);
}

// Calls itself once per level of nesting and checks no depth, so a hand-built node must be of
// bounded depth before it comes here. Positions are dropped.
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
            // Assigning through operator[] lets a later member overwrite an earlier one with the
            // same key: {"a":1,"a":2} gives a single "a" holding 2.
            for (const auto& member : node.members) out[member.key] = to_value(member.value);
            return out;
        }
    }
    // Reached only if `kind` holds a value that no case names.
    return nullptr;
}

namespace {

// Recursion is bounded: the caller checked the depth.
Buffered copy_of(const Value& value) {
    Buffered node;
    switch (value.type()) {
        case Value::value_t::boolean: return Buffered::of_bool(value.get<bool>());
        case Value::value_t::number_integer: return Buffered::of_integer(value.get<std::int64_t>());
        case Value::value_t::number_unsigned: return Buffered::of_unsigned(value.get<std::uint64_t>());
        case Value::value_t::number_float: return Buffered::of_float(value.get<double>());
        case Value::value_t::string: return Buffered::of_string(value.get<std::string>());
        case Value::value_t::array:
            node.kind = Buffered::Kind::array;
            // Reserved up front, so that growth does not move subtrees already copied.
            node.items.reserve(value.size());
            for (const auto& item : value) node.items.push_back(copy_of(item));
            return node;
        case Value::value_t::object:
            node.kind = Buffered::Kind::object;
            node.members.reserve(value.size());
            // The empty optional stands for the key's end position, which a value not read from
            // text does not have. Members arrive in the ascending key order of Value, not in the
            // order they were inserted.
            for (const auto& [key, item] : value.items()) node.members.push_back({key, std::nullopt, copy_of(item)});
            return node;
        default:  // null, discarded and binary values read as null
            return node;
    }
}

}  // namespace

Read<Buffered> to_buffered(const Value& value) {
    // This must come before copy_of(), which recurses without a check of its own: a value nested
    // too deeply is turned into an error here instead of exhausting the stack there.
    if (!nests_within(value, kMaxDepth)) return std::unexpected(Error(recursion_limit_exceeded()));
    return copy_of(value);
}

}  // namespace quenmarrow::json
