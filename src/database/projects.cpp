// Project rows and the removal of a project's placements.
#include "database/projects.h"

#include "database/json_columns.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

namespace {

// The column order matches indexes 0 to 3 in project_from_row. Callers append a clause that begins
// with a space.
constexpr std::string_view kProjectColumns = "SELECT id, name, path, agent_ids_json FROM projects";

}  // namespace

// The row must come from kProjectColumns. The agent list is stored as JSON text in column 3, and
// if it can't be read the whole project fails to load.
Result<models::Project> project_from_row(const Statement& row) {
    models::Project project;
    project.id = QM_TRY(row.text(0));
    project.name = QM_TRY(row.text(1));
    project.path = QM_TRY(row.text(2));
    project.agent_ids = QM_TRY(json_array_from_row(row, 3));
    return project;
}

Result<std::vector<models::Project>> list_projects(const LibraryDatabase& db) {
    Statement statement =
        QM_TRY(db.connection().prepare(std::string(kProjectColumns) + " ORDER BY lower(name), path"));
    std::vector<models::Project> projects;
    while (QM_TRY(statement.step())) projects.push_back(QM_TRY(project_from_row(statement)));
    return projects;
}

// An unknown id is a success with an empty optional; a failure means that the query or the reading
// of the row went wrong.
Result<std::optional<models::Project>> project(const LibraryDatabase& db, std::string_view project_id) {
    Statement statement = QM_TRY(db.connection().prepare(std::string(kProjectColumns) + " WHERE id = ?1"));
    QM_TRY(statement.bind_all(project_id));
    if (!QM_TRY(statement.step())) return std::optional<models::Project>();
    return std::optional<models::Project>(QM_TRY(project_from_row(statement)));
}

// DO NOTHING leaves the stored project untouched and reports zero changed rows, which is how a
// duplicate path is noticed without a separate lookup that another writer could outdate.
Result<void> insert_project(LibraryDatabase& db, const models::Project& project, std::string_view time) {
    auto inserted = QM_TRY(db.connection().execute(
        "INSERT INTO projects (id, name, path, agent_ids_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(path) DO NOTHING",
        project.id, project.name, project.path, json_list_text(project.agent_ids), time));
    if (inserted == 0) return fail("This project folder was already added");
    return {};
}

// Both deletes share one transaction, so a failure between them can't leave the project without
// its placements. Rows whose project_id is NULL never match the first delete. An unknown id
// removes nothing and still succeeds.
Result<void> delete_project(LibraryDatabase& db, std::string_view project_id) {
    auto& connection = db.connection();
    auto transaction = QM_TRY(Transaction::begin(connection));
    QM_TRY(connection.execute("DELETE FROM placements WHERE project_id = ?1", project_id));
    QM_TRY(connection.execute("DELETE FROM projects WHERE id = ?1", project_id));
    QM_TRY(transaction.commit());
    return {};
}

// Replaces the whole list instead of merging into it. SQLite counts matched rows even if the new
// value equals the old one, so zero means that the id is unknown.
Result<void> set_project_agents(LibraryDatabase& db, std::string_view project_id,
                                const std::vector<std::string>& agent_ids) {
    auto changed = QM_TRY(db.connection().execute("UPDATE projects SET agent_ids_json = ?2 WHERE id = ?1",
                                                  project_id, json_list_text(agent_ids)));
    if (changed == 0) return fail("Project not found");
    return {};
}

}  // namespace quenmarrow::database
