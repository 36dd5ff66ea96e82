// DomainErrorDto, the object a failed command is rejected with, and
// command_error, which chooses it from an error's display text by an ordered
// phrase table. Nothing of the internal text is ever copied into the object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow {

struct DomainErrorDto {
    std::string code;  // "AUTH", "VALIDATION", "NETWORK", "FILESYSTEM", "CONFLICT", "PERMISSION",
                       // "UPDATE_UNAVAILABLE", "LIBRARY_UNAVAILABLE", "PLAN_STALE", "NOT_FOUND", "INTERNAL"
    std::string message;
    std::optional<std::string> field;
    bool recoverable = true;

    bool operator==(const DomainErrorDto&) const = default;
};

// Pure and total: empty or unmatched text gives INTERNAL.
DomainErrorDto command_error(std::string_view display_text);
inline DomainErrorDto command_error(const CoreError& error) { return command_error(error.message()); }

}  // namespace quenmarrow
