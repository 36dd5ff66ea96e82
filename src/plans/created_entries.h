// Entries the program made inside a transaction folder, recorded in the
// database so that retiring removes exactly them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::plans {

class JournalDatabase;

struct CreatedMark {
    std::string identity{};  // identity token
    bool is_dir = false;
};
// Relative path ("/"-separated) -> what was made there.
using CreatedMap = std::map<std::string, CreatedMark>;

// Non-empty, ordinary components only, valid UTF-8.
bool plain_relative(std::string_view text);
// Records the plain entries for the plan named by the folder, in the database
// of the library three levels up; an empty map does nothing.
Result<void> note_created(const std::filesystem::path& transaction_folder, const CreatedMap& entries,
                          JournalDatabase* shared = nullptr);
// One entry just made at `path`; nothing without a token or outside a transaction folder.
Result<void> note_created_path(const std::filesystem::path& path, const std::optional<std::string>& identity,
                               bool is_dir, JournalDatabase* shared = nullptr);

}  // namespace quenmarrow::plans
