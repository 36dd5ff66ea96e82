// Folder names of placed copies. `slugify` makes a lower-case ASCII name of at
// most 81 bytes from any text; `is_safe_folder_name` is the test that every name
// taken from outside data (a cloud slug) passes before it names a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"

namespace quenmarrow::database {

std::string slugify(std::string_view text);
bool is_safe_folder_name(std::string_view name);

// The link's slug when it is a safe folder name.
Result<std::optional<std::string>> cloud_slug(const LibraryDatabase& db, std::string_view skill_id);
// The cloud slug, else the display name's (or title's) slug, else the skill id.
Result<std::string> placement_folder_name(const LibraryDatabase& db, std::string_view skill_id);
// Every name a copy of the skill may already have, adjacent repeats dropped.
std::vector<std::string> placement_folder_names(const LibraryDatabase& db, std::string_view skill_id);

}  // namespace quenmarrow::database
