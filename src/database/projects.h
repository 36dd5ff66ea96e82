// Registered project folders, one row per path, with the agents whose folders
// inside them receive skills. Deleting a project takes its placements with it
// in one transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "models/library_state.h"

namespace quenmarrow::database {

Result<models::Project> project_from_row(const Statement& row);
// By lower(name), then path.
Result<std::vector<models::Project>> list_projects(const LibraryDatabase& db);
Result<std::optional<models::Project>> project(const LibraryDatabase& db, std::string_view project_id);
// "This project folder was already added" for a registered path.
Result<void> insert_project(LibraryDatabase& db, const models::Project& project, std::string_view time);
Result<void> delete_project(LibraryDatabase& db, std::string_view project_id);
// "Project not found" for an unknown id.
Result<void> set_project_agents(LibraryDatabase& db, std::string_view project_id,
                                const std::vector<std::string>& agent_ids);

}  // namespace quenmarrow::database
