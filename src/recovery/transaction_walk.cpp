// The walk of "Staging/Transactions": each entry is told apart by its name
// and only the system's own names are acted on. Kept-aside folders are never
// opened, moved or removed; retiring folders are finished only when their
// anchors row names them and their identity is the anchored one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/utf8.h"
#include "fsops/identities.h"
#include "fsops/open_dir.h"
#include "plans/generated_names.h"
#include "plans/journal_owner.h"
#include "plans/swap_journal.h"
#include "platform/sys/sys.h"
#include "recovery/containment_reviews.h"
#include "recovery/recovery_steps.h"
#include "recovery/refused_paths.h"
#include "recovery/retiring.h"
#include "recovery/transaction_names.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;

namespace {

std::string text_of(const std::filesystem::path& path) { return common::to_lossy_utf8(path.native()); }

// A rollback_conflict review "refused:{path}…" in any status, or a pending record that refused it.
bool kept_aside_explained(const std::filesystem::path& root, const std::filesystem::path& folder) {
    const std::string path = text_of(folder);
    auto database = database::LibraryDatabase::open(root);
    // Doubt counts as explained: when the database cannot be opened, or the review lookup below
    // fails, no refusal is recorded for the folder.
    if (!database) return true;
    auto reviewed = database->has_review_key_prefix("rollback_conflict", "refused:" + path);
    if (!reviewed || *reviewed) return true;
    for (const auto& [file, record] : plans::recorded_swap_files(pending_preservations(root)))
        if (record.refused_record && record.refused_record->starts_with(path)) return true;
    return false;
}

void visit_kept_aside(const std::filesystem::path& root, const std::filesystem::path& folder) {
    // A link or a plain file under a retained name is passed over without a refusal.
    if (!fsops::is_real_directory(folder)) return;
    if (!kept_aside_explained(root, folder)) refuse_record(folder);
}

// Answers true only when the owner, its database and its anchors row could all be read and the row
// is marked retired. A failure on the way gives false, so the entry then goes through the ordinary
// handling.
bool owner_retired(const std::filesystem::path& entry) {
    auto owner = plans::journal_owner(entry);
    if (!owner) return false;
    auto database = database::LibraryDatabase::open(owner->library_root);
    if (!database) return false;
    auto row = database->transaction_anchors(owner->owner);
    return row && *row && (*row)->retired;
}

// Whether the anchors row says the folder is the plan's own on its way out.
bool retiring_matches(const std::filesystem::path& root, const std::filesystem::path& folder,
                      const std::string& name, const std::string& plan) {
    auto database = database::LibraryDatabase::open(root);
    if (!database) return false;
    auto row = database->transaction_anchors(plan);
    if (!row || !*row) return false;
    const auto& anchors = **row;
    // The name alone is not enough, since another folder could carry it. The row must also hold a
    // root identity, and the folder found on disk must have that same one; a row without an
    // identity never matches.
    if (anchors.retiring_name != name || !anchors.root_identity) return false;
    auto token = fsops::identity_token(folder);
    return token && *token && **token == *anchors.root_identity;
}

void visit_retiring(const std::filesystem::path& root, const std::filesystem::path& folder,
                    const std::string& name) {
    auto plan = plans::moved_transaction_plan(name, plans::kRetiringPrefix);
    // A retiring name that yields no plan, or whose row does not match, is only reported; its
    // contents stay untouched.
    if (!plan || !retiring_matches(root, folder, name, *plan)) {
        report_leftover_once(root, folder);
        return;
    }
    // A failure here is printed and the folder marked retired instead of being returned, so one
    // folder that cannot be finished does not stop the walk from reaching the others.
    if (auto finished = finish_retiring(root, folder, *plan); !finished) {
        std::fprintf(stderr, "Quenmarrow could not finish removing a finished change: %s\n",
                     finished.error().message().c_str());
        mark_retired_and_report(root, folder);
    }
}

// The order of the tests matters: kept-aside folders first, then those whose owner is retired,
// then retiring ones, and last the older layout and plain plan folders. Only the last two can
// return an error from here.
Result<void> visit_entry(service::QuenmarrowService& service, const std::filesystem::path& root,
                         const std::filesystem::path& transactions, const ListedEntry& entry) {
    if (!entry.is_dir) return {};
    const std::filesystem::path folder = transactions / entry.name;
    const std::string name = common::to_lossy_utf8(entry.name);
    if (name.size() >= 10 && name.starts_with(plans::kRetainedPrefix)) {
        visit_kept_aside(root, folder);
        return {};
    }
    // A retired owner's folder is passed over before its name is looked at further, so it is
    // neither recovered nor reported again.
    if (owner_retired(folder)) return {};
    if (name.size() >= 10 && name.starts_with(plans::kRetiringPrefix)) {
        visit_retiring(root, folder, name);
        return {};
    }
    const bool older_layout =
        name.size() >= kOlderRetainedPrefix.size() && name.starts_with(kOlderRetainedPrefix);
    // The older prefix itself begins with a dot, so it has to be let through before dotted names
    // are turned away as leftovers.
    if (!older_layout && (name.starts_with('.') || !service::validate_identifier(name))) {
        report_leftover_once(root, folder);
        return {};
    }
    // The tests above ran on a lossy copy of the name. Where bytes were replaced, that text no
    // longer names the folder on disk, so it must not serve as a plan id.
    if (!common::is_valid_utf8(entry.name)) return fail("Recovery transaction has an invalid name");
    if (older_layout) return recover_older_layout_folder(root, folder);
    return recover_plan_folder(service, root, folder, name);
}

}  // namespace

// Reads the whole folder into a list before returning, so a caller may move or remove entries
// while going through it.
Result<std::vector<ListedEntry>> list_entries(const std::filesystem::path& folder) {
    auto fd = fsops::open_dir_with(folder);
    if (!fd) return fail(CoreError::from_os(fd.error()));
    auto listed = sys::read_dir_entries(fd->get());
    if (!listed) return fail(CoreError::from_os(listed.error()));
    std::vector<ListedEntry> entries;
    entries.reserve(listed->size());
    for (auto& each : *listed) {
        bool is_dir = each.type == DT_DIR;
        // Some filesystems give no type with the entry, so it is asked for here. Links are not
        // followed: a link to a folder counts as no directory, as it does when the type is given.
        // An entry that vanishes in between fails the whole listing.
        if (each.type == DT_UNKNOWN) {
            auto st = sys::fstatat(fd->get(), each.name, AT_SYMLINK_NOFOLLOW);
            if (!st) return fail(CoreError::from_os(st.error()));
            is_dir = S_ISDIR(st->st_mode);
        }
        entries.push_back({std::move(each.name), is_dir});
    }
    return entries;
}

Result<std::optional<struct stat>> look_at_record(const std::filesystem::path& file) {
    // The first look follows links, so a missing file and a link to nothing both come back empty.
    // Its other errors are left to the second look, which describes the entry itself: for a link,
    // the link and not its target.
    if (auto followed = sys::fstatat(AT_FDCWD, file.native(), 0);
        !followed && (followed.error() == ENOENT || followed.error() == ENOTDIR))
        return std::nullopt;
    auto st = sys::fstatat(AT_FDCWD, file.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) return fail(CoreError::from_os(st.error()));
    return *st;
}

void check_pending_entry(const std::filesystem::path& root) {
    const auto pending = pending_preservations(root);
    auto st = sys::fstatat(AT_FDCWD, pending.native(), AT_SYMLINK_NOFOLLOW);
    // A link counts as a wrong entry even when it leads to a directory. If nothing can be read at
    // the path, nothing is reported.
    if (st && !S_ISDIR(st->st_mode)) report_leftover_once(root, pending);
}

Result<void> recover_transaction_folders(service::QuenmarrowService& service,
                                         const std::filesystem::path& root) {
    const auto transactions = root / "Staging" / "Transactions";
    // No transactions folder means nothing to recover. Any other error falls through to the
    // listing below, which opens the folder and returns its own failure.
    if (auto st = sys::fstatat(AT_FDCWD, transactions.native(), 0);
        !st && (st.error() == ENOENT || st.error() == ENOTDIR))
        return {};
    for (const auto& entry : QM_TRY(list_entries(transactions)))
        QM_TRY(visit_entry(service, root, transactions, entry));
    return {};
}

}  // namespace quenmarrow::recovery
