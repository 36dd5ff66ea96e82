/*
 * Locates plan transaction folders, checks that one is still the expected directory, and keeps the
 * plan's anchors row current. The path functions work on names alone; only the presence check and
 * the side file scan look at the disk. A state change reads the row, alters one column and stores
 * the whole row again. Failures leave through QM_TRY before any later step runs.
 */
#include "plans/transaction_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "database/library_database.h"
#include "fsops/identities.h"
#include "plans/created_entries.h"
#include "platform/sys/sys.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

// transaction_entry recognises the same "Staging" and "Transactions" names, so the two must change
// together.
std::filesystem::path transaction_directory(const std::filesystem::path& library_root,
                                            std::string_view plan_id) {
    return library_root / "Staging" / "Transactions" / plan_id;
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> transaction_entry(
    const std::filesystem::path& path) {
    // The walk starts at the parent, so the transaction folder itself never matches. For
    // "/lib/Staging/Transactions/p1/a/b" it tries "a", then stops at "p1" and returns that folder
    // with "a/b".
    for (auto folder = path.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        auto parent = folder.parent_path();
        if (parent.filename() != "Transactions" || parent.parent_path().filename() != "Staging") continue;
        if (folder.filename().native().starts_with('.')) return std::nullopt;
        auto relative = path.lexically_relative(folder);
        // A trailing slash, as in "Transactions/p1/", gets this far and yields ".", which still
        // means the folder itself.
        if (relative.empty() || relative == "." || *relative.begin() == "created") return std::nullopt;
        return std::pair{folder, relative};
    }
    return std::nullopt;
}

TransactionPresence transaction_presence(const std::filesystem::path& folder,
                                         const std::optional<std::string>& expected_root_identity) {
    // Links are not followed, so a symlink standing in the folder's place is not_ours even when it
    // leads to a directory.
    auto st = sys::fstatat(AT_FDCWD, folder.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) return TransactionPresence::missing;
    if (!S_ISDIR(st->st_mode)) return TransactionPresence::not_ours;
    if (!expected_root_identity) return TransactionPresence::present;
    auto token = fsops::identity_token(folder);
    // An identity that cannot be read, or is absent, counts the same as a different one: without
    // proof the folder is not ours.
    if (!token || !*token || **token != *expected_root_identity) return TransactionPresence::not_ours;
    return TransactionPresence::present;
}

namespace {

// Joins the lambdas into one overload set for std::visit. A new alternative of
// TransactionStateChange without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

Result<void> update_transaction_state(const std::filesystem::path& library_root, std::string_view plan_id,
                                      const TransactionStateChange& change) {
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    return update_transaction_state(database, plan_id, change);
}

Result<void> update_transaction_state(database::LibraryDatabase& database, std::string_view plan_id,
                                      const TransactionStateChange& change) {
    auto anchors = QM_TRY(database.transaction_anchors(plan_id));
    database::TransactionAnchors row =
        anchors ? *anchors : database::TransactionAnchors{.plan_id = std::string(plan_id)};
    std::visit(Overloaded{[&](const SetRecoveryJournal& set) { row.recovery_journal = set.journal; },
                          [&](const SetRetiringName& set) { row.retiring_name = set.name; },
                          [&](const ResetStartedOperations&) { row.started_operations = 0; }},
               change);
    // The put takes the complete row, which is why the columns that were not changed had to be
    // read first.
    QM_TRY(database.put_transaction_anchors(row));
    sys::crash_point("transaction_state.stored");
    return {};
}

Result<void> note_database_files(const std::filesystem::path& transaction_folder) {
    CreatedMap present;
    for (const char* name : {"database.sqlite-wal", "database.sqlite-shm", "database.sqlite-journal"}) {
        // A file that does not exist gives an empty token and is skipped, while a failed lookup
        // ends the call before anything is noted.
        auto token = QM_TRY(fsops::identity_token(transaction_folder / name));
        if (token) present.emplace(name, CreatedMark{*token, false});
    }
    return note_created(transaction_folder, present);
}

}  // namespace quenmarrow::plans
