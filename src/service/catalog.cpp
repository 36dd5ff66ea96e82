// The catalog reads and edits of the service. Reads take no lock; each edit
// validates its input before the library is resolved or locked, then writes
// inside the coordination. Reorder and match build the returned state while
// the coordination is still held, so it shows exactly their write.
#include "database/matching.h"
#include "database/publishers_packs.h"
#include "database/skill_metadata.h"
#include "database/skills.h"
#include "service/catalog_validation.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

namespace {

// A coordinated write that opens the database and answers what `write` gives.
template <class T, class Write>
Result<T> coordinated_write(QuenmarrowService& service, const std::filesystem::path& root, Write write) {
    // The coordinated body answers only success or failure, so the value travels out through this
    // optional. It is filled before the body returns success, which is what makes the dereference
    // at the end valid.
    std::optional<T> written;
    auto body = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        // The time is taken inside the coordinated body, so it marks the write itself and not the
        // moment the request arrived.
        written = QM_TRY(write(db, now()));
        return {};
    };
    // An error from opening the database or from the write returns here, before the still empty
    // optional is touched.
    QM_TRY(service.with_coordinated_library_mutation(root, body));
    return std::move(*written);
}

// The same for an edit that answers the library state, built after the database is closed.
template <class Write>
Result<models::AppState> coordinated_state_write(QuenmarrowService& service,
                                                 const std::filesystem::path& root, Write write) {
    std::optional<models::AppState> state;
    auto body = [&]() -> Result<void> {
        {
            // The inner block ends the life of this database before app_state opens another one on
            // the same library.
            auto db = QM_TRY(database::LibraryDatabase::open(root));
            QM_TRY(write(db, now()));
        }
        // This can be called with the coordination held because app_state does not enter it again.
        // A library that cannot be opened at this point comes back as the unavailable state; a
        // failed list or count read fails the whole call.
        state = QM_TRY(service.app_state());
        return {};
    };
    QM_TRY(service.with_coordinated_library_mutation(root, body));
    return std::move(*state);
}

}  // namespace

// Opens a database for this one read and keeps nothing between calls, so each call sees the
// library as it is then.
Result<std::vector<models::Publisher>> QuenmarrowService::publishers() {
    const auto root = QM_TRY(require_library());
    return database::list_publishers(QM_TRY(database::LibraryDatabase::open(root)));
}

Result<std::vector<models::Pack>> QuenmarrowService::packs() {
    const auto root = QM_TRY(require_library());
    return database::list_packs(QM_TRY(database::LibraryDatabase::open(root)));
}

Result<models::SkillDetail> QuenmarrowService::skill_detail(std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    auto detail = QM_TRY(database::skill_detail(db, skill_id));
    // The database answers an unknown skill with an empty optional; here that becomes an error, so
    // callers get either a full detail or a message.
    if (!detail) return fail("Skill not found");
    return std::move(*detail);
}

Result<std::vector<models::RevisionSummary>> QuenmarrowService::revisions(std::string_view skill_id) {
    // A malformed id fails before the library is resolved, so the caller hears about the id even
    // when the library is unavailable.
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    return database::list_revisions(QM_TRY(database::LibraryDatabase::open(root)), skill_id);
}

Result<models::Publisher> QuenmarrowService::save_publisher(const models::PublisherInput& input) {
    QM_TRY(validate_publisher_input(input));
    const auto root = QM_TRY(require_library());
    // The lambda captures the input by reference, which holds because coordinated_write runs it
    // before this method returns.
    return coordinated_write<models::Publisher>(*this, root,
                                                [&](database::LibraryDatabase& db, std::string time) {
                                                    return database::save_publisher(db, input, time);
                                                });
}

Result<models::Pack> QuenmarrowService::save_pack(const models::PackInput& input) {
    QM_TRY(validate_pack_input(input));
    const auto root = QM_TRY(require_library());
    // Answers the pack that the database function returns, not the input, so the caller sees the
    // values as that function gives them.
    return coordinated_write<models::Pack>(*this, root, [&](database::LibraryDatabase& db, std::string time) {
        return database::save_pack(db, input, time);
    });
}

Result<models::AppState> QuenmarrowService::reorder_packs(std::string_view publisher_id,
                                                          const std::vector<std::string>& pack_ids) {
    QM_TRY(validate_reorder_input(publisher_id, pack_ids));
    const auto root = QM_TRY(require_library());
    // The time is left unnamed because reordering has no use for it; the helper hands one to every
    // write so that all of them fit the same call. The ids go on in the caller's order.
    return coordinated_state_write(*this, root, [&](database::LibraryDatabase& db, const std::string&) {
        return database::reorder_packs(db, publisher_id, pack_ids);
    });
}

Result<models::SkillCatalogMetadata> QuenmarrowService::save_skill_metadata(
    const models::SkillMetadataInput& input) {
    QM_TRY(validate_skill_metadata_input(input));
    const auto root = QM_TRY(require_library());
    // Unlike match_skill_metadata below, this answers only the saved metadata; a caller that needs
    // the whole state has to read it separately.
    return coordinated_write<models::SkillCatalogMetadata>(
        *this, root, [&](database::LibraryDatabase& db, std::string time) {
            return database::save_skill_metadata(db, input, time);
        });
}

Result<models::AppState> QuenmarrowService::match_skill_metadata(const models::MatchSkillInput& input) {
    // With two malformed ids the source is the one reported. Both checks test form only; the
    // skills themselves are first looked at by the write.
    QM_TRY(validate_identifier(input.source_skill_id));
    QM_TRY(validate_identifier(input.target_skill_id));
    const auto root = QM_TRY(require_library());
    return coordinated_state_write(*this, root, [&](database::LibraryDatabase& db, const std::string& time) {
        return database::match_unidentified_skill(db, input.source_skill_id, input.target_skill_id, time);
    });
}

}  // namespace quenmarrow::service
