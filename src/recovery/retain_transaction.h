// Setting a transaction folder aside for the user: moved to a ".retained-"
// name inside "Transactions", its "refused:" reviews owed before it moves,
// and everything in it refused for the rest of the run.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "error/core_error.h"

namespace quenmarrow::recovery {

inline constexpr std::string_view kTransactionDisappeared =
    "Recovery transaction disappeared before it could be retired";

Result<void> retain_transaction(const std::filesystem::path& library_root,
                                const std::filesystem::path& folder, std::string_view plan_id,
                                const std::vector<std::filesystem::path>& refused);

}  // namespace quenmarrow::recovery
