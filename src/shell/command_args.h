// Typed readers of one call's argument object. Each reads its key once; a missing
// key or a value of the wrong type becomes the plain-text rejection
// "invalid args `{key}` for command `{name}`: {reason}". Keys nobody asks for are ignored.
// A repeated key keeps its last value; a record argument is read from the
// argument text's members when the call has them (see CommandCall).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/buffered.h"
#include "shell/rejection.h"

namespace quenmarrow::shell {

template <class T>
using ArgResult = std::expected<T, Rejection>;

class CommandArgs {
public:
    using Members = std::vector<json::Buffered::Member>;
    CommandArgs(std::string_view command, const nlohmann::json& args, const Members* members = nullptr)
        : command_(command), args_(args), members_(members) {}

    ArgResult<std::string> string(std::string_view key) const;
    // null and an absent key both mean none.
    ArgResult<std::optional<std::string>> optional_string(std::string_view key) const;
    ArgResult<bool> boolean(std::string_view key) const;
    ArgResult<std::vector<std::string>> string_list(std::string_view key) const;

    // A record argument: `decode` answers the value or the reason text.
    template <class Decode>
    auto record(std::string_view key, Decode decode) const
        -> ArgResult<typename std::invoke_result_t<Decode, const json::Buffered&>::value_type> {
        auto value = QM_TRY(record_value(key));
        auto decoded = decode(value);
        if (!decoded) return std::unexpected(invalid(key, decoded.error()));
        return std::move(*decoded);
    }

    Rejection invalid(std::string_view key, std::string_view reason) const;
    std::string_view command() const { return command_; }

private:
    Rejection missing(std::string_view key) const;
    ArgResult<const nlohmann::json*> required(std::string_view key) const;
    // The last member under `key`, or a copy of the value when the call has no members.
    ArgResult<json::Buffered> record_value(std::string_view key) const;

    std::string_view command_;
    const nlohmann::json& args_;
    const Members* members_;
};

// "invalid type: {found}, expected {expected}"
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);

}  // namespace quenmarrow::shell
