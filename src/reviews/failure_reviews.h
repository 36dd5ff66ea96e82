// The update_failed reviews: one per skill of a change that failed, was
// interrupted, or could not be put back completely.
#pragma once

#include <filesystem>
#include <string_view>

#include "database/library_database.h"
#include "error/core_error.h"
#include "models/change_plan.h"
#include "plans/rollback_result.h"

namespace quenmarrow::reviews {

inline constexpr std::string_view kInterruptedMessage =
    "Quenmarrow stopped before the change finished and restored the previous state.";

Result<void> open_update_failed_reviews(const std::filesystem::path& root,
                                        database::LibraryDatabase& database, const models::ChangePlan& plan,
                                        std::string_view reason, std::string_view message,
                                        const plans::RollbackResult& rollback);
// Never fails its caller: a review that cannot be opened is printed.
void report_failed_change(const std::filesystem::path& root, database::LibraryDatabase& database,
                          const models::ChangePlan& plan, const CoreError& error,
                          const plans::RollbackResult& rollback);
void report_interrupted_change(const std::filesystem::path& root, database::LibraryDatabase& database,
                               const models::ChangePlan& plan, const plans::RollbackResult& rollback);

}  // namespace quenmarrow::reviews
