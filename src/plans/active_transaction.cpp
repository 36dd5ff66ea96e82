// The apply's shared state. The mutexes are held only to copy or swap a
// value; journaling never switches itself off while a transaction is active.
#include "models/plan_operation_parts.h"
#include "plans/journal_database.h"
#include "plans/journal_owner.h"
#include "plans/path_precondition.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

void QuenmarrowService::set_untouched_by_apply(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(untouched_by_apply_.mutex);
    untouched_by_apply_.value = std::move(paths);
}

// Hands the list over and leaves an empty one behind, so a second call without a new set returns
// nothing.
std::vector<std::filesystem::path> QuenmarrowService::take_untouched_by_apply() {
    std::lock_guard lock(untouched_by_apply_.mutex);
    return std::exchange(untouched_by_apply_.value, {});
}

std::optional<std::filesystem::path> QuenmarrowService::active_transaction_path() {
    std::lock_guard lock(active_transaction_.mutex);
    return active_transaction_.value;
}

// The database is chosen before the folder is published, so a thread that sees the new folder
// finds its database already in place. The two mutexes are taken one after the other, never
// nested, which leaves no lock order to get wrong.
void QuenmarrowService::set_active_transaction_path(const std::filesystem::path& folder) {
    {
        std::lock_guard lock(transaction_database_.mutex);
        auto owner = plans::journal_owner(folder);
        // A folder without a journal owner gets a null database; swap_journal passes that null on
        // and record_started then stores no count in a row.
        transaction_database_.value = owner ? plans::JournalDatabase::of(owner->library_root) : nullptr;
    }
    std::lock_guard lock(active_transaction_.mutex);
    active_transaction_.value = folder;
}

void QuenmarrowService::clear_active_transaction_path() {
    {
        // Reverse order of the setter: the folder disappears first, so the database is dropped
        // only once new readers no longer find a transaction.
        std::lock_guard lock(active_transaction_.mutex);
        active_transaction_.value.reset();
    }
    std::lock_guard lock(transaction_database_.mutex);
    transaction_database_.value.reset();
}

std::optional<std::string> QuenmarrowService::started_record_token() {
    std::lock_guard lock(started_record_identity_.mutex);
    return started_record_identity_.value;
}

void QuenmarrowService::set_started_record_token(std::optional<std::string> token) {
    std::lock_guard lock(started_record_identity_.mutex);
    started_record_identity_.value = std::move(token);
}

std::shared_ptr<plans::JournalDatabase> QuenmarrowService::transaction_database() {
    std::lock_guard lock(transaction_database_.mutex);
    return transaction_database_.value;
}

// Without an active transaction this is a default journal; otherwise it is bound to the current
// folder and its database, which may be null.
plans::TransactionSwapJournal QuenmarrowService::swap_journal() {
    auto folder = active_transaction_path();
    if (!folder) return {};
    return plans::TransactionSwapJournal::in_transaction(*folder, transaction_database());
}

// Picks the error for a failed swap of the library copy. Once the swap reports the destination
// unchanged, its own error is kept only if the copy still matches the state read before the swap.
// With no earlier state, or when the copy cannot be read now, the answer is that the copy changed.
CoreError QuenmarrowService::library_swap_refused(const std::filesystem::path& library_copy,
                                                  const std::optional<models::PathPrecondition>& before,
                                                  const fsops::ReplaceFailure& failure) {
    if (!failure.destination_unchanged) return failure.error;
    if (failure.error.message() == fsops::kPutBackMessage || !before)
        return CoreError(std::string(kLibraryCopyChanged));
    auto now = plans::path_precondition(library_copy);
    if (now && now->matches(*before)) return failure.error;
    return CoreError(std::string(kLibraryCopyChanged));
}

}  // namespace quenmarrow::service
