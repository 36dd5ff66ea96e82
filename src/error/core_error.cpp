// Conversions into CoreError. System descriptions are the English ones so the
// phrase table of command_error matches whatever locale the toolkit switched to.
#include "error/core_error.h"

#include "error/debug_text.h"

#include <cstring>
#include <fmt/format.h>

namespace quenmarrow {

std::string os_error_description(int error_number) {
    const char* text = ::strerrordesc_np(error_number);
    if (text == nullptr) return fmt::format("Unknown error {}", error_number);
    return text;
}

CoreError CoreError::from_os(int error_number) {
    CoreError error(fmt::format("{} (os error {})", os_error_description(error_number), error_number));
    error.os_error_ = error_number;
    return error;
}

CoreError CoreError::from_os(int error_number, std::string_view prefix) {
    CoreError error(std::string(prefix) + from_os(error_number).message());
    error.os_error_ = error_number;
    return error;
}

CoreError CoreError::from_sqlite(int extended_code, std::string_view text) {
    if (text == "not an error") return CoreError(fmt::format("SQLite error {}", extended_code));
    return CoreError(std::string(text));
}

std::string CoreError::debug() const { return "CoreError(" + quoted_debug_text(message_) + ")"; }

}  // namespace quenmarrow
