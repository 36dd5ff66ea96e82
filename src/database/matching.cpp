// The checks run in a fixed order, each with its own message, before the
// first write. A prepared plan "mentions" the source when its operations text
// holds the id as a quoted JSON string, so an id that is a prefix of another
// id does not block the match.
#include "database/matching.h"

#include <vector>

#include "common/uuid.h"
#include "database/first_write_pause.h"
#include "database/sqlite_transaction.h"
#include "json/json.h"

namespace quenmarrow::database {

namespace {

// Holds what a source placement looked like before the match. The rows are copied out first
// because, once their skill_id is rewritten, nothing tells them apart from copies the target
// already had.
struct MovedPlacement {
    std::string id;
    std::string path;
    // Empty when the column is NULL; such a copy has nothing to compare and is moved without being
    // marked drifted.
    std::optional<std::string> observed_hash;
};

// Binds args in order to ?1, ?2 and so on, then reads column 0 of the first row. The result of
// step() is checked for errors but not for a missing row, so the SQL must be an aggregate such as
// COUNT(*), which yields one row even when nothing matches.
template <class... Args>
Result<std::int64_t> count_of(const Connection& connection, std::string_view sql, const Args&... args) {
    Statement statement = QM_TRY(connection.prepare(sql));
    QM_TRY(statement.bind_all(args...));
    QM_TRY(statement.step());
    return statement.integer(0);
}

// One query answers two questions. No row means the id is unknown; a row whose flag is 1 means the
// skill has a current revision hash, a stored revision or catalog metadata, and one of these is
// enough to refuse it.
Result<void> check_source(const Connection& connection, std::string_view source_id) {
    Statement statement = QM_TRY(connection.prepare(
        "SELECT current_revision_hash IS NOT NULL OR EXISTS (SELECT 1 FROM skill_revisions r WHERE r.skill_id = s.id) "
        "OR EXISTS (SELECT 1 FROM skill_catalog_metadata m WHERE m.skill_id = s.id) FROM skills s WHERE s.id = ?1"));
    QM_TRY(statement.bind_all(source_id));
    if (!QM_TRY(statement.step())) return fail("Unidentified skill not found");
    if (QM_TRY(statement.flag(0))) return fail("Only an unidentified, revisionless discovery can be matched");
    return {};
}

// The inner join makes a skill without catalog metadata look the same as a missing one, so both
// get the same failure. A success holding an empty optional is a different case: the target is
// valid but has no current revision.
Result<std::optional<std::string>> target_hash(const Connection& connection, std::string_view target_id) {
    Statement statement = QM_TRY(connection.prepare(
        "SELECT s.current_revision_hash FROM skills s JOIN skill_catalog_metadata m ON m.skill_id = s.id "
        "WHERE s.id = ?1"));
    QM_TRY(statement.bind_all(target_id));
    if (!QM_TRY(statement.step())) return fail("Cataloged target skill not found");
    return statement.optional_text(0);
}

Result<std::vector<MovedPlacement>> source_placements(const Connection& connection, std::string_view source_id) {
    Statement statement =
        QM_TRY(connection.prepare("SELECT id, path, observed_hash FROM placements WHERE skill_id = ?1"));
    QM_TRY(statement.bind_all(source_id));
    std::vector<MovedPlacement> placements;
    while (QM_TRY(statement.step()))
        placements.push_back(
            {QM_TRY(statement.text(0)), QM_TRY(statement.text(1)), QM_TRY(statement.optional_text(2))});
    return placements;
}

// Needs placement.observed_hash to be set, since it is dereferenced below; the caller checks that.
// It opens no transaction of its own and relies on the caller's, so the status change and its
// review are committed together.
Result<void> hold_drifted_copy(const Connection& connection, const MovedPlacement& placement,
                               std::string_view target_id, std::string_view expected_hash, std::string_view now) {
    QM_TRY(connection.execute("UPDATE placements SET status = 'drifted', updated_at = ?2 WHERE id = ?1",
                              placement.id, now));
    // The UPDATE and the INSERT below share this text. Its token is new on each call, so a token
    // read from the review's earlier details no longer equals the stored one.
    const std::string details =
        json::write_record_compact(json::Value{{"expectedHash", expected_hash},
                                               {"observedHash", *placement.observed_hash},
                                               {"path", placement.path},
                                               {"reviewToken", common::new_uuid_v4()}});
    // Reuses an open external_change review of this placement, which keeps its id and created_at.
    // Zero changed rows means there was none, and the INSERT below creates it.
    auto refreshed = QM_TRY(connection.execute(
        "UPDATE review_items SET skill_id = ?2, details_json = ?3 WHERE id = (SELECT id FROM review_items "
        "WHERE placement_id = ?1 AND kind = 'external_change' AND status = 'open' LIMIT 1)",
        placement.id, target_id, details));
    if (refreshed == 0)
        QM_TRY(connection.execute(
            "INSERT INTO review_items (id, kind, skill_id, placement_id, details_json, status, created_at) "
            "VALUES (?1, 'external_change', ?2, ?3, ?4, 'open', ?5)",
            common::new_uuid_v4(), target_id, placement.id, details, now));
    return {};
}

}  // namespace

Result<void> match_unidentified_skill(LibraryDatabase& db, std::string_view source_id, std::string_view target_id,
                                      std::string_view now) {
    // Tested before the transaction so that equal ids get this message. Further down they would
    // fail with a less helpful one, because check_source refuses a skill with catalog metadata and
    // target_hash requires it.
    if (source_id == target_id) return fail("Choose a different cataloged skill to match");
    auto& connection = db.connection();
    // Immediate, so the checks below never rest on a snapshot another commit outdates.
    auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    QM_TRY(check_source(connection, source_id));
    const auto expected_hash = QM_TRY(target_hash(connection, target_id));
    if (QM_TRY(count_of(connection, "SELECT COUNT(*) FROM placements WHERE skill_id = ?1", source_id)) == 0)
        return fail("Only a discovered unmanaged skill can be matched");
    // A single placement in another mode refuses the whole match: with three copies of which one
    // is not unmanaged, the count is 1 and nothing moves.
    if (QM_TRY(count_of(connection, "SELECT COUNT(*) FROM placements WHERE skill_id = ?1 AND mode <> 'unmanaged'",
                        source_id)) > 0)
        return fail("Managed placements cannot be reassigned by metadata matching");
    const std::string quoted_id = json::write_record_compact(json::Value(std::string(source_id)));
    if (QM_TRY(count_of(connection,
                        "SELECT COUNT(*) FROM change_plans WHERE status = 'prepared' AND instr(operations_json, ?1) > 0",
                        quoted_id)) > 0)
        return fail("Cancel the prepared change plan before matching this skill");

    // Must be read before the UPDATE below, after which source_id no longer selects these rows.
    const auto placements = QM_TRY(source_placements(connection, source_id));
    before_first_write();
    QM_TRY(connection.execute("UPDATE placements SET skill_id = ?2, updated_at = ?3 WHERE skill_id = ?1", source_id,
                              target_id, now));
    QM_TRY(connection.execute("UPDATE artifact_sources SET skill_id = ?2, updated_at = ?3 WHERE skill_id = ?1",
                              source_id, target_id, now));
    // Reviews of kind metadata_required stay with the source, where the next statement finds them
    // by source_id and closes the open ones.
    QM_TRY(connection.execute(
        "UPDATE review_items SET skill_id = ?2 WHERE skill_id = ?1 AND kind <> 'metadata_required'", source_id,
        target_id));
    QM_TRY(connection.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?2 WHERE skill_id = ?1 "
        "AND kind = 'metadata_required' AND status = 'open'",
        source_id, now));
    // Without a target hash there is no revision to differ from, so statuses stay as they are.
    // With target hash h1 and copies observed as h1, h2 and none, just the h2 copy is held as
    // drifted.
    if (expected_hash)
        for (const auto& placement : placements)
            if (placement.observed_hash && *placement.observed_hash != *expected_hash)
                QM_TRY(hold_drifted_copy(connection, placement, target_id, *expected_hash, now));
    // Runs after the moves, when the placements and sources already point at the target. Any count
    // but 1 returns before the commit, which undoes the moves too.
    if (QM_TRY(connection.execute("DELETE FROM skills WHERE id = ?1", source_id)) != 1)
        return fail("Unidentified skill could not be matched");
    QM_TRY(transaction.commit());
    return {};
}

}  // namespace quenmarrow::database
