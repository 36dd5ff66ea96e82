// Discarding an entry the system wrote, or keeping it in quarantine when it
// cannot prove the entry is its own unchanged work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::recovery {

// The artifact id when the entry was kept in quarantine, none when it was deleted.
Result<std::optional<std::string>> discard_or_preserve(
    const std::filesystem::path& library_root, const std::filesystem::path& path,
    const std::optional<std::string>& expected_identity, const std::optional<std::string>& expected_hash,
    const std::filesystem::path& original_path, std::string_view reason,
    const std::optional<std::filesystem::path>& transaction_folder);

}  // namespace quenmarrow::recovery
