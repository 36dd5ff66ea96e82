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
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

inline constexpr std::string_view kReviewedCopyChanged =
    "This copy changed after you reviewed it. Review the new differences, then choose again.";

struct ForcedPlacement {
    models::LocalUpdateState state;
    std::string review_id;
    std::string placement_id;  // empty for the library copy or an update review
    std::string review_token;
    // The edited copy's tree hash as reviewed.
    std::optional<std::string> expected_local_hash;
    // The revision the review compared against.
    std::optional<std::string> expected_cloud_hash;
    bool library_copy = false;

    // The bound review is open and still carries the bound token.
    Result<void> check_token(const database::LibraryDatabase& database) const;
    // check_token, then the expected cloud hash, when there is one, against `current_hash`.
    Result<void> check(const database::LibraryDatabase& database, std::string_view current_hash) const;
    // The confirm_reviewed_update operation that carries this decision into a plan.
    models::ConfirmReviewedUpdate binding(std::string_view skill_id, std::string_view candidate_hash,
                                          const std::optional<RevisionCandidate>& candidate) const;
};

}  // namespace quenmarrow::service
