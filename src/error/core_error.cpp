// Conversions into CoreError. System descriptions are the English ones so the
// phrase table of command_error matches whatever locale the toolkit switched to.
#include "error/core_error.h"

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

CoreError CoreError::from_sqlite(int extended_code, std::string_view text) {
    if (text == "not an error") return CoreError(fmt::format("SQLite error {}", extended_code));
    return CoreError(std::string(text));
}

std::string CoreError::debug() const {
    std::string out = "CoreError(\"";
    for (unsigned char c : message_) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    out += "\")";
    return out;
}

}  // namespace quenmarrow
