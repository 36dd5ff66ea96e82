// Cloud metadata versions and conflicts on the service: push attempts and
// versions recorded, own writes adopted, cloud metadata applied unless a local
// edit intervened, and the "metadata_conflict" reviews opened and read back.
// Every writer runs under the library coordination; the two reads do not.
// Lists run in one transaction, each element in a savepoint of its own.
#include "database/cloud_outbox.h"
#include "database/sqlite_transaction.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

namespace {

// Reads and writes the cloud side of a skill's metadata. Each member that takes an id checks it
// first, then requires a library and opens a database on its root. Writers open that database
// inside the callback they hand to with_coordinated_library_mutation, so the connection lives no
// longer than the coordinated step. The list writers check each element's id within that element's
// own callback. The kind text below is what both reads use to tell metadata conflicts from other
// reviews.
constexpr std::string_view kMetadataConflict = "metadata_conflict";

}  // namespace

// Rebuilds a conflict from its review row: the row supplies the skill id, and the stored details
// supply the cloud values and the cloud metadata version.
Result<models::OpenMetadataConflict> QuenmarrowService::metadata_conflict(std::string_view review_id) {
    QM_TRY(validate_identifier(review_id));
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    const auto review = QM_TRY(db.get_review(review_id));
    // A missing review and a review of another kind get the same message; the null test comes
    // first because the kind is read through the pointer.
    if (!review || review->kind != kMetadataConflict)
        return fail("This review is not an open metadata conflict");
    if (!review->skill_id) return fail("Metadata conflict has no skill");
    auto stored = QM_TRY(models::stored_metadata_conflict_from_value(review->details));
    // The row's skill id replaces whatever the parsed details hold, so the update to apply and the
    // conflict's own skill id cannot differ.
    stored.cloud_apply.skill_id = *review->skill_id;
    return models::OpenMetadataConflict{std::move(stored.cloud_apply), *review->skill_id,
                                        stored.cloud_metadata_version};
}

Result<bool> QuenmarrowService::metadata_conflict_open(std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    return db.metadata_conflict_open(skill_id, kMetadataConflict);
}

// Writes one review per conflict, reusing the skill's open review where there is one.
Result<void> QuenmarrowService::open_metadata_conflicts(const std::vector<models::MetadataConflict>& conflicts) {
    // An empty list succeeds before a library is required, so it works with none configured and
    // takes no coordination.
    if (conflicts.empty()) return {};
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        // Taken once, so every review written by this call carries the same time.
        const std::string time = now();
        // One read of the open reviews, not one scan per conflict.
        auto open = QM_TRY(database::open_metadata_conflict_ids(db));
        return database::record_each_in_one_transaction(
            db.connection(), conflicts.size(), [&](std::size_t i) -> Result<void> {
                const auto& conflict = conflicts[i];
                QM_TRY(validate_identifier(conflict.skill_id));
                const auto details = QM_TRY(conflict.details());
                auto found = open.find(conflict.skill_id);
                const std::optional<std::string> existing =
                    found == open.end() ? std::nullopt : std::optional(found->second);
                // With no existing id this call yields the id for a review the map did not know.
                // If the list names one skill twice and it had no open review, the first pass gets
                // nullopt and stores the returned id, and the second pass finds that id and passes
                // it as existing.
                auto id = QM_TRY(database::put_metadata_conflict_review(db, existing, conflict.skill_id, details, time));
                // Only once the savepoint holds: a rolled-back insert must not be named again.
                open.insert_or_assign(conflict.skill_id, std::move(id));
                return {};
            });
    });
}

Result<void> QuenmarrowService::record_metadata_attempt(std::string_view skill_id,
                                                        const models::MetadataAttempt& attempt) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::update_metadata_attempts(db, skill_id, attempt);
    });
}

Result<std::size_t> QuenmarrowService::adopt_own_cloud_metadata(std::string_view skill_id,
                                                                std::int64_t cloud_metadata_version,
                                                                std::int64_t metadata_generation) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<std::size_t> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        const auto resolved =
            QM_TRY(database::adopt_own_cloud_metadata(db, skill_id, cloud_metadata_version, metadata_generation));
        // The count comes from the database call; it is only converted to the unsigned type
        // callers get.
        return static_cast<std::size_t>(resolved);
    });
}

Result<bool> QuenmarrowService::record_cloud_metadata_version(std::string_view skill_id,
                                                              std::int64_t cloud_metadata_version,
                                                              std::int64_t metadata_generation) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<bool> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        // The generation goes down with the version and the database's yes or no is returned
        // unchanged, so false is an answer here and not a failure.
        return database::record_cloud_metadata_version(db, skill_id, cloud_metadata_version, metadata_generation);
    });
}

Result<models::CloudMetadataApplyResult> QuenmarrowService::apply_cloud_metadata(
    const std::vector<models::CloudMetadataUpdate>& updates) {
    // Lives outside the callback, which fills it by reference because the coordinated step itself
    // returns no value.
    models::CloudMetadataApplyResult result;
    if (updates.empty()) return result;
    const auto root = QM_TRY(require_library());
    auto apply_all = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        const std::string time = now();
        return database::record_each_in_one_transaction(
            db.connection(), updates.size(), [&](std::size_t i) -> Result<void> {
                const auto& update = updates[i];
                QM_TRY(validate_identifier(update.skill_id));
                // False means the update was not applied, which is not an error. The whole update
                // is kept in skipped so the caller can still act on it: three updates with the
                // second refused give applied 2 and one skipped entry.
                const bool applied = QM_TRY(database::apply_cloud_metadata(
                    db.connection(), update.skill_id, update.title, update.description, update.source, time,
                    update.metadata_generation));
                if (applied)
                    ++result.applied;
                else
                    result.skipped.push_back(update);
                return {};
            });
    };
    // If the coordinated step fails, this returns the error and the counts gathered so far are
    // dropped with the result.
    QM_TRY(with_coordinated_library_mutation(root, apply_all));
    return result;
}

}  // namespace quenmarrow::service
