// The upload and favourite queues. Queueing a skill again replaces what is to
// be sent but keeps the row's id, attempts and creation time; a favourite's
// generation lets the outbox pass delete only the change it pushed.
#include "database/cloud_outbox.h"

#include "common/time_text.h"
#include "common/uuid.h"

namespace quenmarrow::database {

// An absent status compares unequal to each literal, so it ends as None, just like a text not
// listed here.
models::UploadStatus upload_status_from_string(const std::optional<std::string>& status) {
    if (status == "pending") return models::UploadStatus::Pending;
    if (status == "failed") return models::UploadStatus::Failed;
    if (status == "conflict") return models::UploadStatus::Conflict;
    return models::UploadStatus::None;
}

Result<std::vector<CloudOutboxRow>> cloud_outbox(const LibraryDatabase& db) {
    // The left join keeps queued skills that have no link. Reading the link's generation in the
    // same statement as the row ties the two together, which delete_cloud_outbox_if_generation
    // relies on when it compares both later.
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT o.id, o.skill_id, o.content_hash, o.organization_id, o.slug, o.status, o.attempts, o.last_error, "
        "COALESCE(c.metadata_generation, 0) FROM cloud_outbox o LEFT JOIN cloud_links c ON c.skill_id = o.skill_id "
        "ORDER BY o.created_at, o.id"));
    std::vector<CloudOutboxRow> rows;
    while (QM_TRY(statement.step())) {
        CloudOutboxRow row;
        row.id = QM_TRY(statement.text(0));
        row.skill_id = QM_TRY(statement.text(1));
        row.content_hash = QM_TRY(statement.text(2));
        row.organization_id = QM_TRY(statement.optional_text(3));
        row.slug = QM_TRY(statement.text(4));
        row.status = QM_TRY(statement.text(5));
        row.attempts = QM_TRY(statement.integer(6));
        row.last_error = QM_TRY(statement.optional_text(7));
        row.metadata_generation = QM_TRY(statement.integer(8));
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<FavoriteOutboxRow>> favorite_outbox(const LibraryDatabase& db) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT skill_id, favorite, generation, updated_at FROM cloud_favorite_outbox ORDER BY updated_at, skill_id"));
    std::vector<FavoriteOutboxRow> rows;
    // The values fill FavoriteOutboxRow by position, so the column order, the reads and the
    // struct's field order must change together.
    while (QM_TRY(statement.step()))
        rows.push_back({QM_TRY(statement.text(0)), QM_TRY(statement.flag(1)), QM_TRY(statement.integer(2)),
                        QM_TRY(statement.text(3))});
    return rows;
}

Result<std::string> enqueue_cloud_upload(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                         const std::optional<std::string>& organization_id, std::string_view slug,
                                         std::string_view time) {
    const auto& connection = db.connection();
    // The new id and the zero attempts apply only to a fresh row. A row that failed after 3
    // attempts becomes pending with its error cleared and still shows 3, and its kept creation
    // time holds its place in the order cloud_outbox reads.
    QM_TRY(connection.execute(
        "INSERT INTO cloud_outbox (id, skill_id, content_hash, organization_id, slug, status, attempts, last_error, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', 0, NULL, ?6, ?6) "
        "ON CONFLICT(skill_id) DO UPDATE SET content_hash = excluded.content_hash, "
        "organization_id = excluded.organization_id, slug = excluded.slug, status = 'pending', last_error = NULL, "
        "updated_at = excluded.updated_at",
        common::new_uuid_v4(), skill_id, content_hash, organization_id, slug, time));
    // On a conflict the older row keeps its id and the generated one is discarded, so the id to
    // return has to be read back.
    Statement statement = QM_TRY(connection.prepare("SELECT id FROM cloud_outbox WHERE skill_id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return fail("Cloud upload was not queued");
    return statement.text(0);
}

// A new slug also re-arms the row: whatever stopped it before, it is pending again without an
// error, and its attempts stay. False means the skill has nothing queued.
Result<bool> set_cloud_outbox_slug(LibraryDatabase& db, std::string_view skill_id, std::string_view slug,
                                   std::string_view time) {
    auto changed = QM_TRY(db.connection().execute(
        "UPDATE cloud_outbox SET slug = ?2, status = 'pending', last_error = NULL, updated_at = ?3 WHERE skill_id = ?1",
        skill_id, slug, time));
    return changed > 0;
}

// The count is raised inside the statement, so no earlier read of it can be outdated. An increment
// of 0 changes the status without counting an attempt, and an absent error clears the stored one.
// An id that matches no row is not reported.
Result<void> update_cloud_outbox(LibraryDatabase& db, std::string_view row_id, std::string_view status,
                                 const std::optional<std::string>& last_error, std::uint32_t attempts_increment,
                                 std::string_view time) {
    QM_TRY(db.connection().execute(
        "UPDATE cloud_outbox SET status = ?2, last_error = ?3, attempts = attempts + ?4, updated_at = ?5 WHERE id = ?1",
        row_id, status, last_error, static_cast<std::int64_t>(attempts_increment), time));
    return {};
}

// The organization is compared with IS because it may be NULL, and an equals sign never matches
// NULL. Status and attempts are not compared, so a change to those alone does not keep the row. If
// it was read at generation 4 and the link is now at 5, nothing is deleted, and the caller gets
// the same success. A skill without a link never passes the EXISTS test.
Result<void> delete_cloud_outbox_if_generation(LibraryDatabase& db, const CloudOutboxRow& row) {
    // A row re-armed in place keeps its id: the content it names decides too.
    QM_TRY(db.connection().execute(
        "DELETE FROM cloud_outbox WHERE id = ?1 AND content_hash = ?3 AND organization_id IS ?4 AND slug = ?5 "
        "AND EXISTS (SELECT 1 FROM cloud_links c WHERE c.skill_id = ?2 AND c.metadata_generation = ?6)",
        row.id, row.skill_id, row.content_hash, row.organization_id, row.slug, row.metadata_generation));
    return {};
}

// The generation goes up even when the same value is queued again. If a push read generation 2 and
// another change makes it 3, delete_favorite_outbox_generation called with 2 finds no row, and the
// newer change stays queued.
Result<void> enqueue_favorite(LibraryDatabase& db, std::string_view skill_id, bool favorite, std::string_view time) {
    QM_TRY(db.connection().execute(
        "INSERT INTO cloud_favorite_outbox (skill_id, favorite, updated_at, generation) VALUES (?1, ?2, ?3, 1) "
        "ON CONFLICT(skill_id) DO UPDATE SET favorite = excluded.favorite, updated_at = excluded.updated_at, "
        "generation = cloud_favorite_outbox.generation + 1",
        skill_id, favorite, time));
    return {};
}

// Drops the queued change whatever its generation, including one queued since the caller last read
// the row. After a push, delete_favorite_outbox_generation is the one that spares a newer change.
Result<void> delete_favorite_outbox(LibraryDatabase& db, std::string_view skill_id) {
    QM_TRY(db.connection().execute("DELETE FROM cloud_favorite_outbox WHERE skill_id = ?1", skill_id));
    return {};
}

// False covers both a row already gone and one replaced since it was read.
Result<bool> delete_favorite_outbox_generation(LibraryDatabase& db, std::string_view skill_id,
                                               std::int64_t generation) {
    return QM_TRY(db.connection().execute(
               "DELETE FROM cloud_favorite_outbox WHERE skill_id = ?1 AND generation = ?2", skill_id,
               generation)) > 0;
}

// IS NOT treats a NULL flag as different from both values, so an unset favourite gets written,
// while an equal one keeps its updated_at. False therefore has three causes: the value already
// matches, a local change is queued, or the skill has no catalog metadata row.
Result<bool> apply_personal_favorite(LibraryDatabase& db, std::string_view skill_id, bool favorite) {
    // The queued-change test sits in the statement itself: a change queued
    // between a separate test and the write would otherwise be overwritten.
    auto changed = QM_TRY(db.connection().execute(
        "UPDATE skill_catalog_metadata SET favorite = ?2, updated_at = ?3 WHERE skill_id = ?1 AND favorite IS NOT ?2 "
        "AND NOT EXISTS (SELECT 1 FROM cloud_favorite_outbox WHERE skill_id = ?1)",
        skill_id, favorite, common::now_rfc3339()));
    return changed > 0;
}

// Reads in one pass what apply_personal_favorite would test skill by skill. The answer can be
// outdated by the time it is used, so it serves to skip needless writes, while the write still
// makes its own test.
Result<std::unordered_map<std::string, PersonalFavoriteState>> personal_favorite_states(const LibraryDatabase& db) {
    // These comparisons must stay the same as the one in apply_personal_favorite. A stored 1
    // differs from false only, a 0 from true only, and a NULL from both, so a NULL flag needs a
    // write either way.
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT m.skill_id, m.favorite IS NOT 0, m.favorite IS NOT 1, "
        "EXISTS (SELECT 1 FROM cloud_favorite_outbox o WHERE o.skill_id = m.skill_id) FROM skill_catalog_metadata m"));
    std::unordered_map<std::string, PersonalFavoriteState> states;
    while (QM_TRY(statement.step()))
        states.emplace(QM_TRY(statement.text(0)),
                       PersonalFavoriteState{QM_TRY(statement.flag(1)), QM_TRY(statement.flag(2)),
                                             QM_TRY(statement.flag(3))});
    return states;
}

// The comparison with IS NOT also catches links whose role is still NULL, which a plain inequality
// would pass over.
Result<void> set_organization_role(LibraryDatabase& db, std::string_view organization_id,
                                   models::OrganizationRole role) {
    // Links already holding the role are left unwritten: a check repeats the same roles every time.
    QM_TRY(db.connection().execute("UPDATE cloud_links SET organization_role = ?2 WHERE organization_id = ?1 "
                                   "AND organization_role IS NOT ?2",
                                   organization_id, std::string(json::enum_text(role))));
    return {};
}

}  // namespace quenmarrow::database
