// Cloud metadata bookkeeping on a link: accepting cloud metadata (unless local
// edits moved the generation), adopting metadata this installation pushed,
// recording a pushed version, and the bounded list of push attempts. Each runs
// in one transaction, so a failure leaves none of its writes.
#include <algorithm>

#include "common/time_text.h"
#include "database/cloud_outbox.h"
#include "database/first_write_pause.h"
#include "database/skill_metadata.h"
#include "database/sqlite_transaction.h"
#include "json/json.h"

namespace quenmarrow::database {

namespace {

constexpr std::size_t kMaxMetadataAttempts = 8;

Result<void> resolve_open_reviews(const Connection& connection, std::string_view skill_id, std::string_view kind,
                                  std::string_view time) {
    QM_TRY(connection.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?3 WHERE skill_id = ?1 AND kind = ?2 "
        "AND status = 'open'",
        skill_id, kind, time));
    return {};
}

}  // namespace

Result<bool> apply_cloud_metadata(LibraryDatabase& db, std::string_view skill_id, const CloudMetadataUpdate& metadata,
                                  std::string_view time, std::optional<std::int64_t> expected_generation) {
    auto& connection = db.connection();
    auto transaction = QM_TRY(Transaction::begin(connection));
    if (expected_generation) {
        auto changed = QM_TRY(connection.execute(
            "UPDATE cloud_links SET cloud_metadata_version = ?2, metadata_dirty = 0 WHERE skill_id = ?1 "
            "AND metadata_generation = ?3",
            skill_id, metadata.metadata_version, *expected_generation));
        if (changed == 0) return false;  // dropping the transaction rolls it back
    } else {
        QM_TRY(connection.execute(
            "UPDATE cloud_links SET cloud_metadata_version = ?2, metadata_dirty = 0 WHERE skill_id = ?1", skill_id,
            metadata.metadata_version));
    }
    QM_TRY(write_cloud_metadata(connection, skill_id, metadata.display_name, metadata.short_description,
                                metadata.catalog, time));
    QM_TRY(resolve_open_reviews(connection, skill_id, "metadata_required", time));
    QM_TRY(resolve_open_reviews(connection, skill_id, "metadata_conflict", time));
    QM_TRY(transaction.commit());
    return true;
}

Result<std::int64_t> adopt_own_cloud_metadata(LibraryDatabase& db, std::string_view skill_id,
                                              std::int64_t cloud_metadata_version, std::int64_t metadata_generation) {
    const std::string now = common::now_rfc3339();
    auto& connection = db.connection();
    auto transaction = QM_TRY(Transaction::begin(connection));
    QM_TRY(connection.execute(
        "UPDATE cloud_links SET cloud_metadata_version = ?2 WHERE skill_id = ?1 "
        "AND COALESCE(cloud_metadata_version, 0) < ?2",
        skill_id, cloud_metadata_version));
    const bool cleared = QM_TRY(connection.execute(
                             "UPDATE cloud_links SET metadata_dirty = 0 WHERE skill_id = ?1 AND metadata_generation = ?2",
                             skill_id, metadata_generation)) > 0;
    const auto resolved = QM_TRY(connection.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?3 WHERE skill_id = ?1 "
        "AND kind = 'metadata_conflict' AND status = 'open' AND CASE WHEN json_valid(details_json) "
        "THEN COALESCE(json_extract(details_json, '$.cloudMetadataVersion'), 0) <= ?2 ELSE 0 END",
        skill_id, cloud_metadata_version, now));
    if (cleared) {
        QM_TRY(connection.execute(
            "DELETE FROM cloud_outbox WHERE skill_id = ?1 AND content_hash IN (SELECT cloud_revision_hash FROM "
            "cloud_links WHERE skill_id = ?1 UNION SELECT downloaded_hash FROM cloud_links WHERE skill_id = ?1)",
            skill_id));
    } else if (resolved > 0) {
        QM_TRY(connection.execute(
            "UPDATE cloud_outbox SET status = 'pending', last_error = NULL, updated_at = ?2 WHERE skill_id = ?1 "
            "AND status = 'conflict'",
            skill_id, now));
    }
    QM_TRY(transaction.commit());
    return resolved;
}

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

Result<void> update_metadata_attempts(LibraryDatabase& db, std::string_view skill_id, const MetadataAttempt& attempt) {
    auto& connection = db.connection();
    // Immediate, so the list read below is never outdated by another commit.
    auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    std::int64_t known_version = 0;
    json::Value attempts = json::Value::array();
    {
        Statement statement = QM_TRY(connection.prepare(
            "SELECT cloud_metadata_version, metadata_attempts_json FROM cloud_links WHERE skill_id = ?1"));
        QM_TRY(statement.bind_all(skill_id));
        if (!QM_TRY(statement.step())) return {};
        known_version = QM_TRY(statement.optional_integer(0)).value_or(0);
        if (!statement.is_null(1)) {
            auto parsed = json::parse_value(statement.any_text(1));
            if (parsed && parsed->is_array()) attempts = std::move(*parsed);
        }
    }
    json::Value kept = json::Value::array();
    for (auto& entry : attempts) {
        // An attempt that expected an older cloud version than the link now has is stale.
        auto expected = entry.is_object() ? entry.find("expectedVersion") : entry.end();
        bool stale = expected != entry.end() && expected->is_number_integer() &&
                     expected->get<std::int64_t>() < known_version;
        if (!stale) kept.push_back(std::move(entry));
    }
    kept.push_back(json::Value{{"generation", attempt.generation},
                               {"expectedVersion", attempt.expected_version},
                               {"snapshot", attempt.snapshot},
                               {"artworkSent", attempt.artwork_sent}});
    while (kept.size() > kMaxMetadataAttempts) kept.erase(kept.begin());
    const std::string kept_text = QM_TRY(json::write_compact(kept));
    before_first_write();
    QM_TRY(connection.execute("UPDATE cloud_links SET metadata_attempts_json = ?2 WHERE skill_id = ?1", skill_id,
                              kept_text));
    QM_TRY(transaction.commit());
    return {};
}

}  // namespace quenmarrow::database
