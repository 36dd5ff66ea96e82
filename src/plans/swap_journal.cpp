// A file error is printed and swallowed once the row is stored: the row is the
// record. Database errors end the write.
#include "plans/swap_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "database/library_database.h"
#include "fsops/durable.h"
#include "fsops/flush_batch.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "fsops/mkdir_verified.h"
#include "fsops/open_dir.h"
#include "fsops/remove_bound.h"
#include "plans/created_entries.h"
#include "plans/generated_names.h"
#include "plans/journal_database.h"
#include "plans/journal_owner.h"
#include "plans/journal_support.h"
#include "plans/record_files.h"
#include "plans/record_folder.h"
#include "plans/transaction_folder.h"
#include "platform/sys/sys.h"
#include "recovery/refused_paths.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

namespace {

// No path stays no text, so an unset field remains distinct from an empty one in the stored
// record. The conversion is lossy, so the text may not give back the exact bytes of a name that is
// not valid UTF-8.
std::optional<std::string> text_of(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    return common::to_lossy_utf8(path->native());
}

// A dangling symlink counts as existing, because the link itself is looked at. A stat that fails
// for whatever reason reads as false.
bool exists_nofollow(const std::filesystem::path& path) {
    return sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW).has_value();
}

// "swaps" of a transaction folder, made under a private name and recorded as created;
// the transaction folder is flushed beside that commit, both before any record goes in.
Result<void> create_transaction_swaps(const std::filesystem::path& transaction_folder,
                                      const std::filesystem::path& swaps, JournalDatabase* shared) {
    auto folder = QM_TRY(verified_record_folder(transaction_folder, shared));
    if (!folder) return fail("Recovery transaction is outside library staging");
    if (swaps.filename().empty()) return fail("Journal folder has no name");
    const auto made = QM_TRY(fsops::mkdir_verified(folder->get(), swaps.filename().native(), swaps.native()));
    return fsops::flush_beside(folder->get(), [&]() -> Result<void> {
        sys::crash_point("swap_journal.swaps_created");
        return note_created_path(swaps, fsops::path_identity_token_of(made.identity), true, shared);
    });
}

}  // namespace

// Only picks a fresh record name; nothing is created on disk or in the database until the first
// write. The database may be null, in which case write() looks for the journal's owner itself.
TransactionSwapJournal TransactionSwapJournal::in_transaction(const std::filesystem::path& journal_folder,
                                                              std::shared_ptr<JournalDatabase> database) {
    TransactionSwapJournal journal;
    journal.record_file_ = journal_folder / "swaps" / (common::new_uuid_v4() + ".json");
    journal.database_ = std::move(database);
    return journal;
}

// Starts the record that the later calls amend, so it has to come first: advance, built_moved and
// kept change nothing while there is no record. It replaces the whole record, which clears any
// kept artifact, changed path and review flags, but stays with the same record id and file.
Result<void> TransactionSwapJournal::intent(const fsops::SwapIntent& intent) {
    record_ = models::SwapRecord{
        .destination = common::to_lossy_utf8(intent.destination.native()),
        .backup = text_of(intent.backup),
        .existed = intent.existed,
        .original = intent.original,
        .replacement = intent.replacement,
        .state = fsops::SwapState::intent,
        .built = text_of(intent.built),
        .built_hash = intent.built_hash,
        .set_aside = text_of(intent.set_aside),
        .set_aside_hash = intent.set_aside_hash,
        .set_aside_reason = intent.set_aside_reason,
        .kept_artifact = std::nullopt,
        .built_identity = intent.built_identity,
        .set_aside_identity = intent.set_aside_identity,
        .changed_path = std::nullopt,
        .changed_review_owed = false,
        .review_owed = false,
        .restore = intent.restore,
        .refused_record = std::nullopt,
    };
    return write();
}

// Without a record the write below returns success at once and stores nothing.
Result<void> TransactionSwapJournal::advance(fsops::SwapState state) {
    if (record_) record_->state = state;
    return write();
}

Result<void> TransactionSwapJournal::built_moved(const std::filesystem::path& path) {
    if (record_) record_->built = common::to_lossy_utf8(path.native());
    return write();
}

Result<void> TransactionSwapJournal::kept(const std::string& artifact_id, bool review_owed) {
    if (record_) {
        // Both fields are set before the one write, so the artifact is not stored without its
        // review flag.
        record_->kept_artifact = artifact_id;
        record_->review_owed = review_owed;
    }
    return write();
}

// Stores the whole current record each time, as a database row and as a JSON file of the same
// name. Does nothing, successfully, when the journal has no file name or no record yet.
Result<void> TransactionSwapJournal::write() {
    if (!record_file_ || !record_) return {};
    const auto swaps = record_file_->parent_path();
    // A handle found here is kept for later writes. When the folder has no owner the search is
    // repeated on the next write, and the helpers below are given a null handle.
    if (!database_)
        if (auto owner = journal_owner(swaps.parent_path()))
            database_ = JournalDatabase::of(owner->library_root);
    std::unique_lock<std::mutex> held;
    // The lock is held until the function returns, so the folder's created entry, the record file
    // and the row are written without another holder of this mutex in between.
    if (database_) held = std::unique_lock(database_->mutex());
    JournalDatabase* const shared = database_.get();
    // Inside a transaction the "swaps" folder is itself recorded as a created entry. Any other
    // journal folder just gets its directories made durably.
    if (auto entry = transaction_entry(swaps)) {
        if (!exists_nofollow(swaps)) QM_TRY(create_transaction_swaps(entry->first, swaps, shared));
    } else if (!exists_nofollow(swaps)) {
        QM_TRY(fsops::create_dir_all_durable(swaps));
    }
    // The row's key is the file name without its extension: "ab.json" is stored under "ab".
    // recorded_swap_files relies on this to match files to rows.
    const std::string record_id = record_file_->stem().native();
    if (record_id.empty()) return fail("Journal record has no name");
    const auto journal_folder = swaps.parent_path();
    if (journal_folder.empty()) return fail("Journal record is outside a journal");

    // The row, the file's identity and its created entry go in one commit, once the
    // file's content is flushed and before the file takes its name: the row is
    // durable before the step it guards, and a crash before the rename leaves the
    // temporary that recovery discards.
    const std::string pretty = json::write_pretty_text(*record_);
    const RecordedAlong identity = [&](const std::string& token) -> Result<void> {
        return put_swap_record(journal_folder, record_id, *record_, token, shared);
    };
    // The first write creates the file. Later ones replace it, passing the identity remembered
    // from the write before, which is why that identity is renewed after each success.
    auto written = file_identity_
                       ? replace_record_file(*record_file_, *file_identity_, pretty, shared, identity)
                       : create_record_file(*record_file_, pretty, shared, identity);
    if (!written) {
        // The row is the record: stored on its own when the write failed before or at its commit.
        QM_TRY(put_swap_record(journal_folder, record_id, *record_, std::nullopt, shared));
        std::fprintf(stderr, "Quenmarrow could not copy a journal record to disk: %s\n",
                     written.error().message().c_str());
        // The row is stored, so the caller may go on. The remembered file identity is left as it
        // was, and the next write tries the file again from there.
        return {};
    }
    sys::crash_point("swap_journal.file_written");
    sys::crash_point("swap_journal.identity_stored");
    file_identity_ = *written;
    return {};
}

// Writes a record of its own for the changed path, separate from any journal the caller is using.
// It returns nothing, so a failure to record is only printed and cannot stop the caller.
void journal_changed_path(const std::optional<std::filesystem::path>& journal_folder,
                          const std::filesystem::path& changed, const std::filesystem::path& destination) {
    if (!journal_folder) return;
    auto journal = TransactionSwapJournal::in_transaction(*journal_folder);
    auto recorded = [&]() -> Result<void> {
        fsops::SwapIntent intent;
        intent.destination = destination;
        intent.existed = false;
        intent.restore = true;
        QM_TRY(journal.intent(intent));
        // Set after intent(), which builds the record with no changed path and no review owed. The
        // second write then stores both under the same record id.
        journal.mutable_record()->changed_path = common::to_lossy_utf8(changed.native());
        journal.mutable_record()->changed_review_owed = true;
        return journal.write();
    }();
    if (!recorded)
        std::fprintf(stderr, "Quenmarrow could not record a replaced folder: %s\n",
                     recorded.error().message().c_str());
}

// Expects the fixed message, a newline, then the path. If the message had 10 characters, the
// newline would be at index 10 and the path would start at 11. The size test keeps that index in
// range when the text is the message alone, which gives the fallback.
std::filesystem::path changed_entry_path(std::string_view error_text, const std::filesystem::path& fallback) {
    if (error_text.starts_with(kReplacedFolderMessage) && error_text.size() > kReplacedFolderMessage.size() &&
        error_text[kReplacedFolderMessage.size()] == '\n')
        return std::filesystem::path(std::string(error_text.substr(kReplacedFolderMessage.size() + 1)));
    return fallback;
}

namespace {

// "Staging/Pending" made afresh; an unanchored entry of that name is moved aside and refused.
Result<void> make_pending_journal(const std::filesystem::path& library_root,
                                  const std::filesystem::path& pending) {
    const auto staging = library_root / "Staging";
    // The old entry is renamed under a fresh name rather than deleted, and the rename is given the
    // identity just read so that it applies to that entry. This has to happen first, as "Pending"
    // must be free when it is created below.
    if (auto guard = QM_TRY(fsops::path_identity_guard(pending))) {
        const auto aside = staging / (".retained-pending-" + common::new_uuid_v4());
        QM_TRY(fsops::rename_if_same_identity(pending, aside, guard->identity));
        sys::crash_point("pending_journal.moved_aside");
        recovery::refuse_record(aside);
    }
    auto chain = open_library_chain(library_root, {"Staging"});
    if (!chain) {
        // Staging is there but could not be opened, so the error is passed on. Only when nothing
        // is there is the folder created and the chain opened again.
        if (exists_nofollow(staging)) return std::unexpected(std::move(chain).error());
        auto root = QM_TRY(open_library_chain(library_root, {}));
        QM_TRY(fsops::HeldDir::create_at(root.folder.get(), "Staging", staging));
        chain = QM_TRY(open_library_chain(library_root, {"Staging"}));
    }
    auto held = QM_TRY(fsops::HeldDir::create_at(chain->folder.get(), "Pending", pending));
    sys::crash_point("pending_journal.created");
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    // The anchor is stored last, once the folder it describes exists. After a crash before this
    // point there is still no anchor, so the next call moves the unfinished folder aside and
    // starts over.
    QM_TRY(database.put_transaction_anchors(
        {.plan_id = "pending", .root_identity = fsops::path_identity_token_of(held.identity())}));
    sys::crash_point("pending_journal.anchored");
    return {};
}

Result<void> make_pending_swaps(const std::filesystem::path& library_root,
                                const std::filesystem::path& pending) {
    auto folder = QM_TRY(verified_record_folder(pending));
    if (!folder) return fail("Pending preservations are outside library staging");
    auto held = QM_TRY(fsops::HeldDir::create_at(folder->get(), "swaps", pending / "swaps"));
    sys::crash_point("pending_journal.swaps_created");
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    // The identity comes from the folder just created and held open, not from a second look at its
    // path, so the entry describes that very folder.
    QM_TRY(database.record_created_entries({{.plan_id = "pending",
                                             .relative_path = "swaps",
                                             .identity = fsops::path_identity_token_of(held.identity()),
                                             .is_dir = true}}));
    sys::crash_point("pending_journal.swaps_recorded");
    return {};
}

}  // namespace

// For records that belong to no transaction: they go under the fixed plan id "pending". The
// folder, its anchor and "swaps" are made on first use, in that order, since each step needs the
// one before.
Result<void> add_pending_record(const std::filesystem::path& library_root, const models::SwapRecord& record) {
    const auto pending = library_root / "Staging" / "Pending";
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    auto anchors = QM_TRY(database.transaction_anchors("pending"));
    // A device, pipe or socket under this name is reported and left where it is. A regular file or
    // link passes this test and, when there is no anchor, is moved aside by make_pending_journal.
    if (auto st = sys::fstatat(AT_FDCWD, pending.native(), AT_SYMLINK_NOFOLLOW);
        st && !S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode)) {
        recovery::report_leftover_once(library_root, pending);
        return fail("The pending preservations folder is not a folder; it was left as it is.");
    }
    // No anchor row, a row without a root identity and an empty identity all count as not
    // anchored.
    if (!anchors || !anchors->root_identity || anchors->root_identity->empty())
        QM_TRY(make_pending_journal(library_root, pending));
    if (!exists_nofollow(pending / "swaps")) QM_TRY(make_pending_swaps(library_root, pending));

    const std::string record_id = common::new_uuid_v4();
    // The row goes in first without a file identity, and is stored again under the same id once
    // the file exists. A crash in between leaves a usable row, and RecordFile::remove then deletes
    // just the row.
    QM_TRY(put_swap_record(pending, record_id, record, std::nullopt));
    const auto file = pending / "swaps" / (record_id + ".json");
    auto written = create_record_file(file, json::write_pretty_text(record));
    if (!written) {
        std::fprintf(stderr, "Quenmarrow could not copy a pending record to disk: %s\n",
                     written.error().message().c_str());
        return {};
    }
    sys::crash_point("pending_journal.file_written");
    return put_swap_record(pending, record_id, record, *written);
}

// Rows alone decide what is listed; the folder is read only to find files that no row accounts
// for. Failures are not reported: an unowned folder or an unreadable database simply gives no
// records.
std::vector<std::pair<RecordFile, models::SwapRecord>> recorded_swap_files(
    const std::filesystem::path& journal_folder) {
    std::vector<std::pair<RecordFile, models::SwapRecord>> listed;
    auto owner = journal_owner(journal_folder);
    if (!owner) return listed;
    std::vector<database::SwapRecordRow> rows;
    if (auto database = database::LibraryDatabase::open(owner->library_root))
        if (auto read = database->swap_records(owner->owner)) rows = std::move(*read);

    const auto swaps = journal_folder / "swaps";
    std::vector<std::string> names;
    if (auto verified = verified_record_folder(swaps)) {
        // Three outcomes are kept apart: a verified folder is listed through its handle, an empty
        // result falls back to a plain open that does not follow links, and an error means no
        // names are looked at.
        if (*verified) {
            if (auto children = fsops::child_names((*verified)->get())) names = std::move(*children);
        } else if (auto plain = fsops::open_dir_nofollow(swaps)) {
            if (auto children = fsops::child_names(plain->fd.get())) names = std::move(*children);
        }
    }
    std::set<std::string> known;
    // A row "ab" accounts for "ab.json". Another name ending in ".json" is refused as a record,
    // while names with other endings are passed over.
    for (const auto& row : rows) known.insert(row.record_id + ".json");
    for (const auto& raw : names) {
        const std::string name = common::to_lossy_utf8(raw);
        if (name.ends_with(".json") && !known.contains(name)) recovery::refuse_record(swaps / name);
    }
    for (const auto& row : rows) {
        auto record = json::read_text<models::SwapRecord>(row.record_json);
        // A row whose text cannot be parsed is left out of the list, but its file was already
        // counted as known above and is not refused.
        if (!record) continue;
        listed.emplace_back(RecordFile{.library_root = owner->library_root,
                                       .owner = owner->owner,
                                       .record_id = row.record_id,
                                       .path = swaps / (row.record_id + ".json"),
                                       .file_identity = row.mirror_identity},
                            std::move(*record));
    }
    return listed;
}

// Only the row gets the new text; the JSON file keeps the old one. Listing reads records from the
// rows, so the next recorded_swap_files call sees the change.
Result<void> RecordFile::rewrite(const models::SwapRecord& record) const {
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    QM_TRY(database.put_swap_record(owner, record_id, json::write_text(record), std::nullopt));
    sys::crash_point("record_file.rewritten");
    return {};
}

// The row goes first because it is the record: once it is deleted the swap is no longer listed,
// even if the file stays. A crash in between leaves a ".json" without a row, which a later listing
// refuses.
Result<void> RecordFile::remove() const {
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    QM_TRY(database.delete_swap_record(owner, record_id));
    sys::crash_point("record_file.row_deleted");
    // From here on the work is best effort. With no stored identity, an unreadable token or a
    // folder that cannot be verified, the file is left in place and the call still succeeds.
    if (!file_identity) return {};
    auto identity = parse_identity_token(*file_identity);
    if (!identity) return {};
    auto folder = verified_record_folder(path.parent_path());
    if (!folder || !*folder) return {};
    (void)fsops::remove_file_at((*folder)->get(), path.filename().native(),
                                fsops::PathIdentity{identity->first, identity->second}, path);
    return {};
}

}  // namespace quenmarrow::plans
