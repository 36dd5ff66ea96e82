// Pure derivations over a plan's operations: the pin outcome of a reviewed
// update (decided by the first matching import or restore of the reviewed
// content) and the declared-name change put on a reviewed-update operation.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "models/change_plan.h"

namespace quenmarrow::models {

std::optional<PinOutcome> pin_outcome_for(std::span<const PlanOperation> operations,
                                          std::string_view skill_id, std::string_view content_hash,
                                          const std::optional<std::string>& pinned_revision_id);

// Replaces the outcome of every confirm_reviewed_update by the derived one
// (absent when nothing decides).
void state_pin_outcomes(std::vector<PlanOperation>& operations);

PlanOperation with_declared_name(PlanOperation operation, std::optional<DeclaredNameChange> declared_name);

}  // namespace quenmarrow::models
