// Argument readers and the exact texts of their rejections.
#include "shell/command_args.h"

#include <fmt/format.h>

#include "json/error.h"
#include "json/value.h"

namespace quenmarrow::shell {

namespace {

// The found value as the JSON layer's messages describe it.
std::string describe(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    // Scalars are described together with their value where it matters to the reader, while arrays
    // and objects are named by kind alone, whatever their size.
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // In parsed text the library stores negative integers as signed and the others as
        // unsigned, so -1 is described here and 5 by the next case.
        case Type::number_integer: return json::describe_integer(value.get<std::int64_t>());
        case Type::number_unsigned: return json::describe_unsigned(value.get<std::uint64_t>());
        case Type::number_float: return json::describe_float(value.get<double>());
        case Type::string: return json::describe_string(value.get_ref<const std::string&>());
        case Type::array: return "sequence";
        case Type::object: return "map";
        // Left for the library's binary and discarded kinds, which have no JSON text form.
        default: return "value";
    }
}

}  // namespace

std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected) {
    return json::invalid_type(describe(found), expected);
}

Rejection CommandArgs::invalid(std::string_view key, std::string_view reason) const {
    return Rejection::plain(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// Key and command appear twice, in the inner reason and in the prefix `invalid` adds: command c
// without k gives "invalid args `k` for command `c`: command c missing required key k".
Rejection CommandArgs::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

// Arguments that are not an object count as lacking the key. A key holding null is found, so the
// typed readers report a wrong type, not a missing key. The pointer leads into `args_` and is good
// only while that value lives unchanged.
ArgResult<const nlohmann::json*> CommandArgs::required(std::string_view key) const {
    if (args_.is_object()) {
        auto found = args_.find(key);
        if (found != args_.end()) return &*found;
    }
    return std::unexpected(missing(key));
}

ArgResult<json::Buffered> CommandArgs::record_value(std::string_view key) const {
    if (!members_) {
        auto value = QM_TRY(required(key));
        auto node = json::to_buffered(*value);
        if (!node) return std::unexpected(invalid(key, node.error().message()));
        return std::move(*node);
    }
    // Searching from the back lets the last repeat win: members a=1, b=2, a=3 give 3 for a.
    // `args_` is not consulted on this path.
    for (auto member = members_->rbegin(); member != members_->rend(); ++member)
        if (member->key == key) return member->value;
    return std::unexpected(missing(key));
}

ArgResult<std::string> CommandArgs::string(std::string_view key) const {
    auto value = QM_TRY(required(key));
    if (!value->is_string()) return std::unexpected(invalid(key, invalid_type_reason(*value, "a string")));
    return value->get<std::string>();
}

// Does not go through `required`, since absence is no failure here. An empty string is still a
// present value, unlike null.
ArgResult<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    if (!args_.is_object()) return std::optional<std::string>();
    auto found = args_.find(key);
    if (found == args_.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return std::unexpected(invalid(key, invalid_type_reason(*found, "a string")));
    return std::optional<std::string>(found->get<std::string>());
}

// Nothing is converted: 0, 1 and the string "true" are all rejected.
ArgResult<bool> CommandArgs::boolean(std::string_view key) const {
    auto value = QM_TRY(required(key));
    if (!value->is_boolean()) return std::unexpected(invalid(key, invalid_type_reason(*value, "a boolean")));
    return value->get<bool>();
}

// All or nothing: the first item that is not a string rejects the whole argument, and the reason
// describes that item, so ["a", 5] fails on 5. An empty array gives an empty list.
ArgResult<std::vector<std::string>> CommandArgs::string_list(std::string_view key) const {
    auto value = QM_TRY(required(key));
    if (!value->is_array()) return std::unexpected(invalid(key, invalid_type_reason(*value, "a sequence")));
    std::vector<std::string> items;
    items.reserve(value->size());
    for (const auto& item : *value) {
        if (!item.is_string()) return std::unexpected(invalid(key, invalid_type_reason(item, "a string")));
        items.push_back(item.get<std::string>());
    }
    return items;
}

}  // namespace quenmarrow::shell
