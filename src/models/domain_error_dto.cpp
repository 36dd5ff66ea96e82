// The JSON forms of DomainErrorDto, both from its one record description.
#include "models/domain_error_dto.h"

namespace quenmarrow::models {

std::string domain_error_text(const DomainErrorDto& error) { return json::write_text(error); }

json::Value domain_error_value(const DomainErrorDto& error) { return json::to_value(error); }

}  // namespace quenmarrow::models
