// Rejection: what a command call is rejected with. Either a plain text (the call
// never reached a command body) or a DomainErrorDto (the body failed), each held
// as the JSON text the page receives. A CoreError becomes its DomainErrorDto
// through command_error.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "error/command_error.h"

namespace quenmarrow::shell {

// A JSON value as the text that goes to the page: a record written by its own
// writer (keys in declaration order), or any generic value.
class JsonText {
public:
    // A generic value; bytes that are not UTF-8 are written as U+FFFD.
    JsonText(const nlohmann::json& value);  // NOLINT(google-explicit-constructor): literal answers in bodies
    // Text that already is JSON, taken as it is.
    static JsonText verbatim(std::string text) { return JsonText(std::move(text), 0); }

    const std::string& text() const& { return text_; }
    std::string take() && { return std::move(text_); }

private:
    JsonText(std::string text, int) : text_(std::move(text)) {}
    std::string text_;
};

class Rejection {
public:
    static Rejection plain(std::string text);
    // A body's own DomainErrorDto, sent unchanged ("field" left out when absent).
    static Rejection domain_error(const DomainErrorDto& dto);
    // The usual road for a failed body: the error's text through command_error.
    Rejection(
        const CoreError& error);  // NOLINT(google-explicit-constructor): lets QM_TRY turn CoreError results

    bool is_plain() const { return plain_; }
    // The JSON text: a string, or the DomainErrorDto in its declared key order.
    const std::string& text() const { return text_; }
    // The same, parsed.
    nlohmann::json value() const { return nlohmann::json::parse(text_); }

private:
    Rejection(std::string text, bool plain) : text_(std::move(text)), plain_(plain) {}
    std::string text_;
    bool plain_;
};

// The DomainErrorDto value that command_error makes of an error's text.
nlohmann::json domain_error_value(const CoreError& error);

}  // namespace quenmarrow::shell
