// Project folders: checks that need no service state. A project lives as a row
// of the library database and as a registration in the settings; both must name
// the same path before its agent folders are used.
#pragma once

#include <filesystem>
#include <map>
#include <string_view>

#include "database/library_database.h"
#include "error/core_error.h"
#include "models/settings.h"

namespace quenmarrow::service {

// The canonical project folder; it must not be, contain or lie inside the library.
Result<std::filesystem::path> validate_project_folder(const std::filesystem::path& library_root,
                                                      const std::filesystem::path& folder);
// The verified folder of the agent inside the project (it may not exist yet).
Result<std::filesystem::path> project_agent_directory(
    const std::filesystem::path& library_root,
    const std::map<std::string, models::ProjectFolderAccess>& project_folders,
    const database::LibraryDatabase& db, std::string_view project_id, std::string_view agent_id);

}  // namespace quenmarrow::service
