// Cancelling a prepared plan and discarding what its operations staged. The
// cancellation itself is QuenmarrowService::cancel_plan_locked (the caller holds
// the library coordination).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "models/change_plan.h"

namespace quenmarrow::plans {

inline constexpr std::string_view kPlanNotFound = "Change plan not found";
inline constexpr std::string_view kOnlyPreparedCancels = "Only a prepared change plan can be cancelled";
inline constexpr std::string_view kInvalidStagedContent = "Invalid staged content path";
inline constexpr std::string_view kInvalidStagingClean = "Refusing to clean an invalid staging path";

// The skill ids of the commit_import operations with a provisional identity, in operation order.
std::vector<std::string> provisional_import_identities(const std::vector<models::PlanOperation>& operations);

// Discards the staging area of every commit_import and commit_external_change, in order.
Result<void> cleanup_plan_staging(const std::filesystem::path& library_root,
                                  const std::vector<models::PlanOperation>& operations);

}  // namespace quenmarrow::plans
