// The stored form of a plan's operation list.
#include "models/change_plan.h"

namespace quenmarrow::models {

std::string_view operation_type(const PlanOperation& operation) {
    return json_form(json::Tag<PlanOperation>{}).variants[operation.index()];
}

std::string plan_operations_text(const std::vector<PlanOperation>& operations) {
    return json::write_text(operations);
}

Result<std::vector<PlanOperation>> read_plan_operations(std::string_view text) {
    return json::read_text<std::vector<PlanOperation>>(text);
}

}  // namespace quenmarrow::models
