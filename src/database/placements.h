// Placements: the copies and links of library skills in agent and project
// folders, one row per path. The id recorded for a path never changes, and
// every query also reads a legacy table without `project_id` (as no project).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "models/library_state.h"

namespace quenmarrow::database {

// The column list put after SELECT: with `project_id`, or NULL in its place.
Result<std::string> placement_columns(const Connection& connection);
Result<models::Placement> placement_from_row(const Statement& row);

// In no fixed order.
Result<std::vector<models::Placement>> all_placements(const LibraryDatabase& db);
// By agent id, then path.
Result<std::vector<models::Placement>> list_placements(const LibraryDatabase& db, std::string_view skill_id);
Result<std::optional<models::Placement>> placement_at_path(const LibraryDatabase& db, std::string_view path);
Result<void> upsert_placement(LibraryDatabase& db, const models::Placement& placement, std::string_view time);
Result<void> update_placement_observation(LibraryDatabase& db, std::string_view placement_id,
                                          models::PlacementStatus status,
                                          const std::optional<std::string>& observed_hash, std::string_view time);

}  // namespace quenmarrow::database
