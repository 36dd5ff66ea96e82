// Keeping an entry that a change displaced, through the swap journal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::recovery {

// True when the entry turned out to be someone else's and was left alone. Never fails.
bool retain_journaled_original(const std::filesystem::path& library_root, const std::filesystem::path& entry,
                               const std::filesystem::path& original_path, std::string_view reason,
                               const std::optional<std::string>& expected_hash,
                               const std::optional<std::string>& expected_identity,
                               const std::optional<std::filesystem::path>& transaction_folder);

}  // namespace quenmarrow::recovery
