// The favourite queue and the cloud's favourites: plain operations, each write
// one statement. The cloud's flags are applied in one transaction, so a long
// list costs one commit, and only flags that change are written; what came
// before a failure stays.
#include "database/cloud_outbox.h"
#include "database/sqlite_transaction.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

Result<std::vector<database::FavoriteOutboxRow>> QuenmarrowService::favorite_outbox() {
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    return database::favorite_outbox(db);
}

Result<void> QuenmarrowService::delete_favorite_outbox(std::string_view skill_id) {
    const auto root = QM_TRY(require_library());
    auto db = QM_TRY(database::LibraryDatabase::open(root));
    return database::delete_favorite_outbox(db, skill_id);
}

Result<bool> QuenmarrowService::delete_favorite_outbox_generation(std::string_view skill_id,
                                                                  std::int64_t generation) {
    const auto root = QM_TRY(require_library());
    auto db = QM_TRY(database::LibraryDatabase::open(root));
    return database::delete_favorite_outbox_generation(db, skill_id, generation);
}

Result<std::size_t> QuenmarrowService::apply_personal_favorites(
    const std::vector<std::pair<std::string, bool>>& favorites) {
    if (favorites.empty()) return std::size_t{0};
    const auto root = QM_TRY(require_library());
    auto db = QM_TRY(database::LibraryDatabase::open(root));
    std::size_t changed = 0;
    // A long list reads every state once, inside the transaction, where no other
    // writer comes between, and writes only the flags that change. A short one
    // writes as it stands: reading all states would cost more than its writes.
    constexpr std::size_t kReadAheadFrom = 32;
    std::optional<std::unordered_map<std::string, database::PersonalFavoriteState>> states;
    auto apply_one = [&](std::size_t i) -> Result<void> {
        const auto& [skill_id, favorite] = favorites[i];
        QM_TRY(validate_identifier(skill_id));
        if (!states && favorites.size() >= kReadAheadFrom) states = QM_TRY(database::personal_favorite_states(db));
        database::PersonalFavoriteState* known = nullptr;
        if (states) {
            const auto found = states->find(skill_id);
            if (found == states->end()) return {};
            known = &found->second;
            if (known->queued || !(favorite ? known->differs_from_true : known->differs_from_false)) return {};
        }
        if (QM_TRY(database::apply_personal_favorite(db, skill_id, favorite))) {
            ++changed;
            if (known) {
                known->differs_from_false = favorite;
                known->differs_from_true = !favorite;
            }
        }
        return {};
    };
    QM_TRY(database::record_each_in_one_transaction(db.connection(), favorites.size(), apply_one,
                                                     database::RecordWrites::OneStatement));
    return changed;
}

}  // namespace quenmarrow::service
