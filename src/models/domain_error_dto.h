// The two JSON forms of DomainErrorDto: text with keys in declaration order
// (code, message, field, recoverable) and the generic value, whose keys sort as
// code, field, message, recoverable. "field" is left out when absent, never null.
#pragma once

#include <string>

#include "error/command_error.h"
#include "json/json.h"

namespace quenmarrow {

constexpr auto json_form(json::Tag<DomainErrorDto>) {
    return json::record("DomainErrorDto", json::field("code", &DomainErrorDto::code),
                        json::field("message", &DomainErrorDto::message), json::omitted("field", &DomainErrorDto::field),
                        json::field("recoverable", &DomainErrorDto::recoverable));
}

}  // namespace quenmarrow

namespace quenmarrow::models {

std::string domain_error_text(const DomainErrorDto& error);
json::Value domain_error_value(const DomainErrorDto& error);

}  // namespace quenmarrow::models
