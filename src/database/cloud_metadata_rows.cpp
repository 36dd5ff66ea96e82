// Cloud metadata bookkeeping on a link: accepting cloud metadata (unless local
// edits moved the generation), adopting metadata this installation pushed,
// recording a pushed version, and the bounded list of push attempts. Each runs
// in one transaction (accepting metadata in a savepoint, so a caller may apply
// many in one), and a failure leaves none of its writes.
#include <algorithm>

#include "common/time_text.h"
#include "common/uuid.h"
#include "database/cloud_outbox.h"
#include "database/first_write_pause.h"
#include "database/skill_metadata.h"
#include "database/sqlite_transaction.h"
#include "json/json.h"

namespace quenmarrow::database {

namespace {

// Trimming in update_metadata_attempts takes from the front of the list, so the newest eight
// attempts remain.
constexpr std::size_t kMaxMetadataAttempts = 8;

// Opens no transaction of its own, so it must run inside the caller's for the resolution to stand
// or fall with the other writes. Rows already resolved are left out, which keeps their earlier
// resolved_at. Matching no review is a success.
Result<void> resolve_open_reviews(const Connection& connection, std::string_view skill_id, std::string_view kind,
                                  std::string_view time) {
    QM_TRY(connection.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?3 WHERE skill_id = ?1 AND kind = ?2 "
        "AND status = 'open'",
        skill_id, kind, time));
    return {};
}

}  // namespace

// With an expected generation, the test and the link write are one UPDATE, so its row count is the
// answer: expecting 4 on a link now at 5 changes nothing and gives false before any metadata is
// written. Without one, the link is written whatever its generation, and a skill that has no link
// still gets its metadata and a true result.
Result<bool> apply_cloud_metadata(Connection& connection, std::string_view skill_id, std::string_view title,
                                  const std::optional<std::string>& description,
                                  const models::CloudImportSource& source, std::string_view time,
                                  std::optional<std::int64_t> expected_generation) {
    // No version is stored as 0: a link's version is 1 or more, or unknown.
    std::optional<std::int64_t> version = source.metadata_version;
    // An emptied version is written as NULL, which adopt_own_cloud_metadata later compares as 0,
    // so a known version can replace it.
    if (version && *version < 1) version.reset();
    auto savepoint = QM_TRY(Savepoint::begin(connection, "apply_cloud_metadata"));
    if (expected_generation) {
        auto changed = QM_TRY(connection.execute(
            "UPDATE cloud_links SET cloud_metadata_version = ?2, metadata_dirty = 0 WHERE skill_id = ?1 "
            "AND metadata_generation = ?3",
            skill_id, version, *expected_generation));
        if (changed == 0) return false;  // dropping the savepoint rolls it back
    } else {
        QM_TRY(connection.execute(
            "UPDATE cloud_links SET cloud_metadata_version = ?2, metadata_dirty = 0 WHERE skill_id = ?1", skill_id,
            version));
    }
    // Comes after the generation test, so a refused call never reaches it. An error here or below
    // returns before the release, and the dropped savepoint takes the link update back too.
    QM_TRY(write_cloud_metadata(connection, skill_id, title, description, source, time));
    // Taking the cloud's metadata settles both kinds of question about the skill, a missing
    // decision and a conflict, so neither review may stay open.
    QM_TRY(resolve_open_reviews(connection, skill_id, "metadata_required", time));
    QM_TRY(resolve_open_reviews(connection, skill_id, "metadata_conflict", time));
    QM_TRY(savepoint.release());
    return true;
}

// Version, dirty flag and reviews are each judged by their own test. For a link at version 7 and
// generation 3, adopting version 6 with generation 3 leaves the version at 7, clears the dirty
// flag and resolves the conflicts that name version 6 or lower.
Result<std::int64_t> adopt_own_cloud_metadata(LibraryDatabase& db, std::string_view skill_id,
                                              std::int64_t cloud_metadata_version, std::int64_t metadata_generation) {
    const std::string now = common::now_rfc3339();
    auto& connection = db.connection();
    auto transaction = QM_TRY(Transaction::begin(connection));
    // Only ever raises the version, with NULL counting as 0, so adopting an older push cannot set
    // the link back.
    QM_TRY(connection.execute(
        "UPDATE cloud_links SET cloud_metadata_version = ?2 WHERE skill_id = ?1 "
        "AND COALESCE(cloud_metadata_version, 0) < ?2",
        skill_id, cloud_metadata_version));
    // A generation that has moved on means there are edits the push did not carry, so the flag
    // must stay set for them.
    const bool cleared = QM_TRY(connection.execute(
                             "UPDATE cloud_links SET metadata_dirty = 0 WHERE skill_id = ?1 AND metadata_generation = ?2",
                             skill_id, metadata_generation)) > 0;
    // json_extract raises an error on malformed text, and the CASE makes sure it runs only on
    // valid JSON. Details that are NULL or malformed leave the review open, while valid details
    // without a version count as 0. Adopting version 8 therefore leaves a conflict about version 9
    // open.
    const auto resolved = QM_TRY(connection.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?3 WHERE skill_id = ?1 "
        "AND kind = 'metadata_conflict' AND status = 'open' AND CASE WHEN json_valid(details_json) "
        "THEN COALESCE(json_extract(details_json, '$.cloudMetadataVersion'), 0) <= ?2 ELSE 0 END",
        skill_id, cloud_metadata_version, now));
    // With no edits left to send, a queued upload is pointless if its content is what the link
    // already names as its cloud or downloaded hash. A row with other content stays queued, since
    // that content still has to go up.
    if (cleared) {
        QM_TRY(connection.execute(
            "DELETE FROM cloud_outbox WHERE skill_id = ?1 AND content_hash IN (SELECT cloud_revision_hash FROM "
            "cloud_links WHERE skill_id = ?1 UNION SELECT downloaded_hash FROM cloud_links WHERE skill_id = ?1)",
            skill_id));
    } else if (resolved > 0) {
        // The dirty flag was not cleared but a conflict was settled, so uploads stopped by a
        // conflict may go again. Their attempts count is kept.
        QM_TRY(connection.execute(
            "UPDATE cloud_outbox SET status = 'pending', last_error = NULL, updated_at = ?2 WHERE skill_id = ?1 "
            "AND status = 'conflict'",
            skill_id, now));
    }
    QM_TRY(transaction.commit());
    return resolved;
}

// Unlike adopt_own_cloud_metadata, this sets the version even if it is lower than the stored one,
// and resolves the open conflicts whatever version they name. A moved generation affects only the
// dirty flag: the version is still recorded and the result is false.
Result<bool> record_cloud_metadata_version(LibraryDatabase& db, std::string_view skill_id,
                                           std::int64_t cloud_metadata_version, std::int64_t metadata_generation) {
    const std::string now = common::now_rfc3339();
    auto& connection = db.connection();
    auto transaction = QM_TRY(Transaction::begin(connection));
    QM_TRY(connection.execute("UPDATE cloud_links SET cloud_metadata_version = ?2 WHERE skill_id = ?1", skill_id,
                              cloud_metadata_version));
    const bool cleared = QM_TRY(connection.execute(
                             "UPDATE cloud_links SET metadata_dirty = 0 WHERE skill_id = ?1 AND metadata_generation = ?2",
                             skill_id, metadata_generation)) > 0;
    QM_TRY(resolve_open_reviews(connection, skill_id, "metadata_conflict", now));
    QM_TRY(transaction.commit());
    return cleared;
}

// The list is one JSON column, so a change means reading it, dropping stale entries, appending and
// writing the whole text back. The write lock must be held from the read on, or two callers could
// each lose the other's attempt.
Result<void> update_metadata_attempts(LibraryDatabase& db, std::string_view skill_id,
                                      const models::MetadataAttempt& attempt) {
    auto& connection = db.connection();
    // Immediate, so the list read below is never outdated by another commit.
    auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    std::int64_t known_version = 0;
    std::vector<models::MetadataAttempt> attempts;
    {
        // The inner block ends the SELECT before the UPDATE and the commit, so no read is still
        // open on the row being rewritten.
        Statement statement = QM_TRY(connection.prepare(
            "SELECT cloud_metadata_version, metadata_attempts_json FROM cloud_links WHERE skill_id = ?1"));
        QM_TRY(statement.bind_all(skill_id));
        // Without a link there is nowhere to keep the attempt: the call succeeds and the
        // transaction ends with nothing written.
        if (!QM_TRY(statement.step())) return {};
        known_version = QM_TRY(statement.optional_integer(0)).value_or(0);
        // A list that does not read whole counts as none, as the own-write check reads it.
        if (!statement.is_null(1)) attempts = models::stored_metadata_attempts(statement.any_text(1));
    }
    // An attempt that expected an older cloud version than the link now has is stale.
    std::erase_if(attempts, [&](const auto& each) { return each.expected_version < known_version; });
    // Added after the stale ones are dropped, so the new attempt is kept whatever version it
    // expects. With the link at 5, stored attempts expecting 4, 5 and 6 become 5 and 6, followed
    // by this one.
    attempts.push_back(attempt);
    // The size test also keeps the iterator arithmetic in range, as a shorter list has no position
    // eight before its end. With nine entries, just the first is erased.
    if (attempts.size() > kMaxMetadataAttempts)
        attempts.erase(attempts.begin(), attempts.end() - static_cast<std::ptrdiff_t>(kMaxMetadataAttempts));
    const std::string kept_text = json::write_text(attempts);
    before_first_write();
    QM_TRY(connection.execute("UPDATE cloud_links SET metadata_attempts_json = ?2 WHERE skill_id = ?1", skill_id,
                              kept_text));
    QM_TRY(transaction.commit());
    return {};
}

Result<std::map<std::string, std::string>> open_metadata_conflict_ids(const LibraryDatabase& db) {
    // The placement filter matches the rows put_metadata_conflict_review inserts, which have a
    // NULL placement. Rows without a skill are left out because the skill id becomes the map key.
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT id, skill_id FROM review_items WHERE kind = 'metadata_conflict' AND status = 'open' "
        "AND skill_id IS NOT NULL AND placement_id IS NULL"));
    std::map<std::string, std::string> ids;
    while (QM_TRY(statement.step())) {
        auto id = QM_TRY(statement.text(0));
        // If a skill has several open conflicts, the first row read keeps the entry.
        ids.try_emplace(QM_TRY(statement.text(1)), std::move(id));
    }
    return ids;
}

// Pass the id found by open_metadata_conflict_ids to reuse a review. That path changes the details
// alone, so status and creation time stay and the time argument goes unused. The row count is not
// looked at, so the id must still name a row.
Result<std::string> put_metadata_conflict_review(LibraryDatabase& db, const std::optional<std::string>& existing,
                                                 std::string_view skill_id, const json::Value& details,
                                                 std::string_view time) {
    // Turned into text before the first write, so details that cannot be written as JSON fail the
    // call with the table unchanged.
    const std::string text = QM_TRY(json::to_result(json::write_compact(details)));
    const auto& connection = db.connection();
    if (existing) {
        QM_TRY(connection.execute("UPDATE review_items SET details_json = ?2 WHERE id = ?1", *existing, text));
        return *existing;
    }
    std::string id = common::new_uuid_v4();
    QM_TRY(connection.execute(
        "INSERT INTO review_items (id, kind, skill_id, placement_id, details_json, status, created_at) "
        "VALUES (?1, 'metadata_conflict', ?2, NULL, ?3, 'open', ?4)",
        id, skill_id, text, time));
    return id;
}

}  // namespace quenmarrow::database
