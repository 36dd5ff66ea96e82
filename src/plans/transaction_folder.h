// The transaction folder of a plan ("Staging/Transactions/{plan}") and the
// plan's anchors row: where entries of the folder are, whether the folder is
// still the one the anchors name, and the one-column updates of the row.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error/core_error.h"

namespace quenmarrow::database {
class LibraryDatabase;
}

namespace quenmarrow::plans {

std::filesystem::path transaction_directory(const std::filesystem::path& library_root,
                                            std::string_view plan_id);

// (transaction folder, path below it) for an entry that may be recorded as created;
// none inside moved folders, for the folder itself and below "created".
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> transaction_entry(
    const std::filesystem::path& path);

enum class TransactionPresence { present, missing, not_ours };
TransactionPresence transaction_presence(const std::filesystem::path& folder,
                                         const std::optional<std::string>& expected_root_identity);

// The one column that update_transaction_state changes.
struct SetRecoveryJournal {
    std::string journal{};  // compact RecoveryJournal
};
struct SetRetiringName {
    std::string name{};
};
struct ResetStartedOperations {};
using TransactionStateChange = std::variant<SetRecoveryJournal, SetRetiringName, ResetStartedOperations>;

// Read-modify-write of the plan's anchors row (a fresh row when there is none).
Result<void> update_transaction_state(const std::filesystem::path& library_root, std::string_view plan_id,
                                      const TransactionStateChange& change);
// The same through an open connection, inside its transaction when one is open.
Result<void> update_transaction_state(database::LibraryDatabase& database, std::string_view plan_id,
                                      const TransactionStateChange& change);

// Records the engine's side files beside "database.sqlite" that exist.
Result<void> note_database_files(const std::filesystem::path& transaction_folder);

}  // namespace quenmarrow::plans
