// Rejection: what a command call is rejected with. Either a plain text (the call
// never reached a command body) or a DomainErrorDto value (the body failed). A
// CoreError becomes its DomainErrorDto through command_error.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "error/command_error.h"

namespace quenmarrow::shell {

class Rejection {
public:
    static Rejection plain(std::string text) { return Rejection(nlohmann::json(std::move(text))); }
    // A body's own DomainErrorDto, sent unchanged ("field" left out when absent).
    static Rejection domain_error(const DomainErrorDto& dto);
    // The usual road for a failed body: the error's text through command_error.
    Rejection(const CoreError& error);  // NOLINT(google-explicit-constructor): lets QM_TRY turn CoreError results

    bool is_plain() const { return value_.is_string(); }
    const nlohmann::json& value() const { return value_; }

private:
    explicit Rejection(nlohmann::json value) : value_(std::move(value)) {}
    nlohmann::json value_;
};

// The DomainErrorDto value that command_error makes of an error's text.
nlohmann::json domain_error_value(const CoreError& error);

}  // namespace quenmarrow::shell
