// The 27 steps of the schema ladder and the column checks they rely on. The
// caller holds the write lock for the whole ladder, so two connections never
// interleave a check with its ALTER.
#include "database/schema_ladder.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "database/schema_statements.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

namespace {

Result<std::vector<std::string>> column_names(Connection& connection, std::string_view table) {
    Statement statement = QM_TRY(connection.prepare("SELECT name FROM pragma_table_info(?1)"));
    QM_TRY(statement.bind(1, table));
    std::vector<std::string> names;
    while (QM_TRY(statement.step())) names.push_back(statement.any_text(0));
    return names;
}

// The match is exact and case-sensitive, whereas SQLite ignores case in column names. Spell names
// in the ladder just as the DDL spells them.
bool contains(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& candidate : names)
        if (candidate == name) return true;
    return false;
}

// The version is the primary key, so a repeated run keeps the first applied_at.
Result<void> record_version(Connection& connection, int version) {
    QM_TRY(connection.execute(
        "INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (?1, datetime('now'))", version));
    return {};
}

// Holds views only, so the texts must outlive the call; the ladder passes string literals.
struct ColumnStep {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};

// Adds in list order and stops at the first failure. Columns that are already there are skipped
// one by one, so a table that has some of them gets just the rest.
Result<void> add_columns(Connection& connection, std::initializer_list<ColumnStep> steps) {
    for (const auto& step : steps) QM_TRY(add_column_if_missing(connection, step.table, step.column, step.declaration));
    return {};
}

}  // namespace

// SQLite has no IF NOT EXISTS for ADD COLUMN, hence the lookup first. Identifiers can't be bound
// as parameters, so they are formatted into the text. A NOT NULL declaration must carry a non-null
// default, or SQLite refuses to add the column.
Result<void> add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                   std::string_view declaration) {
    auto names = QM_TRY(column_names(connection, table));
    if (contains(names, column)) return {};
    QM_TRY(connection.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration)));
    return {};
}

Result<void> migrate_revision_identity(Connection& connection) {
    Statement statement = QM_TRY(connection.prepare(
        "SELECT name FROM pragma_table_info('skill_revisions') WHERE pk > 0 ORDER BY pk ASC"));
    std::vector<std::string> key;
    while (QM_TRY(statement.step())) key.push_back(statement.any_text(0));
    if (key == std::vector<std::string>{"skill_id", "content_hash"}) return {};
    // Nested inside the ladder's transaction, so a savepoint instead of BEGIN IMMEDIATE.
    Savepoint savepoint = QM_TRY(Savepoint::begin(connection, "migrate_revision_identity"));
    // The batch copies file_count and total_bytes by name, so step 2 must have added them before
    // this runs.
    QM_TRY(connection.execute_batch(kRevisionIdentityRebuild));
    QM_TRY(savepoint.release());
    return {};
}

// For the suffix _id this turns workspace_id into organization_id. A table created by the current
// DDL has no workspace columns and is left alone.
Result<void> migrate_to_organizations(Connection& connection) {
    static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
        {"cloud_links", "_id"}, {"cloud_links", "_name"}, {"cloud_links", "_kind"}, {"cloud_outbox", "_id"}};
    for (const auto& [table, suffix] : kRenames) {
        // Both names are tested: without the old one there is nothing to rename, and with the new
        // one already present the rename would collide.
        auto names = QM_TRY(column_names(connection, table));
        std::string old_name = fmt::format("workspace{}", suffix);
        std::string new_name = fmt::format("organization{}", suffix);
        if (contains(names, old_name) && !contains(names, new_name))
            QM_TRY(connection.execute_batch(
                fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {}", table, old_name, new_name)));
    }
    // Must follow the renames, because the UPDATE names organization_kind and would fail on a
    // table that still calls it workspace_kind.
    QM_TRY(connection.execute_batch(kOrganizationKinds));
    return {};
}

// Tells a new database from a real failure. When the table is missing, SQLite already fails at
// prepare, and that one message is turned into an empty result; other errors go back to the
// caller.
Result<std::optional<std::int64_t>> recorded_schema_version(Connection& connection) {
    auto statement = connection.prepare("SELECT MAX(version) FROM schema_migrations");
    if (!statement) {
        if (statement.error().message().find("no such table") != std::string::npos)
            return std::optional<std::int64_t>();
        return fail(statement.error());
    }
    // MAX without GROUP BY yields one row even for an empty table, so that case comes out as a
    // NULL read below.
    if (!QM_TRY(statement->step())) return std::optional<std::int64_t>();
    return QM_TRY(statement->optional_integer(0));
}

// Most steps record their own number minus one: step 4 records 3 and step 27 records 26. Step 2
// records nothing. Some version rows are written by record_version, others by the last statement
// of a DDL batch. A new step goes at the end and needs kCurrentSchemaVersion raised with it, or
// databases already at 26 would skip it.
Result<void> run_schema_ladder(Connection& connection) {
    // 1
    QM_TRY(connection.execute_batch(kBaseTables));
    // 2
    QM_TRY(add_columns(connection, {{"skill_revisions", "file_count", "INTEGER NOT NULL DEFAULT 0"},
                                    {"skills", "source_kind", "TEXT NOT NULL DEFAULT 'global'"},
                                    {"skills", "read_only", "INTEGER NOT NULL DEFAULT 0"},
                                    {"skills", "publisher_evidence_json", "TEXT"},
                                    {"skills", "issue_kind", "TEXT"},
                                    {"skill_revisions", "total_bytes", "INTEGER NOT NULL DEFAULT 0"}}));
    // 3
    QM_TRY(migrate_revision_identity(connection));
    // 4
    QM_TRY(add_column_if_missing(connection, "placements", "status", "TEXT NOT NULL DEFAULT 'healthy'"));
    QM_TRY(record_version(connection, 3));
    // 5
    QM_TRY(connection.execute_batch(kCloudLinksAndProjects));
    // Has to come between the two batches: kBaseTables creates placements without project_id, and
    // the index on it can't be built until the column exists.
    QM_TRY(add_column_if_missing(connection, "placements", "project_id", "TEXT"));
    QM_TRY(connection.execute_batch(kPlacementProjectIndex));
    // 6
    QM_TRY(connection.execute_batch(kCloudOutbox));
    // 7
    QM_TRY(add_column_if_missing(connection, "cloud_links", "last_synced_at", "TEXT"));
    QM_TRY(record_version(connection, 6));
    // 8
    QM_TRY(migrate_to_organizations(connection));
    // 9 to 11
    QM_TRY(add_column_if_missing(connection, "cloud_links", "cloud_metadata_version", "INTEGER"));
    QM_TRY(record_version(connection, 8));
    QM_TRY(add_column_if_missing(connection, "cloud_links", "metadata_dirty", "INTEGER NOT NULL DEFAULT 0"));
    QM_TRY(record_version(connection, 9));
    QM_TRY(add_column_if_missing(connection, "cloud_links", "organization_role", "TEXT"));
    QM_TRY(record_version(connection, 10));
    // 12
    QM_TRY(connection.execute_batch(kFavoriteOutbox));
    // 13
    QM_TRY(add_columns(connection, {{"cloud_links", "metadata_generation", "INTEGER NOT NULL DEFAULT 0"},
                                    {"cloud_favorite_outbox", "generation", "INTEGER NOT NULL DEFAULT 0"}}));
    QM_TRY(record_version(connection, 12));
    // 14
    QM_TRY(add_column_if_missing(connection, "cloud_links", "pinned_revision_id", "TEXT"));
    QM_TRY(record_version(connection, 13));
    // 15
    QM_TRY(connection.execute_batch(kRevisionInstalls));
    // These follow kRevisionInstalls, whose back-fills read pinned_revision_id from step 14 and
    // organization_id from step 8. The version row 14 is written by the token back-fill below,
    // after the rest of step 15.
    QM_TRY(add_columns(connection, {{"cloud_links", "previous_revision_hash", "TEXT"},
                                    {"cloud_links", "previous_revision_id", "TEXT"},
                                    {"cloud_links", "previous_revision_version", "INTEGER"}}));
    QM_TRY(connection.execute_batch(kReviewTokenBackfill));
    // 16, 17
    QM_TRY(connection.execute_batch(kTransactionAnchors));
    QM_TRY(connection.execute_batch(kCreatedEntries));
    // 18
    QM_TRY(add_column_if_missing(connection, "transaction_anchors", "database_restored",
                                 "INTEGER NOT NULL DEFAULT 0"));
    QM_TRY(record_version(connection, 17));
    // 19
    QM_TRY(connection.execute_batch(kSwapRecords));
    // 20
    QM_TRY(add_columns(connection, {{"transaction_anchors", "backup_identity", "TEXT"},
                                    {"transaction_anchors", "backup_hash", "TEXT"}}));
    QM_TRY(record_version(connection, 19));
    // 21
    QM_TRY(add_columns(connection, {{"transaction_anchors", "recovery_journal", "TEXT"},
                                    {"transaction_anchors", "started_operations", "INTEGER"},
                                    {"transaction_anchors", "applied", "INTEGER NOT NULL DEFAULT 0"},
                                    {"transaction_anchors", "retired", "INTEGER NOT NULL DEFAULT 0"}}));
    QM_TRY(record_version(connection, 20));
    // 22
    QM_TRY(add_column_if_missing(connection, "transaction_anchors", "rolling_back", "INTEGER NOT NULL DEFAULT 0"));
    QM_TRY(record_version(connection, 21));
    // 23
    QM_TRY(connection.execute_batch(kStagingManifests));
    // 24 to 27
    QM_TRY(add_column_if_missing(connection, "transaction_anchors", "abandoned", "INTEGER NOT NULL DEFAULT 0"));
    QM_TRY(record_version(connection, 23));
    QM_TRY(add_column_if_missing(connection, "transaction_anchors", "retiring_name", "TEXT"));
    QM_TRY(record_version(connection, 24));
    QM_TRY(add_column_if_missing(connection, "transaction_anchors", "snapshot_resolutions", "TEXT"));
    QM_TRY(record_version(connection, 25));
    QM_TRY(add_column_if_missing(connection, "cloud_links", "metadata_attempts_json", "TEXT"));
    // This number must equal kCurrentSchemaVersion. If it were lower, is_current would stay false
    // and the ladder would run again on each call.
    QM_TRY(record_version(connection, 26));
    return {};
}

namespace {

// No recorded version counts as out of date. A version above 26 counts as current, so the ladder
// leaves such a database alone.
bool is_current(const std::optional<std::int64_t>& version) { return version && *version >= kCurrentSchemaVersion; }

}  // namespace

// The first check takes no write lock, which keeps the usual case cheap. The second, under the
// lock, is the one that decides. An error in the ladder returns before the commit, so its version
// rows are not committed without the changes they stand for.
Result<void> bring_schema_up_to_date(Connection& connection) {
    if (is_current(QM_TRY(recorded_schema_version(connection)))) return {};
    auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    // Another connection may have finished the ladder while this one waited.
    if (!is_current(QM_TRY(recorded_schema_version(connection)))) QM_TRY(run_schema_ladder(connection));
    QM_TRY(transaction.commit());
    return {};
}

}  // namespace quenmarrow::database
