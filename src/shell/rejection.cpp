// A failed body's error through command_error into the page's error text.
#include "shell/rejection.h"

#include "models/domain_error_dto.h"

namespace quenmarrow::shell {

// Compact output with non-ASCII characters kept. The replace handler matters because the default
// one throws on invalid UTF-8.
JsonText::JsonText(const nlohmann::json& value)
    : text_(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}

nlohmann::json domain_error_value(const CoreError& error) {
    return models::domain_error_value(command_error(error));
}

Rejection Rejection::plain(std::string text) {
    // Dumping the text as a JSON string adds the quotes and escapes, so value() can parse it back:
    // no "db" is held as "no \"db\"".
    return Rejection(JsonText(nlohmann::json(std::move(text))).take(), true);
}

Rejection Rejection::domain_error(const DomainErrorDto& dto) {
    return Rejection(models::domain_error_text(dto), false);
}

Rejection::Rejection(const CoreError& error)
    : Rejection(models::domain_error_text(command_error(error)), false) {}

}  // namespace quenmarrow::shell
