// Which journal a folder is, and the database copy of its records: a
// transaction folder (also moved aside) is owned by its plan, "Staging/Pending"
// by "pending".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "models/swap_record.h"

namespace quenmarrow::plans {

class JournalDatabase;

struct JournalOwner {
    std::filesystem::path library_root{};
    std::string owner{};
};
std::optional<JournalOwner> journal_owner(const std::filesystem::path& folder);

// Upserts the record's row; the mirror identity is kept unless one is given.
Result<void> put_swap_record(const std::filesystem::path& journal_folder, std::string_view record_id,
                             const models::SwapRecord& record,
                             const std::optional<std::string>& file_identity,
                             JournalDatabase* shared = nullptr);

}  // namespace quenmarrow::plans
