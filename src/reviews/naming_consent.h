// The bindings that add the reviewed state to a plan, and the consent check that
// a decision on a review saw the declared-name change its content makes.
#pragma once

#include <filesystem>
#include <string_view>

#include "database/library_database.h"
#include "error/core_error.h"
#include "models/change_plan.h"

namespace quenmarrow::reviews {

inline constexpr std::string_view kReviewChanged =
    "This copy changed after you reviewed it. Review the new differences, then choose again.";
inline constexpr std::string_view kCloudNameConsent =
    "The cloud version declares a different skill name. Review the name change, then choose again.";
inline constexpr std::string_view kLocalNameConsent =
    "This version declares a different skill name. Review the name change, then choose again.";

// The binding of a cloud import or update: the candidate revision from the source, no review.
models::ConfirmReviewedUpdate plain_binding(std::string_view skill_id,
                                            const models::CloudImportSource& source,
                                            std::string_view candidate_hash,
                                            const models::LocalUpdateState& reviewed);
// The binding of an import over an existing skill, with the name change from the
// reviewed installed revision to the staged folder.
models::ConfirmReviewedUpdate import_binding(const std::filesystem::path& library_root,
                                             std::string_view skill_id, std::string_view candidate_hash,
                                             const std::filesystem::path& staged_folder,
                                             const models::LocalUpdateState& reviewed);

// Accepts when the candidate changes no name, or when the review shows that very
// change under the presented token; otherwise the review is refreshed to show it
// and `refusal` is returned.
Result<void> check_review_naming(const std::filesystem::path& library_root,
                                 database::LibraryDatabase& database, std::string_view review_id,
                                 std::string_view presented_token, std::string_view installed_hash,
                                 const std::filesystem::path& candidate_folder, std::string_view refusal);

// check_review_naming with a bound decision's review id and token and the cloud refusal.
template <class Decision>
Result<void> check_naming_consent(const std::filesystem::path& library_root,
                                  database::LibraryDatabase& database, const Decision& decision,
                                  std::string_view installed_hash,
                                  const std::filesystem::path& candidate_folder) {
    return check_review_naming(library_root, database, decision.review_id, decision.review_token,
                               installed_hash, candidate_folder, kCloudNameConsent);
}

}  // namespace quenmarrow::reviews
