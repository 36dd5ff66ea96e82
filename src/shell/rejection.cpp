// A failed body's error through command_error into the page's error value.
#include "shell/rejection.h"

#include "models/domain_error_dto.h"

namespace quenmarrow::shell {

nlohmann::json domain_error_value(const CoreError& error) {
    return models::domain_error_value(command_error(error));
}

Rejection Rejection::domain_error(const DomainErrorDto& dto) { return Rejection(models::domain_error_value(dto)); }

Rejection::Rejection(const CoreError& error) : value_(domain_error_value(error)) {}

}  // namespace quenmarrow::shell
