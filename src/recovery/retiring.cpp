// The database anchors hold the decisive copy of the state: a folder whose
// identity is not the anchored one never gets a ".retiring-" name, and a
// crash after the rename is finished from the recorded `retiring_name`.
#include "recovery/retiring.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/utf8.h"
#include "common/uuid.h"
#include "database/library_database.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "fsops/open_dir.h"
#include "fsops/recorded_removal.h"
#include "plans/created_entries.h"
#include "plans/generated_names.h"
#include "plans/journal_checks.h"
#include "plans/journal_owner.h"
#include "plans/journal_support.h"
#include "plans/record_files.h"
#include "plans/swap_journal.h"
#include "plans/transaction_folder.h"
#include "platform/sys/sys.h"
#include "recovery/containment_reviews.h"
#include "recovery/path_validation.h"
#include "recovery/refused_paths.h"
#include "recovery/retain_transaction.h"
#include "recovery/unfinished_writes.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;

namespace {

// Gives none both for an absent entry and for one whose identity cannot be read, so neither can
// equal a recorded token.
std::optional<std::string> token_of(const std::filesystem::path& path) {
    auto token = fsops::identity_token(path);
    if (!token || !*token) return std::nullopt;
    return **token;
}

// Record files are written directly in the folder and in its recorded "swaps": the
// temporaries of writes cut before their rename go first, so they keep nothing aside.
void discard_unfinished_record_writes(const std::filesystem::path& folder, const fsops::PathIdentity& accepted,
                                      const RecordedPaths& recorded) {
    auto top = fsops::open_dir_nofollow(folder);
    // The identity is compared on the opened descriptor and the later steps work through it, so a
    // folder put at the path after the opening is not touched.
    if (!top || top->identity != accepted) return;
    discard_unfinished_writes_at(top->fd.get(), folder);
    const auto swaps_entry = recorded.find("swaps");
    if (swaps_entry == recorded.end() || was_refused(folder / "swaps")) return;
    auto swaps = fsops::open_dir_nofollow_at(top->fd.get(), "swaps");
    // Opened relative to the checked folder and accepted only with an identity recorded for it; a
    // "swaps" that replaced the recorded one is left alone.
    if (!swaps || !swaps_entry->second.identities.contains(fsops::path_identity_token_of(swaps->identity))) return;
    discard_unfinished_writes_at(swaps->fd.get(), folder / "swaps");
}

bool must_outlive(const models::SwapRecord& record) {
    if (record.review_owed || record.changed_review_owed) return true;
    if (!record.set_aside || !record.set_aside_identity) return false;
    // A set-aside entry that is gone or replaced does not match the recorded token, so its record
    // need not outlive the folder.
    return token_of(*record.set_aside) == record.set_aside_identity;
}

}  // namespace

// Works in the order that crash recovery depends on: save the records that must outlive the
// folder, compare its identity with the anchors, record the new name, rename, then let
// finish_retiring empty it.
Result<void> retire_recovery_container(const std::filesystem::path& library_root,
                                       const std::filesystem::path& folder, std::string_view plan_id) {
    QM_TRY(service::validate_identifier(plan_id));
    QM_TRY(validate_recovery_container(library_root, folder));
    // These records sit in the folder that is about to be emptied, so the ones that owe a review
    // or name a set-aside entry still in place go to the pending journal first. If one cannot be
    // added, retiring stops while the folder still holds it.
    for (const auto& [file, record] : plans::recorded_swap_files(folder))
        if (must_outlive(record) && plans::swap_paths_valid(library_root, record, std::nullopt))
            QM_TRY(plans::add_pending_record(library_root, record));
    sys::crash_point("retire.pending_saved");
    auto identity = QM_TRY(fsops::path_identity(folder));
    if (!identity) return fail(std::string(kTransactionDisappeared));
    const std::string token = fsops::path_identity_token_of(*identity);
    std::optional<database::TransactionAnchors> anchors;
    {
        auto database = QM_TRY(database::LibraryDatabase::open(library_root));
        anchors = QM_TRY(database.transaction_anchors(plan_id));
    }
    // Without an anchored identity, or with a different one, nothing shows that this is the
    // recorded folder, so it is kept aside instead of emptied.
    if (!anchors || !anchors->root_identity || *anchors->root_identity != token)
        return retain_transaction(library_root, folder, plan_id, {});
    const std::string name =
        std::string(plans::kRetiringPrefix) + std::string(plan_id) + "-" + common::new_uuid_v4();
    // Recorded before the rename: in the other order, a stop between the two would leave a renamed
    // folder whose name the database does not know.
    QM_TRY(plans::update_transaction_state(library_root, plan_id, plans::SetRetiringName{name}));
    sys::crash_point("retire.name_recorded");
    const auto transactions = library_root / "Staging" / "Transactions";
    auto opened = QM_TRY(fsops::open_dir_nofollow(transactions));
    QM_TRY(fsops::rename_in_dir_if_same_identity(opened.fd.get(), folder.filename().native(), name, *identity,
                                                 folder));
    sys::crash_point("retire.renamed");
    // finish_retiring asks was_refused with paths below the new name, so earlier refusals have to
    // follow the folder before it runs.
    remap_refused(folder, transactions / name);
    return finish_retiring(library_root, transactions / name, plan_id);
}

// Once the database reads have succeeded, this returns success whichever way the folder ends:
// removed, kept aside, or marked and reported when it cannot be moved.
Result<void> finish_retiring(const std::filesystem::path& library_root, const std::filesystem::path& folder,
                             std::string_view plan_id) {
    std::optional<database::TransactionAnchors> anchors;
    std::vector<database::CreatedEntry> rows;
    {
        auto database = QM_TRY(database::LibraryDatabase::open(library_root));
        anchors = QM_TRY(database.transaction_anchors(plan_id));
        rows = QM_TRY(database.created_entries(plan_id));
    }
    std::optional<std::string> accepted;
    if (anchors) accepted = anchors->root_identity;
    RecordedPaths recorded;
    for (const auto& row : rows) {
        // A path that is not plain relative could lead outside the folder, so such a row gives no
        // right to remove anything.
        if (!plans::plain_relative(row.relative_path)) continue;
        auto& entry = recorded[row.relative_path];
        // Rows with the same path merge into one entry that accepts each of their identities;
        // is_dir comes from the last of them.
        entry.identities.insert(row.identity);
        entry.is_dir = row.is_dir;
    }
    const auto accepted_identity = accepted ? plans::parse_identity_token(*accepted) : std::nullopt;
    if (accepted_identity) {
        discard_unfinished_record_writes(folder, {accepted_identity->first, accepted_identity->second}, recorded);
        std::vector<fsops::RecordedEntry> entries;
        for (const auto& [relative, entry] : recorded) {
            if (was_refused(folder / relative)) continue;
            fsops::RecordedEntry removal{.path = relative, .identities = {}, .is_dir = entry.is_dir};
            for (const auto& token : entry.identities)
                if (auto parsed = plans::parse_identity_token(token))
                    removal.identities.push_back({parsed->first, parsed->second});
            entries.push_back(std::move(removal));
        }
        // Whatever this leaves is found below and keeps the folder aside.
        (void)fsops::remove_recorded_entries(folder, {accepted_identity->first, accepted_identity->second},
                                             entries);
        sys::crash_point("retire.entries_removed");
    }
    std::vector<std::filesystem::path> extras;
    // collect_unrecorded looks at what is inside the folder, so a refusal of the folder itself has
    // to be added here.
    if (was_refused(folder)) extras.push_back(folder);
    collect_unrecorded(folder, folder, recorded, extras);
    // remove_recorded stands last in the condition, so removal is not tried while an extra remains
    // or the folder no longer carries the anchored identity.
    if (extras.empty() && accepted && token_of(folder) == accepted &&
        plans::remove_recorded(folder, {*accepted})) {
        sys::crash_point("retire.folder_removed");
        plans::forget_anchors(library_root, plan_id);
        return {};
    }
    auto kept = retain_transaction(library_root, folder, plan_id, extras);
    if (kept) {
        plans::forget_anchors(library_root, plan_id);
        return {};
    }
    std::fprintf(stderr, "Quenmarrow could not keep a finished change aside: %s\n",
                 kept.error().message().c_str());
    mark_retired_and_report(library_root, folder);
    return {};
}

// Lists what is left after the removal. A file or link is listed even when it is recorded, since
// its presence alone means that it was not removed; a recorded directory with a matching identity
// is searched instead of listed.
void collect_unrecorded(const std::filesystem::path& transaction_folder, const std::filesystem::path& scan,
                        const RecordedPaths& recorded, std::vector<std::filesystem::path>& out) {
    auto opened = fsops::open_dir_nofollow(scan);
    if (!opened) return;
    auto names = fsops::child_names(opened->fd.get());
    if (!names) return;
    for (const auto& name : *names) {
        const auto path = scan / name;
        const std::string relative = path.lexically_relative(transaction_folder).generic_string();
        auto st = sys::fstatat(opened->fd.get(), name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISDIR(st->st_mode)) {
            out.push_back(path);
            continue;
        }
        const auto token = fsops::path_identity_token_of(fsops::identity_of(*st));
        auto entry = recorded.find(relative);
        // An unrecorded, replaced or refused directory is listed as one entry without its content.
        // If the recorded "swaps" still holds "x" and an unrecorded "other" holds "y", the list
        // gets "swaps/x" and "other".
        if (entry == recorded.end() || !entry->second.identities.contains(token) || was_refused(path)) {
            out.push_back(path);
            continue;
        }
        collect_unrecorded(transaction_folder, path, recorded, out);
    }
}

void mark_retired_and_report(const std::filesystem::path& library_root, const std::filesystem::path& folder) {
    if (auto owner = plans::journal_owner(folder)) {
        // The lambda gives QM_TRY a Result to return from, so a database failure ends this attempt
        // but not the function, which still goes on to the marker file.
        auto marked = [&]() -> Result<void> {
            auto database = QM_TRY(database::LibraryDatabase::open(owner->library_root));
            auto anchors = QM_TRY(database.transaction_anchors(owner->owner));
            // Starting from the stored row passes its other fields back unchanged; without one,
            // the new row is given just the plan id and the mark.
            database::TransactionAnchors row =
                anchors ? *anchors : database::TransactionAnchors{.plan_id = owner->owner};
            row.retired = true;
            return database.put_transaction_anchors(row);
        }();
        if (!marked)
            std::fprintf(stderr, "Quenmarrow could not record a finished change retired: %s\n",
                         marked.error().message().c_str());
    }
    if (auto written = plans::create_json_record(folder / "retired.json", service::now()); !written)
        std::fprintf(stderr, "Quenmarrow could not mark a finished change retired: %s\n",
                     written.error().message().c_str());
    auto database = database::LibraryDatabase::open(library_root);
    if (database) {
        auto reported = database->has_review_key_prefix(kContainmentKind,
                                                        "refused:" + common::to_lossy_utf8(folder.native()));
        // A review that already exists is enough. When the database cannot be opened or asked, the
        // review is owed anyway.
        if (reported && *reported) return;
    }
    owe_refused_review(library_root, folder, std::nullopt);
    refuse_record(folder);
}

void retire_or_report(const std::filesystem::path& library_root, const std::filesystem::path& folder,
                      std::string_view plan_id) {
    auto retired = retire_recovery_container(library_root, folder, plan_id);
    if (retired) return;
    std::fprintf(stderr, "Quenmarrow could not retire a finished change: %s\n",
                 retired.error().message().c_str());
    // The old path is gone when, for example, retiring failed after its rename; nothing is then
    // left here to keep aside or mark.
    if (!sys::fstatat(AT_FDCWD, folder.native(), AT_SYMLINK_NOFOLLOW)) return;
    if (retain_transaction(library_root, folder, plan_id, {})) return;
    auto database = database::LibraryDatabase::open(library_root);
    if (database) {
        auto anchors = database->transaction_anchors(plan_id);
        if (anchors && *anchors && (*anchors)->root_identity) {
            auto presence = plans::transaction_presence(folder, (*anchors)->root_identity);
            // A folder that is not found to be the anchored one gets a leftover review only, and
            // no "retired.json" is written into it.
            if (presence != plans::TransactionPresence::present) {
                report_leftover_once(library_root, folder);
                return;
            }
        }
    }
    mark_retired_and_report(library_root, folder);
}

}  // namespace quenmarrow::recovery
