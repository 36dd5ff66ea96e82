// The reviewed state a user's decision on a review is bound to: the review and
// its one-time token, the state shown, and the hashes seen. A decision whose
// token or state no longer holds is refused with one answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/library_database.h"
#include "error/core_error.h"
#include "models/change_plan.h"
#include "models/reviews.h"
#include "service/decision_records.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

inline constexpr std::string_view kReviewedCopyChanged =
    "This copy changed after you reviewed it. Review the new differences, then choose again.";

}  // namespace quenmarrow::service
