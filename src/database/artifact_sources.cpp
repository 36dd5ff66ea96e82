// Artifact sources: where a skill's content came from, keyed by a unique
// coordinate. A coordinate once recorded keeps its row id and creation time;
// an upsert moves it to the skill and content that delivered it last.
#include "common/uuid.h"
#include "database/skills.h"
#include "json/write.h"

namespace quenmarrow::database {

std::string cloud_source_coordinate(std::string_view organization_id, std::string_view cloud_skill_id) {
    std::string coordinate = "cloud:";
    coordinate += organization_id;
    coordinate += '/';
    coordinate += cloud_skill_id;
    return coordinate;
}

Result<std::optional<std::string>> identity_for_source(const LibraryDatabase& db, std::string_view source) {
    const auto& connection = db.connection();
    {
        Statement by_coordinate =
            QM_TRY(connection.prepare("SELECT skill_id FROM artifact_sources WHERE source_coordinate = ?1"));
        QM_TRY(by_coordinate.bind_all(source));
        if (QM_TRY(by_coordinate.step())) return std::optional<std::string>(QM_TRY(by_coordinate.text(0)));
    }
    Statement by_path = QM_TRY(connection.prepare(
        "SELECT p.skill_id, (SELECT COUNT(*) FROM placements q WHERE q.skill_id = p.skill_id) "
        "FROM placements p WHERE p.path = ?1"));
    QM_TRY(by_path.bind_all(source));
    if (!QM_TRY(by_path.step())) return std::optional<std::string>();
    std::string skill_id = QM_TRY(by_path.text(0));
    // A legacy id shared by several placed copies names none of them.
    if (skill_id.size() >= 6 && skill_id.starts_with("skill-") && QM_TRY(by_path.integer(1)) >= 2)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(skill_id));
}

Result<void> link_artifact_source(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                  std::string_view source_kind, std::string_view source_coordinate,
                                  const json::Value& observations, std::string_view time) {
    const std::string observations_text = QM_TRY(json::write_compact(observations));
    QM_TRY(db.connection().execute(
        "INSERT INTO artifact_sources (id, skill_id, content_hash, source_kind, source_coordinate, "
        "observations_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) "
        "ON CONFLICT(source_coordinate) DO UPDATE SET skill_id = excluded.skill_id, "
        "content_hash = excluded.content_hash, source_kind = excluded.source_kind, "
        "observations_json = excluded.observations_json, updated_at = excluded.updated_at",
        common::new_uuid_v4(), skill_id, content_hash, source_kind, source_coordinate,
        observations_text, time));
    return {};
}

}  // namespace quenmarrow::database
