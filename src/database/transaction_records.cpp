// The anchors rows, created entries and swap records of journaled transactions,
// and their re-insertion after the live database was restored from a backup.
// Anchors are upserted whole: a field the caller leaves absent becomes NULL or 0.
#include "database/transaction_records.h"

#include "database/library_database.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

namespace {

// Stores what a journaled transaction needs in three tables tied together by plan_id, and reads it
// back as typed rows. Single writes and the restore path share the same insert helpers, so both
// bind the columns alike. Operations that touch several tables run in one Transaction and take
// effect together. Reads prepare a statement, bind the plan and step through the rows, and the
// first column of an unexpected type ends the read with an error.
constexpr std::string_view kSelectAnchors =
    "SELECT plan_id, root_identity, created_identity, head_name, head_identity, database_restored, "
    "backup_identity, backup_hash, recovery_journal, started_operations, applied, retired, rolling_back, "
    "abandoned, retiring_name, snapshot_resolutions FROM transaction_anchors";

// Parameters are numbered in the column order of the list above them, which is also the order of
// kSelectAnchors. A new column has to be added to both statements, to the SET list, to the
// arguments in upsert_anchors and to from_row. A conflict on plan_id overwrites every other column
// in place.
constexpr std::string_view kUpsertAnchors =
    "INSERT INTO transaction_anchors (plan_id, root_identity, created_identity, head_name, head_identity, "
    "database_restored, backup_identity, backup_hash, recovery_journal, started_operations, applied, retired, "
    "rolling_back, abandoned, retiring_name, snapshot_resolutions) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
    "ON CONFLICT(plan_id) DO UPDATE SET root_identity = excluded.root_identity, "
    "created_identity = excluded.created_identity, head_name = excluded.head_name, "
    "head_identity = excluded.head_identity, database_restored = excluded.database_restored, "
    "backup_identity = excluded.backup_identity, backup_hash = excluded.backup_hash, "
    "recovery_journal = excluded.recovery_journal, started_operations = excluded.started_operations, "
    "applied = excluded.applied, retired = excluded.retired, rolling_back = excluded.rolling_back, "
    "abandoned = excluded.abandoned, retiring_name = excluded.retiring_name, "
    "snapshot_resolutions = excluded.snapshot_resolutions";

// OR IGNORE skips a row that collides with a stored one and reports no error, so the row already
// stored wins and an entry can be recorded again.
constexpr std::string_view kInsertCreatedEntry =
    "INSERT OR IGNORE INTO transaction_created_entries (plan_id, relative_path, identity, is_dir) "
    "VALUES (?1, ?2, ?3, ?4)";

// The flag is a parameter of its own, so that a restore can set it without copying the record;
// a.database_restored is not read here.
Result<void> upsert_anchors(const Connection& connection, const TransactionAnchors& a, bool database_restored) {
    // Arguments are bound by position: plan_id is ?1, database_restored ?6 and
    // snapshot_resolutions ?16. Swapping two of the same type would compile and store them in the
    // wrong columns.
    QM_TRY(connection.execute(kUpsertAnchors, a.plan_id, a.root_identity, a.created_identity, a.head_name,
                              a.head_identity, database_restored, a.backup_identity, a.backup_hash,
                              a.recovery_journal, a.started_operations, a.applied, a.retired, a.rolling_back,
                              a.abandoned, a.retiring_name, a.snapshot_resolutions));
    return {};
}

// The changed-row count is dropped, so a caller can't tell a new row from an ignored duplicate.
Result<void> insert_created_entry(const Connection& connection, const CreatedEntry& entry) {
    QM_TRY(connection.execute(kInsertCreatedEntry, entry.plan_id, entry.relative_path, entry.identity,
                              entry.is_dir));
    return {};
}

// Binds the optional plan id as ?1; "?1 IS NULL" selects every plan.
Result<Statement> prepare_for_plan(const Connection& connection, std::string_view sql,
                                   std::optional<std::string_view> plan_id) {
    Statement statement = QM_TRY(connection.prepare(sql));
    // An absent plan id is bound as NULL, which makes the "?1 IS NULL" test true for each row.
    // SQLite copies the text, so the caller's view need not outlive this call.
    QM_TRY(statement.bind(1, plan_id));
    return statement;
}

}  // namespace

// Expects a statement standing on a row of kSelectAnchors. Columns count from 0 while parameters
// count from 1, so database_restored is column 5 here but ?6 in the upsert.
Result<TransactionAnchors> TransactionAnchors::from_row(const Statement& row) {
    TransactionAnchors a;
    a.plan_id = QM_TRY(row.text(0));
    a.root_identity = QM_TRY(row.optional_text(1));
    a.created_identity = QM_TRY(row.optional_text(2));
    a.head_name = QM_TRY(row.optional_text(3));
    a.head_identity = QM_TRY(row.optional_text(4));
    // The flags are read as plain integers, so a NULL in one of them fails the whole row, while
    // the optional columns turn NULL into an absent value.
    a.database_restored = QM_TRY(row.flag(5));
    a.backup_identity = QM_TRY(row.optional_text(6));
    a.backup_hash = QM_TRY(row.optional_text(7));
    a.recovery_journal = QM_TRY(row.optional_text(8));
    a.started_operations = QM_TRY(row.optional_integer(9));
    a.applied = QM_TRY(row.flag(10));
    a.retired = QM_TRY(row.flag(11));
    a.rolling_back = QM_TRY(row.flag(12));
    a.abandoned = QM_TRY(row.flag(13));
    a.retiring_name = QM_TRY(row.optional_text(14));
    a.snapshot_resolutions = QM_TRY(row.optional_text(15));
    return a;
}

Result<std::optional<TransactionAnchors>> LibraryDatabase::transaction_anchors(std::string_view plan_id) const {
    Statement statement = QM_TRY(connection_.prepare(std::string(kSelectAnchors) + " WHERE plan_id = ?1"));
    QM_TRY(statement.bind(1, plan_id));
    // An unknown plan is a normal answer, an empty optional, and not an error.
    if (!QM_TRY(statement.step())) return std::optional<TransactionAnchors>();
    return std::optional<TransactionAnchors>(QM_TRY(TransactionAnchors::from_row(statement)));
}

Result<std::vector<TransactionAnchors>> LibraryDatabase::all_transaction_anchors() const {
    // There is no ORDER BY, so callers can't rely on the order of the rows.
    Statement statement = QM_TRY(connection_.prepare(kSelectAnchors));
    std::vector<TransactionAnchors> rows;
    while (QM_TRY(statement.step())) rows.push_back(QM_TRY(TransactionAnchors::from_row(statement)));
    return rows;
}

Result<void> LibraryDatabase::put_transaction_anchors(const TransactionAnchors& anchors) {
    // The caller's flag is stored as it is, so putting anchors with database_restored false clears
    // a flag set earlier.
    return upsert_anchors(connection_, anchors, anchors.database_restored);
}

Result<void> LibraryDatabase::delete_transaction_anchors(std::string_view plan_id) {
    // BEGIN fails inside an open transaction, so this can't be called within one. If one of the
    // deletes fails, the early return drops the transaction and the plan keeps its rows in all
    // three tables.
    auto transaction = QM_TRY(Transaction::begin(connection_));
    QM_TRY(connection_.execute("DELETE FROM transaction_anchors WHERE plan_id = ?1", plan_id));
    QM_TRY(connection_.execute("DELETE FROM transaction_created_entries WHERE plan_id = ?1", plan_id));
    QM_TRY(connection_.execute("DELETE FROM transaction_swap_records WHERE plan_id = ?1", plan_id));
    return transaction.commit();
}

Result<std::vector<CreatedEntry>> LibraryDatabase::created_entries(std::optional<std::string_view> plan_id) const {
    Statement statement = QM_TRY(prepare_for_plan(
        connection_,
        "SELECT plan_id, relative_path, identity, is_dir FROM transaction_created_entries "
        "WHERE ?1 IS NULL OR plan_id = ?1",
        plan_id));
    std::vector<CreatedEntry> entries;
    while (QM_TRY(statement.step())) {
        entries.push_back(CreatedEntry{QM_TRY(statement.text(0)), QM_TRY(statement.text(1)),
                                       QM_TRY(statement.text(2)), QM_TRY(statement.flag(3))});
    }
    return entries;
}

// The identity must match too: a folder recorded under the same path with another identity gives
// false, and so does an entry that is not a folder.
Result<bool> LibraryDatabase::has_created_folder(std::string_view plan_id, std::string_view relative_path,
                                                 std::string_view identity) const {
    // One lookup on the primary key: every record write asks this, and a plan
    // that copies many trees holds thousands of rows.
    Statement statement = QM_TRY(connection_.prepare(
        "SELECT EXISTS (SELECT 1 FROM transaction_created_entries WHERE plan_id = ?1 AND relative_path = ?2 "
        "AND identity = ?3 AND is_dir <> 0)"));
    QM_TRY(statement.bind_all(plan_id, relative_path, identity));
    // SELECT EXISTS yields exactly one row holding 0 or 1, so the step's own answer needs no
    // check; only its errors matter.
    QM_TRY(statement.step());
    return statement.flag(0);
}

Result<void> LibraryDatabase::record_created_entries(const std::vector<CreatedEntry>& entries) {
    // A single insert commits by itself, and inside an open transaction another BEGIN would fail,
    // so both cases insert directly. In the second case the outer transaction decides whether the
    // rows stay, including those written before a failure.
    if (entries.size() == 1 || connection_.in_transaction()) {
        for (const auto& entry : entries) QM_TRY(insert_created_entry(connection_, entry));
        return {};
    }
    // One commit for all of them; a failing row still leaves the ones before it recorded.
    return record_each_in_one_transaction(connection_, entries.size(), [&](std::size_t i) {
        return insert_created_entry(connection_, entries[i]);
    });
}

// Writing a record again replaces its JSON but keeps a known mirror identity when none is given:
// with "m1" stored, an absent value leaves "m1" and "m2" replaces it. Clearing it therefore takes
// a delete first. The update happens in place, so the record keeps its position in swap_records().
Result<void> LibraryDatabase::put_swap_record(std::string_view plan_id, std::string_view record_id,
                                             std::string_view record_json,
                                             const std::optional<std::string>& mirror_identity) {
    QM_TRY(connection_.execute(
        "INSERT INTO transaction_swap_records (plan_id, record_id, record_json, mirror_identity) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(plan_id, record_id) DO UPDATE SET record_json = excluded.record_json, "
        "mirror_identity = COALESCE(excluded.mirror_identity, transaction_swap_records.mirror_identity)",
        plan_id, record_id, record_json, mirror_identity));
    return {};
}

// Deleting a record that does not exist succeeds, since the count of removed rows is not looked
// at.
Result<void> LibraryDatabase::delete_swap_record(std::string_view plan_id, std::string_view record_id) {
    QM_TRY(connection_.execute("DELETE FROM transaction_swap_records WHERE plan_id=?1 AND record_id=?2", plan_id,
                               record_id));
    return {};
}

Result<std::vector<SwapRecordRow>> LibraryDatabase::swap_records(std::optional<std::string_view> plan_id) const {
    // Ordering by rowid returns the records as they were first inserted, and later updates do not
    // move them.
    Statement statement = QM_TRY(prepare_for_plan(
        connection_,
        "SELECT plan_id, record_id, record_json, mirror_identity FROM transaction_swap_records "
        "WHERE ?1 IS NULL OR plan_id = ?1 ORDER BY rowid",
        plan_id));
    std::vector<SwapRecordRow> rows;
    while (QM_TRY(statement.step())) {
        rows.push_back(SwapRecordRow{QM_TRY(statement.text(0)), QM_TRY(statement.text(1)),
                                     QM_TRY(statement.text(2)), QM_TRY(statement.optional_text(3))});
    }
    return rows;
}

// Merges the given rows into the restored database: anchors, entries and swap records that only
// the database holds stay as they are. It all happens in one transaction, so a failure at any row
// leaves the database as it was before the call.
Result<void> LibraryDatabase::reinsert_after_restore(const std::vector<TransactionAnchors>& anchors,
                                                     const std::vector<CreatedEntry>& entries,
                                                     const std::vector<SwapRecordRow>& swap_rows,
                                                     std::string_view plan_id,
                                                     const std::vector<StagingManifestRow>& manifests) {
    auto transaction = QM_TRY(Transaction::begin(connection_));
    for (const auto& row : swap_rows) {
        // Unlike put_swap_record, this takes mirror_identity from the row even when it is absent,
        // so the stored record ends up equal to the given one. New rows go in by list order, which
        // swap_records() then returns.
        QM_TRY(connection_.execute(
            "INSERT INTO transaction_swap_records (plan_id, record_id, record_json, mirror_identity) "
            "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(plan_id, record_id) DO UPDATE SET "
            "record_json = excluded.record_json, mirror_identity = excluded.mirror_identity",
            row.plan_id, row.record_id, row.record_json, row.mirror_identity));
    }
    bool plan_listed = false;
    for (const auto& row : anchors) {
        bool own = row.plan_id == plan_id;
        plan_listed = plan_listed || own;
        // The plan being restored is marked even if its row says otherwise, and other plans keep
        // their own flag. With plan_id "B" and rows A and B both false, A is stored as 0 and B as
        // 1.
        QM_TRY(upsert_anchors(connection_, row, row.database_restored || own));
    }
    // Without a row for this plan in the list, the mark would be lost. A minimal row is inserted,
    // or, if the restored database already has one, only its flag is changed.
    if (!plan_listed) {
        QM_TRY(connection_.execute(
            "INSERT INTO transaction_anchors (plan_id, database_restored) VALUES (?1, 1) "
            "ON CONFLICT(plan_id) DO UPDATE SET database_restored = 1",
            plan_id));
    }
    // Entries already present in the restored database are skipped by the OR IGNORE.
    for (const auto& entry : entries) QM_TRY(insert_created_entry(connection_, entry));
    // Staging areas come and go without the coordination, so the table is put back whole.
    QM_TRY(connection_.execute("DELETE FROM staging_manifests"));
    // The table is empty by now, so a plain INSERT is enough; a name listed twice would break its
    // uniqueness and undo the whole call.
    for (const auto& row : manifests)
        QM_TRY(connection_.execute("INSERT INTO staging_manifests (name, manifest_json) VALUES (?1, ?2)", row.name,
                                   row.manifest_json));
    return transaction.commit();
}

}  // namespace quenmarrow::database
