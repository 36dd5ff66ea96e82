// Typed readers of one call's argument object. Each reads its key once; a missing
// key or a value of the wrong type becomes the plain-text rejection
// "invalid args `{key}` for command `{name}`: {reason}". Keys nobody asks for are ignored.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/rejection.h"

namespace quenmarrow::shell {

template <class T>
using ArgResult = std::expected<T, Rejection>;

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    ArgResult<std::string> string(std::string_view key) const;
    // null and an absent key both mean none.
    ArgResult<std::optional<std::string>> optional_string(std::string_view key) const;
    ArgResult<bool> boolean(std::string_view key) const;
    ArgResult<std::vector<std::string>> string_list(std::string_view key) const;

    // A record argument: `decode` answers the value or the reason text.
    template <class Decode>
    auto record(std::string_view key, Decode decode) const
        -> ArgResult<typename std::invoke_result_t<Decode, const nlohmann::json&>::value_type> {
        auto value = QM_TRY(required(key));
        auto decoded = decode(*value);
        if (!decoded) return std::unexpected(invalid(key, decoded.error()));
        return std::move(*decoded);
    }

    Rejection invalid(std::string_view key, std::string_view reason) const;
    std::string_view command() const { return command_; }

private:
    ArgResult<const nlohmann::json*> required(std::string_view key) const;

    std::string_view command_;
    const nlohmann::json& args_;
};

// "invalid type: {found}, expected {expected}"
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);

}  // namespace quenmarrow::shell
