// Kept-aside transaction folders of the older layout
// (".quenmarrow-retained-{plan}-{uuid}"). They are never rolled back or
// finished: once the plan is proven settled the folder moves into quarantine,
// and every doubt fails the pass so that a person looks at it.
#include <fcntl.h>
#include <sys/stat.h>

#include "common/utf8.h"
#include "fsops/identities.h"
#include "fsops/regular_files.h"
#include "json/json.h"
#include "models/transaction_records.h"
#include "platform/sys/sys.h"
#include "recovery/quarantine.h"
#include "recovery/recovery_steps.h"
#include "recovery/retain_transaction.h"
#include "recovery/transaction_names.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;
using models::ChangePlanStatus;

namespace {

// A record of the folder: none when absent, else read as a regular file and parsed.
template <class Record>
Result<std::optional<Record>> retained_record(const std::filesystem::path& file, std::string_view not_regular,
                                              std::string_view mismatch, const std::string& plan) {
    // Absence is a valid answer and gives none. A failed look is returned as an error, so it
    // cannot pass for a missing record.
    auto st = QM_TRY(look_at_record(file));
    if (!st) return std::nullopt;
    // The type is checked before the read, so a folder or a pipe under the record's name fails
    // with its own message.
    if (!S_ISREG(st->st_mode)) return fail(std::string(not_regular));
    auto content = QM_TRY(fsops::read_regular_file(file));
    auto record = QM_TRY(json::read_text<Record>(content.bytes));
    // The plan id inside the record must equal the one in the folder's name, so a record belonging
    // to another plan cannot vouch for this folder.
    if (record.plan_id != plan) return fail(std::string(mismatch));
    return record;
}

}  // namespace

// Works inwards from the folder's name to its location, type, plan and records, and returns an
// error at the first doubt. Nothing is moved until the final call, so a failed pass leaves the
// folder where it was.
Result<void> recover_older_layout_folder(const std::filesystem::path& root,
                                         const std::filesystem::path& folder) {
    const std::string plan_id = QM_TRY(older_layout_plan(folder.filename().native()));
    if (folder.parent_path() != root / "Staging" / "Transactions")
        return fail("Retained recovery transaction is outside library staging");
    // Links are not followed, so a link bearing such a name is refused as not being a directory.
    auto st = sys::fstatat(AT_FDCWD, folder.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) return fail(CoreError::from_os(st.error()));
    if (!S_ISDIR(st->st_mode)) return fail("Retained recovery transaction is not a regular directory");
    auto canonical = sys::realpath(folder.native());
    if (!canonical) return fail(CoreError::from_os(canonical.error()));
    // The resolved path must equal the given one. If "/a" is a link to "/b", a folder given as
    // "/a/Staging/Transactions/x" resolves below "/b" and is refused, so root has to be given in
    // resolved form.
    if (std::filesystem::path(*canonical) != folder)
        return fail("Retained recovery transaction is not canonical");

    // The lambda keeps the database open only for this lookup, so the handle is released before
    // the folder is moved.
    auto plan = [&]() -> Result<std::optional<models::ChangePlan>> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        return database.get_plan(plan_id);
    }();
    if (!plan) return fail(std::move(plan).error());
    if (!*plan) return fail("Retained recovery transaction references an unknown change plan");
    // Both records are read before the status is looked at, so a damaged or mismatched one fails
    // the pass even for a completed plan. An absent one is judged only in the prepared case.
    auto journal = QM_TRY(retained_record<models::RecoveryJournal>(
        folder / "recovery.json", "Retained recovery journal is not a regular file",
        "Retained recovery journal does not match its transaction directory", plan_id));
    auto marker = QM_TRY(retained_record<models::AppliedMarker>(
        folder / "applied.json", "Retained recovery applied marker is not a regular file",
        "Retained recovery applied marker does not match its transaction directory", plan_id));
    switch ((*plan)->status) {
        case ChangePlanStatus::Failed:
        case ChangePlanStatus::Completed:
            break;
        case ChangePlanStatus::Prepared:
            // A prepared plan counts as settled only with a recovery journal and no applied
            // marker. A missing journal fails, and so does a journal with a marker beside it.
            if (!journal || marker)
                return fail("Retained recovery transaction for a prepared plan lacks a safe terminal proof");
            break;
        case ChangePlanStatus::Confirmed:
            return fail(
                "Retained recovery transaction belongs to an in-flight confirmed plan; manual recovery is "
                "required");
        default:
            return fail("Retained recovery transaction has an unsupported change plan state");
    }
    // The identity is taken after the checks and passed on as pinned_identity, so the move can be
    // tied to this folder and not just to its path.
    auto guard = QM_TRY(fsops::path_identity_guard(folder));
    if (!guard) return fail(std::string(kTransactionDisappeared));
    QM_TRY(retain_in_quarantine({.library_root = root,
                                 .source = folder,
                                 .original_path = common::to_lossy_utf8(folder.native()),
                                 .reason = "retired_windows_recovery_transaction",
                                 .plan_id = plan_id,
                                 .pinned_identity = guard->identity}));
    return {};
}

}  // namespace quenmarrow::recovery
