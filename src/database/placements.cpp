// Placement rows. The column list is chosen per call from the table's columns;
// it is the only SQL text assembled here and holds built-in names only.
#include "database/placements.h"

#include "json/forms.h"

namespace quenmarrow::database {

// Both variants list nine columns in the order placement_from_row reads by index. The NULL literal
// fills index 8, so rows from a table without project_id need no separate reader.
Result<std::string> placement_columns(const Connection& connection) {
    Statement pragma = QM_TRY(connection.prepare("PRAGMA table_info(placements)"));
    bool has_project = false;
    // table_info yields one row per column with the column's name at index 1. If no row is named
    // project_id, the NULL variant is chosen.
    while (QM_TRY(pragma.step()))
        if (pragma.any_text(1) == "project_id") has_project = true;
    return std::string(has_project ? "id,skill_id,agent_id,scope,path,mode,status,observed_hash,project_id"
                                   : "id,skill_id,agent_id,scope,path,mode,status,observed_hash,NULL");
}

// Reads by position, so a row must come from a SELECT that uses placement_columns. Adding or
// moving a column means changing both lists there and the indexes here together.
Result<models::Placement> placement_from_row(const Statement& row) {
    models::Placement placement;
    placement.id = QM_TRY(row.text(0));
    placement.skill_id = QM_TRY(row.text(1));
    placement.agent_id = QM_TRY(row.text(2));
    placement.scope = QM_TRY(row.text(3));
    placement.path = QM_TRY(row.text(4));
    placement.mode = models::placement_mode_from_stored(QM_TRY(row.text(5)));
    placement.status = models::placement_status_from_stored(QM_TRY(row.text(6)));
    placement.observed_hash = QM_TRY(row.optional_text(7));
    placement.project_id = QM_TRY(row.optional_text(8));
    return placement;
}

namespace {

// The tail is appended as it stands, so it must begin with a space and be fixed text; values go in
// as args bound to ?1 onwards. The tail " WHERE path = ?1", for instance, directly follows "FROM
// placements". The first row or column that fails to read ends the call with that error, and no
// partial list is returned.
template <class... Args>
Result<std::vector<models::Placement>> select_placements(const Connection& connection, std::string_view tail,
                                                         const Args&... args) {
    std::string sql = "SELECT " + QM_TRY(placement_columns(connection)) + " FROM placements";
    sql += tail;
    Statement statement = QM_TRY(connection.prepare(sql));
    QM_TRY(statement.bind_all(args...));
    std::vector<models::Placement> placements;
    while (QM_TRY(statement.step())) placements.push_back(QM_TRY(placement_from_row(statement)));
    return placements;
}

}  // namespace

Result<std::vector<models::Placement>> all_placements(const LibraryDatabase& db) {
    return select_placements(db.connection(), "");
}

Result<std::vector<models::Placement>> list_placements(const LibraryDatabase& db, std::string_view skill_id) {
    return select_placements(db.connection(), " WHERE skill_id = ?1 ORDER BY agent_id, path", skill_id);
}

// The path is unique in the table, as the upsert's ON CONFLICT(path) requires, so the front
// element is the sole match. An unknown path is a success with an empty optional, not a failure.
Result<std::optional<models::Placement>> placement_at_path(const LibraryDatabase& db, std::string_view path) {
    auto found = QM_TRY(select_placements(db.connection(), " WHERE path = ?1", path));
    if (found.empty()) return std::optional<models::Placement>();
    return std::optional<models::Placement>(std::move(found.front()));
}

// For a path already stored, the update leaves out id and created_at, so placement.id is ignored
// and the row keeps its own; a caller that needs the stored id has to read it back. On insert ?9
// fills both created_at and updated_at. Unlike the selects, this statement names project_id
// directly and needs that column to exist.
Result<void> upsert_placement(LibraryDatabase& db, const models::Placement& placement, std::string_view time) {
    QM_TRY(db.connection().execute(
        "INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, observed_hash, created_at, "
        "updated_at, project_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10) "
        "ON CONFLICT(path) DO UPDATE SET skill_id = excluded.skill_id, agent_id = excluded.agent_id, "
        "scope = excluded.scope, mode = excluded.mode, status = excluded.status, "
        "observed_hash = excluded.observed_hash, updated_at = excluded.updated_at, project_id = excluded.project_id",
        placement.id, placement.skill_id, placement.agent_id, placement.scope, placement.path,
        json::enum_text(placement.mode), json::enum_text(placement.status), placement.observed_hash, time,
        placement.project_id));
    return {};
}

// Touches just the status, hash and time of one row. An empty observed_hash replaces the stored
// hash instead of leaving it, and an unknown placement_id changes nothing yet still succeeds.
Result<void> update_placement_observation(LibraryDatabase& db, std::string_view placement_id,
                                          models::PlacementStatus status,
                                          const std::optional<std::string>& observed_hash, std::string_view time) {
    QM_TRY(db.connection().execute(
        "UPDATE placements SET status = ?2, observed_hash = ?3, updated_at = ?4 WHERE id = ?1", placement_id,
        json::enum_text(status), observed_hash, time));
    return {};
}

}  // namespace quenmarrow::database
