// Stored revisions and the current-revision pointer. A commit writes the skill
// row and its revision together; a revision row once stored is never changed,
// and the pointer only ever names a revision that the skill itself stores.
#include "database/skills.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

namespace {

// Fails on a negative number before the cast, since -1 turned into std::uint64_t would read as
// 18446744073709551615. Zero passes.
Result<std::uint64_t> size_column(const Statement& row, int column) {
    std::int64_t value = QM_TRY(row.integer(column));
    if (value < 0) return fail(row.conversion_error(column, "negative size"));
    return static_cast<std::uint64_t>(value);
}

}  // namespace

// Newest first by the stored created_at text. The query compares with IS rather than =, so a skill
// whose pointer is NULL gives 0 for is_current instead of NULL. An unknown skill_id gives an empty
// list, not an error.
Result<std::vector<models::RevisionSummary>> list_revisions(const LibraryDatabase& db, std::string_view skill_id) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT r.content_hash, r.skill_id, r.created_at, r.file_count, r.total_bytes, "
        "s.current_revision_hash IS r.content_hash "
        "FROM skill_revisions r JOIN skills s ON s.id = r.skill_id WHERE r.skill_id = ?1 "
        "ORDER BY r.created_at DESC"));
    QM_TRY(statement.bind_all(skill_id));
    std::vector<models::RevisionSummary> revisions;
    while (QM_TRY(statement.step())) {
        models::RevisionSummary revision;
        revision.content_hash = QM_TRY(statement.text(0));
        revision.skill_id = QM_TRY(statement.text(1));
        revision.created_at = QM_TRY(statement.text(2));
        revision.file_count = QM_TRY(size_column(statement, 3));
        revision.total_bytes = QM_TRY(size_column(statement, 4));
        revision.is_current = QM_TRY(statement.flag(5));
        revisions.push_back(std::move(revision));
    }
    return revisions;
}

// Upserts the skill first because skill_revisions.skill_id references skills(id). For a skill that
// already exists, created_at stays as it was, while issue_kind is cleared and updated_at takes the
// commit's time.
Result<void> commit_revision(LibraryDatabase& db, const RevisionCommit& commit) {
    auto& connection = db.connection();
    auto transaction = QM_TRY(Transaction::begin(connection));
    QM_TRY(connection.execute(
        "INSERT INTO skills (id, title, description, publisher_name, current_revision_hash, source_kind, read_only, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'managed', 0, ?6, ?6) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, description = excluded.description, "
        "publisher_name = excluded.publisher_name, current_revision_hash = excluded.current_revision_hash, "
        "source_kind = 'managed', read_only = 0, issue_kind = NULL, updated_at = excluded.updated_at",
        commit.skill_id, commit.title, commit.description, commit.publisher_name, commit.content_hash,
        commit.created_at));
    // Committing content the skill already stores keeps the old row with its first manifest and
    // created_at, yet the pointer set above still moves to that hash. The conflict target needs
    // the key (skill_id, content_hash) that migrate_revision_identity puts in place.
    QM_TRY(connection.execute(
        "INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, file_count, total_bytes, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(skill_id, content_hash) DO NOTHING",
        commit.content_hash, commit.skill_id, commit.manifest_json, static_cast<std::int64_t>(commit.file_count),
        static_cast<std::int64_t>(commit.total_bytes), commit.created_at));
    QM_TRY(transaction.commit());
    return {};
}

// An unknown skill and a skill whose pointer is NULL both give an empty optional, so a caller
// can't tell them apart from this result.
Result<std::optional<std::string>> current_revision(const LibraryDatabase& db, std::string_view skill_id) {
    Statement statement = QM_TRY(db.connection().prepare("SELECT current_revision_hash FROM skills WHERE id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<std::string>();
    return statement.optional_text(0);
}

// The EXISTS test sits inside the UPDATE, so checking the revision and moving the pointer are one
// atomic statement.
Result<void> set_current_revision(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                  std::string_view time) {
    auto changed = QM_TRY(db.connection().execute(
        "UPDATE skills SET current_revision_hash = ?2, updated_at = ?3 WHERE id = ?1 AND EXISTS "
        "(SELECT 1 FROM skill_revisions WHERE skill_id = ?1 AND content_hash = ?2)",
        skill_id, content_hash, time));
    // Zero rows means the skill is unknown or doesn't store this hash. Naming the hash that is
    // already current still matches one row and succeeds.
    if (changed == 0) return fail("Revision does not belong to this skill");
    return {};
}

}  // namespace quenmarrow::database
