// Skill rows outside the revision commit: the upsert of a skill seen on disk,
// the clean-up of provisional and legacy rows (only rows that own nothing are
// deleted; their dependants follow through the foreign keys) and the counts.
#include "database/skills.h"
#include "database/sqlite_transaction.h"
#include "json/write.h"

namespace quenmarrow::database {

// Keeps the skills table in step with what was seen on disk, with the conditions placed in the SQL
// itself. The upsert stores the issue kind it is given, and a later recomputation replaces it from
// the placements unless it is 'source_issue'. The two deletions test different kinds of ownership,
// so one cannot stand in for the other.
Result<void> upsert_observed_skill(LibraryDatabase& db, const ObservedSkill& skill) {
    // Serialized first, so a failure here leaves the table untouched.
    const std::string evidence_text = QM_TRY(json::write_compact(skill.publisher_evidence));
    // On conflict created_at stays, while an empty description or issue kind overwrites the stored
    // one.
    QM_TRY(db.connection().execute(
        "INSERT INTO skills (id, title, description, publisher_name, source_kind, read_only, "
        "publisher_evidence_json, issue_kind, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, description = excluded.description, "
        "publisher_name = excluded.publisher_name, source_kind = excluded.source_kind, "
        "read_only = excluded.read_only, publisher_evidence_json = excluded.publisher_evidence_json, "
        "issue_kind = excluded.issue_kind, updated_at = excluded.updated_at",
        skill.id, skill.title, skill.description, skill.publisher_name, skill.source_kind, skill.read_only,
        evidence_text, skill.issue_kind, skill.now));
    return {};
}

// Catalog metadata protects a row here, whereas cleanup_provisional_import_identity ignores it and
// looks at stored revisions instead.
Result<void> prune_orphaned_legacy_skills(LibraryDatabase& db) {
    QM_TRY(db.connection().execute(
        "DELETE FROM skills WHERE id LIKE 'skill-%' AND current_revision_hash IS NULL "
        "AND NOT EXISTS (SELECT 1 FROM placements p WHERE p.skill_id = skills.id) "
        "AND NOT EXISTS (SELECT 1 FROM skill_catalog_metadata m WHERE m.skill_id = skills.id)"));
    return {};
}

Result<void> recompute_issue_kinds(LibraryDatabase& db, std::string_view time) {
    // The first matching branch wins: a skill with two placements, one of them missing, becomes
    // 'missing' and not 'duplicate'. With one placement that is not missing, or none at all, the
    // kind is cleared. The update time changes on every row, even where the kind stays the same.
    QM_TRY(db.connection().execute(
        "UPDATE skills SET updated_at = ?1, issue_kind = CASE "
        "WHEN issue_kind = 'source_issue' THEN issue_kind "
        "WHEN EXISTS (SELECT 1 FROM placements p WHERE p.skill_id = skills.id AND p.status = 'missing') "
        "THEN 'missing' "
        "WHEN (SELECT COUNT(*) FROM placements p WHERE p.skill_id = skills.id) > 1 THEN 'duplicate' "
        "ELSE NULL END",
        time));
    return {};
}

// Returns false both for an unknown id and for a skill that is kept because it has a current
// revision, a stored revision or a placement.
Result<bool> cleanup_provisional_import_identity(LibraryDatabase& db, std::string_view skill_id) {
    auto& connection = db.connection();
    auto transaction = QM_TRY(Transaction::begin(connection));
    auto deleted = QM_TRY(connection.execute(
        "DELETE FROM skills WHERE id = ?1 AND current_revision_hash IS NULL "
        "AND NOT EXISTS (SELECT 1 FROM skill_revisions r WHERE r.skill_id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM placements p WHERE p.skill_id = ?1)",
        skill_id));
    QM_TRY(transaction.commit());
    return deleted > 0;
}

Result<bool> has_managed_or_catalog_identity(const LibraryDatabase& db, std::string_view skill_id) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT EXISTS (SELECT 1 FROM skills s WHERE s.id = ?1 AND (s.source_kind = 'managed' OR EXISTS "
        "(SELECT 1 FROM skill_catalog_metadata m WHERE m.skill_id = s.id)))"));
    QM_TRY(statement.bind_all(skill_id));
    // SELECT EXISTS yields exactly one row, 0 or 1, so only an error matters here; an unknown id
    // reads as false.
    QM_TRY(statement.step());
    return statement.flag(0);
}

Result<LibraryCounts> counts(const LibraryDatabase& db) {
    // One statement takes all three counts, so they describe the same state of the database. COUNT
    // is never negative, so the casts to unsigned lose nothing.
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT (SELECT COUNT(*) FROM skills), (SELECT COUNT(*) FROM placements), "
        "(SELECT COUNT(*) FROM review_items WHERE status = 'open')"));
    QM_TRY(statement.step());
    return LibraryCounts{static_cast<std::uint64_t>(QM_TRY(statement.integer(0))),
                         static_cast<std::uint64_t>(QM_TRY(statement.integer(1))),
                         static_cast<std::uint64_t>(QM_TRY(statement.integer(2)))};
}

}  // namespace quenmarrow::database
