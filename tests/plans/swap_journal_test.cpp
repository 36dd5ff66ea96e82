// The swap journal and the pending journal: rows first, files second, and
// the listing that refuses record files no row explains.
#include "plans/swap_journal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/uuid.h"
#include "plans/generated_names.h"
#include "plans/journal_database.h"
#include "plans/journal_owner.h"
#include "plans/transaction_fixture.h"
#include "recovery/refused_paths.h"
#include "support/crash_harness.h"

namespace quenmarrow::plans {
namespace {

using testing::read_file;
using testing::write_file;

// Drives the swap journal and the pending journal through whole write, list, rewrite and remove
// cycles, then compares the database rows with the record files under "swaps". Each swap starts
// with an intent, and later advances change the same record instead of adding one. The row holds
// the record's text and, when the file could be written, that file's identity; the listing returns
// a handle and the parsed record for each row it can read. Helpers open the database separately
// from the journal, so the checks see what was really stored. The last test covers the text and
// path parsing behind this.
std::vector<database::SwapRecordRow> rows_of(const std::filesystem::path& root, const std::string& owner) {
    auto database = database::LibraryDatabase::open(root);
    EXPECT_TRUE(database);
    // A failed query gives an empty list, the same as an owner without rows.
    return database->swap_records(owner).value_or(std::vector<database::SwapRecordRow>{});
}

// Builds an intent that is only written down: nothing is created at these paths, and "1:2" has the
// shape of an identity token without belonging to a real file.
fsops::SwapIntent folder_swap(const std::filesystem::path& root) {
    fsops::SwapIntent intent;
    intent.destination = root / "Skills/one/content";
    intent.backup = root / "Staging/backup-0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
    intent.existed = true;
    intent.original = "1:2";
    return intent;
}

TEST_F(TransactionFixture, SwapStepsLeaveOneFileAndOneRowThatNameEachOther) {
    auto journal = TransactionSwapJournal::in_transaction(folder);
    ASSERT_TRUE(journal.intent(folder_swap(root)));
    ASSERT_TRUE(journal.advance(fsops::SwapState::moved_aside));
    ASSERT_TRUE(journal.advance(fsops::SwapState::committed));

    const auto file = *journal.record_file();
    // Three writes, one intent and two advances, must still leave a single file, so each advance
    // replaces the record in place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "swaps"), {}), 1);
    auto on_disk = json::read_text<models::SwapRecord>(read_file(file));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->state, fsops::SwapState::committed);
    // The file holds the indented text and the row the compact one, so each is compared with its
    // own writer's output for the same record.
    EXPECT_EQ(read_file(file), json::write_pretty_text(*on_disk));
    auto rows = rows_of(root, plan);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].record_id + ".json", file.filename().native());
    EXPECT_EQ(rows[0].record_json, json::write_text(*on_disk));
    // The stored identity must be that of the file as it is after the last advance. An identity
    // kept from an earlier write would make the program's own file look like somebody else's.
    EXPECT_EQ(rows[0].mirror_identity, token_of(file));
    // "swaps" is the program's own: recorded, so the record folder opens verified.
    const auto entries = created();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "swaps|" + token_of(folder / "swaps") + "|dir"),
              entries.end());

    // Two replaces later the row still names the file, and removing the record removes it.
    auto listed = recorded_swap_files(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].second, *on_disk);
    // Removal goes through the listed handle and takes both halves away, the file and its row.
    ASSERT_TRUE(listed[0].first.remove());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(rows_of(root, plan).empty());
}

// The row is what counts: when the file copy fails, intent and advance still succeed, the row
// moves on to the new state, and the failure is only printed to stderr.
TEST_F(TransactionFixture, FileThatCannotBeWrittenLeavesTheRowAndALine) {
    // "swaps" becomes a link to the temporary folder before the journal first writes, so the
    // record folder exists by name but is not a folder of the transaction.
    ASSERT_EQ(::symlink(library.temp().path().c_str(), (folder / "swaps").c_str()), 0);
    auto journal = TransactionSwapJournal::in_transaction(folder);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(journal.intent(folder_swap(root)));
    ASSERT_TRUE(journal.advance(fsops::SwapState::moved_aside));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string line =
        "Quenmarrow could not copy a journal record to disk: " + std::string(fsops::kIdentityChangedMessage) +
        "\n" + (folder / "swaps").native() + "\n";
    // One message for the intent and one for the advance: a failed copy is tried again and
    // reported at each step.
    EXPECT_EQ(printed, line + line);
    auto rows = rows_of(root, plan);
    ASSERT_EQ(rows.size(), 1u);
    // Without a file there is no identity to store, and the empty field tells such a row from one
    // whose file was written.
    EXPECT_FALSE(rows[0].mirror_identity);
    EXPECT_EQ(json::read_text<models::SwapRecord>(rows[0].record_json)->state, fsops::SwapState::moved_aside);
    // Nothing may appear behind the link either, which shows that it was refused and not followed.
    EXPECT_FALSE(
        std::filesystem::exists(library.temp().path() + "/" + journal.record_file()->filename().native()));
}

TEST_F(TransactionFixture, SharedConnectionServesOnlyItsOwnLibraryAndNeverCrossesAFork) {
    // A connection of another library is not used: the rows land in the journal's own.
    const auto elsewhere = root.parent_path() / "elsewhere";
    auto other = JournalDatabase::of(elsewhere);
    auto first = TransactionSwapJournal::in_transaction(folder, other);
    ASSERT_TRUE(first.intent(folder_swap(root)));
    // Neither asking for the other library's connection nor passing it to a journal may create
    // that library's folder.
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    ASSERT_EQ(rows_of(root, plan).size(), 1u);

    // One connection for several journals, and a child that forks off after its first
    // write opens its own: all rows arrive and the parent's connection still writes.
    auto shared = JournalDatabase::of(root);
    auto second = TransactionSwapJournal::in_transaction(folder, shared);
    ASSERT_TRUE(second.intent(folder_swap(root)));
    // The child inherits a connection that the parent has already written through. SQLite
    // connections must not be carried across a fork, so the child's writes need one of their own.
    // Its exit code is 0 only if both the intent and the advance succeeded.
    auto end = testing::run_in_child([&] {
        auto third = TransactionSwapJournal::in_transaction(folder, shared);
        return third.intent(folder_swap(root)) && third.advance(fsops::SwapState::committed) ? 0 : 1;
    });
    ASSERT_FALSE(end.killed) << end.describe();
    EXPECT_EQ(end.code, 0);
    // Writing again after the child has ended shows that the child did not disturb the parent's
    // connection or its locks.
    ASSERT_TRUE(second.advance(fsops::SwapState::committed));
    auto fourth = TransactionSwapJournal::in_transaction(folder, shared);
    ASSERT_TRUE(fourth.intent(folder_swap(root)));
    shared.reset();

    const auto rows = rows_of(root, plan);
    // One row for each intent: first, second, the child's third, and fourth. The advances add
    // none.
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) EXPECT_TRUE(row.mirror_identity) << row.record_id;
    EXPECT_EQ(recorded_swap_files(folder).size(), 4u);
    // Counting rows would not reveal a damaged file, so SQLite checks its own structure after two
    // processes have written to it.
    auto check = open_database().connection().prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step().value_or(false));
    EXPECT_EQ(check->any_text(0), "ok");
}

// A journal built without a folder accepts each step and reports success, so a caller can run the
// same swap code with or without a record. The missing record file is the sign that nothing was
// kept.
TEST(SwapJournal, WithoutAFolderNothingIsWritten) {
    TransactionSwapJournal journal;
    fsops::SwapIntent intent;
    intent.destination = "/nowhere/skill";
    EXPECT_TRUE(journal.intent(intent));
    EXPECT_TRUE(journal.advance(fsops::SwapState::committed));
    EXPECT_TRUE(journal.built_moved("/nowhere/.skill.quenmarrow-new-x"));
    EXPECT_TRUE(journal.kept("artifact", true));
    EXPECT_FALSE(journal.record_file());
}

TEST_F(TransactionFixture, ListingRefusesStrayRecordsAndSkipsUnreadableRows) {
    auto journal = TransactionSwapJournal::in_transaction(folder);
    ASSERT_TRUE(journal.intent(folder_swap(root)));
    const std::string stray = common::new_uuid_v4() + ".json";
    // Named like a real record, a UUID with ".json", but without a row. Only such a file is
    // refused; notes.txt beside it does not look like a record and is ignored.
    write_file(folder / "swaps" / stray, "{}");
    write_file(folder / "swaps/notes.txt", "x");
    auto database = open_database();
    // The destination is a number where the record needs text, so this row cannot be parsed. The
    // listing must pass over it and still return the good one.
    ASSERT_TRUE(database.put_swap_record(plan, "broken", "{\"destination\":1}", std::nullopt));

    auto listed = recorded_swap_files(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first.path, *journal.record_file());
    EXPECT_EQ(listed[0].first.owner, plan);
    EXPECT_TRUE(recovery::was_refused(folder / "swaps" / stray));
    EXPECT_FALSE(recovery::was_refused(folder / "swaps/notes.txt"));
    EXPECT_FALSE(recovery::was_refused(*journal.record_file()));
}

TEST_F(TransactionFixture, RemovingARecordWhoseFileWasReplacedLeavesTheOtherFile) {
    auto journal = TransactionSwapJournal::in_transaction(folder);
    ASSERT_TRUE(journal.intent(folder_swap(root)));
    const auto file = *journal.record_file();
    write_file(folder / "other", "theirs");
    // The rename puts another file under the record's name, so its identity no longer matches the
    // one in the row.
    std::filesystem::rename(folder / "other", file);
    auto listed = recorded_swap_files(folder);
    ASSERT_EQ(listed.size(), 1u);
    // Removal reports success although the file stays: the row goes, and a file that is not the
    // recorded one is left untouched.
    ASSERT_TRUE(listed[0].first.remove());
    EXPECT_EQ(read_file(file), "theirs");
    EXPECT_TRUE(rows_of(root, plan).empty());
}

TEST(PendingJournal, RecordRewrittenThenRemovedLeavesNothing) {
    testing::LibraryRoot library;
    const std::filesystem::path root = library.path();
    // These tests do not use the fixture, whose SetUp would otherwise register the root.
    fsops::register_library_root(root);
    models::SwapRecord record{.destination = root.native() + "/Skills/a",
                              .set_aside = root.native() + "/Skills/.a.quenmarrow-tomb-x",
                              .review_owed = true};
    ASSERT_TRUE(add_pending_record(root, record));
    const auto pending = root / "Staging/Pending";
    auto listed = recorded_swap_files(pending);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first.owner, "pending");
    EXPECT_EQ(read_file(listed[0].first.path), json::write_pretty_text(record));
    record.review_owed = false;
    // The same handle rewrites and then removes the record, so a rewrite, which changes the file
    // on disk, must not leave the handle unable to remove it.
    ASSERT_TRUE(listed[0].first.rewrite(record));
    EXPECT_EQ(recorded_swap_files(pending)[0].second, record);
    ASSERT_TRUE(listed[0].first.remove());
    EXPECT_FALSE(std::filesystem::exists(listed[0].first.path));
    EXPECT_TRUE(recorded_swap_files(pending).empty());
    // The iterator throws if "swaps" is gone, so the folder has to outlive its last record, and
    // whatever is left in it must not be marked as refused.
    for (const auto& entry : std::filesystem::directory_iterator(pending / "swaps"))
        EXPECT_FALSE(recovery::was_refused(entry.path())) << entry.path();
}

// A Pending folder that no anchors row vouches for is not adopted. It is renamed with its content
// intact, marked as refused, and a new Pending with its own anchors row takes the record.
TEST(PendingJournal, UnanchoredFolderIsMovedAsideAndRefused) {
    testing::LibraryRoot library;
    const std::filesystem::path root = library.path();
    fsops::register_library_root(root);
    testing::make_dirs(root / "Staging/Pending/swaps");
    write_file(root / "Staging/Pending/swaps/theirs.json", "{}");
    ASSERT_TRUE(add_pending_record(root, {.destination = "/x"}));

    std::vector<std::filesystem::path> retained;
    for (const auto& entry : std::filesystem::directory_iterator(root / "Staging"))
        if (entry.path().filename().native().starts_with(".retained-pending-"))
            retained.push_back(entry.path());
    ASSERT_EQ(retained.size(), 1u);
    // The prefix ".retained-pending-" is 18 characters long, so what follows it must be exactly
    // one UUID.
    EXPECT_TRUE(is_canonical_uuid(retained[0].filename().native().substr(18)));
    EXPECT_TRUE(recovery::was_refused(retained[0]));
    EXPECT_EQ(read_file(retained[0] / "swaps/theirs.json"), "{}");
    // One record, the new one: theirs.json went away with the old folder and is not taken over.
    EXPECT_EQ(recorded_swap_files(root / "Staging/Pending").size(), 1u);
    auto anchors = database::LibraryDatabase::open(root)->transaction_anchors("pending");
    ASSERT_TRUE(anchors && *anchors);
    EXPECT_EQ((*anchors)->root_identity, token_of(root / "Staging/Pending"));
}

TEST(PendingJournal, SpecialEntryNamedPendingIsReportedAndLeft) {
    testing::LibraryRoot library;
    const std::filesystem::path root = library.path();
    fsops::register_library_root(root);
    testing::make_dirs(root / "Staging");
    // Binding a Unix socket leaves a socket entry at its path, which is neither a folder nor a
    // plain file.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = root / "Staging/Pending";
    // sun_path is a small fixed array. The path must be strictly shorter so that its closing zero
    // fits; otherwise snprintf would cut it and bind another name.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The second attempt must fail in the same way without adding another review item: the query
    // below expects exactly one row.
    for (int i = 0; i < 2; ++i) {
        auto added = add_pending_record(root, {.destination = "/x"});
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message(),
                  "The pending preservations folder is not a folder; it was left as it is.");
    }
    ::close(sock);
    EXPECT_EQ(testing::query_rows(library.database_path(),
                                  "SELECT kind FROM review_items WHERE details_json LIKE "
                                  "'%leftover:%'"),
              std::vector<std::string>{"rollback_conflict"});
}

TEST_F(TransactionFixture, ChangedPathIsJournalledAsAnOwedReview) {
    // Without a transaction folder there is no journal to write to, so this call leaves nothing
    // and the listing below finds only the second record.
    journal_changed_path(std::nullopt, "/changed", "/destination");
    journal_changed_path(folder, "/agents/changed", "/agents/skill");
    auto listed = recorded_swap_files(folder);
    ASSERT_EQ(listed.size(), 1u);
    const auto& record = listed[0].second;
    EXPECT_EQ(record.destination, "/agents/skill");
    EXPECT_EQ(record.changed_path, "/agents/changed");
    EXPECT_TRUE(record.changed_review_owed);
    EXPECT_TRUE(record.restore);
    EXPECT_FALSE(record.existed);
}

TEST(SwapJournal, ChangedEntryPathAndJournalOwner) {
    const std::string replaced =
        "The folder was replaced by another one before Quenmarrow could act on it; it was left as it is.";
    // The path is taken only when the exact sentence is followed by a line break. An empty rest
    // then gives an empty path, while a missing break, a space in its place or another error gives
    // the fallback.
    const std::pair<std::string, std::string> paths[] = {
        {replaced + "\n/a/b", "/a/b"},
        {replaced + "\n", ""},
        {replaced, "/fallback"},
        {replaced + " /a/b", "/fallback"},
        {"Permission denied (os error 13)", "/fallback"},
    };
    for (const auto& [text, path] : paths) EXPECT_EQ(changed_entry_path(text, "/fallback"), path) << text;

    const std::string u = "0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
    // The owner is the plan's name, also when the folder has been renamed with a ".retiring-" or
    // ".retained-" prefix and a UUID suffix. Names with a space or invalid UTF-8, a folder below
    // the journal, and a Pending outside Staging have no owner.
    const struct {
        std::string folder;
        std::optional<std::string> owner;
    } owners[] = {
        {"/lib/Staging/Transactions/plan-1", "plan-1"},
        {"/lib/Staging/Transactions/.retiring-plan-1-" + u, "plan-1"},
        {"/lib/Staging/Transactions/.retained-plan-2-" + u, "plan-2"},
        {"/lib/Staging/Transactions/bad name", std::nullopt},
        {"/lib/Staging/Pending", "pending"},
        {"/lib/Other/Pending", std::nullopt},
        {"/lib/Staging/Transactions/plan-1/swaps", std::nullopt},
        {"/lib/Staging/Transactions/plan\xff", std::nullopt},
    };
    for (const auto& c : owners) {
        SCOPED_TRACE(c.folder);
        auto owner = journal_owner(c.folder);
        EXPECT_EQ(owner ? std::optional<std::string>(owner->owner) : std::nullopt, c.owner);
        if (owner) {
            EXPECT_EQ(owner->library_root, "/lib");
        }
    }
    // A folder without an owner is turned down with an error, so no row is stored under a made-up
    // owner.
    EXPECT_EQ(put_swap_record("/lib/Other", "r", {}, std::nullopt).error().message(),
              "Journal record is outside a journal");
}

}  // namespace
}  // namespace quenmarrow::plans
