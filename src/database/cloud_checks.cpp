// Writes that move a cloud link: update checks, reconciliation with content
// already installed, pins, restores and install rows. Every comparison of a
// check reads the link's values from before the update (one UPDATE statement).
#include <string>

#include "database/cloud_links.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

namespace {

// ?2 observed revision id, ?3 observed hash, ?4 observed version (or NULL).
// A version that is newer, equal, or unknown on the link moves it; so does the
// recorded id seen again without a version.
constexpr std::string_view kVersionAllows =
    "(cloud_revision_version IS NULL OR ?4 >= cloud_revision_version OR (?4 IS NULL AND cloud_revision_id IS ?2))";
// The recorded id seen again without a version keeps the recorded version.
constexpr std::string_view kNextVersion =
    "CASE WHEN cloud_revision_id IS ?2 AND ?4 IS NULL THEN cloud_revision_version ELSE ?4 END";

// Repeats one predicate in three CASEs, so version, hash and id move together or not at all, while
// last_synced_at is set either way. Content that differs from the download moves the link whatever
// its version. For content equal to the download a pin blocks the move, and without a pin the
// version rule decides: with version 7 on the link, an observed 5 leaves it and an observed 7 or 8
// moves it.
std::string check_statement() {
    // A missing observed version with another revision id can make the version rule NULL rather
    // than false; CASE takes its ELSE branch for NULL too, so the link stays.
    const std::string moves = "(NOT (pinned_revision_id IS NOT NULL AND downloaded_hash IS ?3) AND "
                              "(downloaded_hash IS NULL OR downloaded_hash IS NOT ?3 OR " +
                              std::string(kVersionAllows) + "))";
    return "UPDATE cloud_links SET "
           "cloud_revision_version = CASE WHEN " + moves + " THEN " + std::string(kNextVersion) +
           " ELSE cloud_revision_version END, "
           "cloud_revision_hash = CASE WHEN " + moves + " THEN ?3 ELSE cloud_revision_hash END, "
           "cloud_revision_id = CASE WHEN " + moves + " THEN ?2 ELSE cloud_revision_id END, "
           "last_synced_at = ?5 WHERE skill_id = ?1";
}

// Matches only when the download and the library's current revision are both the observed content;
// a NULL hash fails the = test. Pins play no part here, unlike in check_statement. With ?6 at 0
// the version rule is skipped, so a link at version 7 can go back to 5.
std::string reconcile_statement() {
    return "UPDATE cloud_links SET cloud_revision_version = " + std::string(kNextVersion) +
           ", cloud_revision_hash = ?3, cloud_revision_id = ?2, last_synced_at = ?5 "
           "WHERE skill_id = ?1 AND downloaded_hash = ?3 AND EXISTS "
           "(SELECT 1 FROM skills s WHERE s.id = ?1 AND s.current_revision_hash = ?3) AND (?6 = 0 OR " +
           std::string(kVersionAllows) + ")";
}

}  // namespace

// A skill without a link matches no row and still counts as success, since the number of changed
// rows is not looked at.
Result<void> record_cloud_check(LibraryDatabase& db, const CloudRevisionObservation& observation) {
    // Built once: a check records thousands of links with it.
    static const std::string statement = check_statement();
    QM_TRY(db.connection().execute(statement, observation.skill_id, observation.cloud_revision_id,
                                   observation.content_hash, observation.cloud_revision_version, observation.time));
    return {};
}

Result<bool> reconcile_installed_cloud_revision(LibraryDatabase& db, const CloudRevisionObservation& observation,
                                                bool guarded) {
    auto& connection = db.connection();
    // A savepoint, unlike BEGIN, can be opened inside a running transaction, so a caller may
    // already hold one.
    auto savepoint = QM_TRY(Savepoint::begin(connection, "reconcile_installed_cloud_revision"));
    auto changed = QM_TRY(connection.execute(reconcile_statement(), observation.skill_id,
                                             observation.cloud_revision_id, observation.content_hash,
                                             observation.cloud_revision_version, observation.time, guarded));
    // Copies from the updated link, not from the observation, so the install row gets the version
    // the update settled on: the recorded id seen again without a version leaves 7 in both places.
    if (changed > 0)
        QM_TRY(connection.execute(
            "INSERT INTO cloud_revision_installs (skill_id, content_hash, cloud_revision_id, cloud_revision_version, "
            "installed_at) SELECT skill_id, downloaded_hash, cloud_revision_id, cloud_revision_version, ?2 "
            "FROM cloud_links WHERE skill_id = ?1 AND downloaded_hash IS NOT NULL AND cloud_revision_id IS NOT NULL "
            "ON CONFLICT(skill_id, content_hash) DO UPDATE SET cloud_revision_id = excluded.cloud_revision_id, "
            "cloud_revision_version = excluded.cloud_revision_version, installed_at = excluded.installed_at",
            observation.skill_id, observation.time));
    QM_TRY(savepoint.release());
    return changed > 0;
}

// Keeps one row per skill and content hash, and the latest call wins: the same content under
// another revision replaces id, version and time, and a call without a version clears the recorded
// one.
Result<void> record_cloud_revision_install(const Connection& connection, std::string_view skill_id,
                                           std::string_view content_hash, std::string_view cloud_revision_id,
                                           std::optional<std::int64_t> version, std::string_view time) {
    QM_TRY(connection.execute(
        "INSERT INTO cloud_revision_installs (skill_id, content_hash, cloud_revision_id, cloud_revision_version, "
        "installed_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(skill_id, content_hash) DO UPDATE SET "
        "cloud_revision_id = excluded.cloud_revision_id, cloud_revision_version = excluded.cloud_revision_version, "
        "installed_at = excluded.installed_at",
        skill_id, content_hash, cloud_revision_id, version, time));
    return {};
}

Result<void> record_installed_revision(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                       std::string_view cloud_revision_id, std::optional<std::int64_t> version,
                                       std::string_view time) {
    return record_cloud_revision_install(db.connection(), skill_id, content_hash, cloud_revision_id, version, time);
}

// An empty optional clears the pin. The pin alone changes; record_cloud_check reads it to hold
// back moves for content equal to the download.
Result<void> set_pinned_cloud_revision(LibraryDatabase& db, std::string_view skill_id,
                                       const std::optional<std::string>& cloud_revision_id) {
    QM_TRY(db.connection().execute("UPDATE cloud_links SET pinned_revision_id = ?2 WHERE skill_id = ?1", skill_id,
                                   cloud_revision_id));
    return {};
}

// The CASE keeps the JSON functions away from malformed text, on which they would raise an error;
// NULL details also reach ELSE and are resolved. A review whose chosenRevision is true closes only
// if both hash and id match: one holding h2 and r2 stays open when h1 and r1 are passed.
Result<void> resolve_update_reviews_for(const Connection& connection, std::string_view skill_id,
                                        std::string_view content_hash, std::string_view cloud_revision_id,
                                        std::string_view time) {
    // Details that are not JSON hold no chosen revision.
    QM_TRY(connection.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?4 WHERE skill_id = ?1 "
        "AND kind = 'update_review' AND status = 'open' AND CASE WHEN json_valid(details_json) "
        "THEN json_type(details_json, '$.chosenRevision') IS NOT 'true' "
        "OR (json_extract(details_json, '$.candidate.contentHash') IS ?2 "
        "AND json_extract(details_json, '$.candidate.revisionId') IS ?3) ELSE 1 END",
        skill_id, content_hash, cloud_revision_id, time));
    return {};
}

// Pins the restored revision and leaves the cloud_revision columns alone, so the newest known
// revision stays on record. The previous revision is cleared, so the link no longer names one to
// go back to.
Result<void> record_cloud_restore(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                  std::string_view cloud_revision_id, std::string_view time) {
    auto& connection = db.connection();
    auto changed = QM_TRY(connection.execute(
        "UPDATE cloud_links SET downloaded_hash = ?2, downloaded_at = ?4, pinned_revision_id = ?3, "
        "previous_revision_hash = NULL, previous_revision_id = NULL, previous_revision_version = NULL "
        "WHERE skill_id = ?1",
        skill_id, content_hash, cloud_revision_id, time));
    // No matched row means no link; stopping here leaves the reviews untouched.
    if (changed == 0) return fail("Only downloaded skills can be rolled back");
    return resolve_update_reviews_for(connection, skill_id, content_hash, cloud_revision_id, time);
}

}  // namespace quenmarrow::database
