// Crash tests of the record writers: a child ends at each named point and
// before each rename and flush of its writes; the parent then checks what the
// disk and the database may hold, and that the next write or listing works.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "plans/journal_support.h"
#include "plans/record_files.h"
#include "plans/record_folder.h"
#include "plans/swap_journal.h"
#include "plans/transaction_fixture.h"
#include "platform/sys/hooks.h"
#include "recovery/refused_paths.h"
#include "support/crash_harness.h"

namespace quenmarrow::plans {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

// One place where a write is cut short. The name goes into the failure trace, and arm sets the
// hook that ends the process there.
struct Cut {
    std::string name;
    // Run this inside the child only. Armed in the parent, the hook could end the test process
    // itself during its later writes.
    std::function<void()> arm;
};

fsops::SwapIntent folder_intent(const std::filesystem::path& root) {
    fsops::SwapIntent intent;
    intent.destination = root / "Skills/one/content";
    intent.existed = true;
    return intent;
}

// Gives one cut per named point, then one per rename and one per flush. Two points, 1 rename and 2
// flushes make 5 cuts. A count above what the write performs does no harm: the child then simply
// runs to its end.
std::vector<Cut> cuts_of(const std::vector<std::string>& points, int renames, int flushes) {
    std::vector<Cut> cuts;
    for (const auto& point : points) cuts.push_back({point, [point] { hooks::exit_at_point(point, 0); }});
    // The count starts at 1 because nth selects the first, second or later call, and the process
    // ends before that call takes effect.
    for (int nth = 1; nth <= renames; ++nth)
        cuts.push_back({"rename " + std::to_string(nth), [nth] {
                            hooks::exit_before_call({Call::renameat2, ""}, nth, 0);
                        }});
    for (int nth = 1; nth <= flushes; ++nth)
        cuts.push_back({"flush " + std::to_string(nth), [nth] {
                            hooks::exit_before_call({Call::fsync, ""}, nth, 0);
                        }});
    return cuts;
}

// Names in the folder other than the layer's own scratch entries.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // A cut can come before the folder is made, and the iterator would throw on a missing folder.
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().native();
        if (name.find(".quenmarrow-write-") == std::string::npos && !name.starts_with(".quenmarrow-mkdir-"))
            names.push_back(name);
    }
    return names;
}

TEST_F(TransactionFixture, CreateCutShortLeavesNothingOrTheWholeFile) {
    const models::RecoveryJournal journal{.plan_id = plan, .snapshots = {}};
    // The exact text is prepared up front so that a partly written file cannot pass for a whole
    // one.
    const std::string whole = json::write_pretty_text(journal);
    for (const auto& cut : cuts_of({"record_file.created", "created_entries.recorded"}, 1, 2)) {
        SCOPED_TRACE(cut.name);
        // The previous cut may have left the finished file, and a create refuses to write over an
        // existing one.
        std::filesystem::remove(folder / "recovery.json");
        auto end = testing::run_in_child([&] {
            cut.arm();
            return create_json_record(folder / "recovery.json", journal) ? 0 : 1;
        });
        // Only a death by other means fails here. The exit code is not compared, since a cut that
        // was never reached lets the child return its own code.
        ASSERT_FALSE(end.killed) << end.describe();
        const auto names = names_in(folder);
        if (names.empty()) {
            // Temporaries are filtered out of names, so one may still lie in the folder, and the
            // new create must succeed beside it.
            EXPECT_TRUE(create_json_record(folder / "recovery.json", journal));
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"recovery.json"});
            EXPECT_EQ(testing::read_file(folder / "recovery.json"), whole);
            EXPECT_FALSE(create_json_record(folder / "recovery.json", journal));
        }
    }
}

TEST_F(TransactionFixture, ReplaceCutShortLeavesTheOldOrTheNewFile) {
    for (const auto& cut : cuts_of({"record_file.replaced", "created_entries.recorded"}, 1, 2)) {
        SCOPED_TRACE(cut.name);
        std::filesystem::remove(folder / "started.json");
        // The replace needs the identity of the file it is to replace, so each round starts from a
        // fresh file and its token.
        auto token = create_json_record(folder / "started.json", std::uint64_t{0});
        ASSERT_TRUE(token);
        auto end = testing::run_in_child([&] {
            cut.arm();
            return replace_record_file(folder / "started.json", *token, "1") ? 0 : 1;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        auto read = record_read(folder / "started.json");
        ASSERT_TRUE(read) << read.error().message();
        // The text passed to the replace is "1", while the finished file reads "1" with a line
        // break. Anything else, such as an empty or mixed file, means the old content was touched
        // before the new was complete.
        EXPECT_TRUE(read->bytes == "0\n" || read->bytes == "1\n") << read->bytes;
    }
}

TEST_F(TransactionFixture, JournalWriteCutShortNeverLeavesTheFileAheadOfTheRow) {
    const std::vector<std::string> points = {"swap_record.row_written",   "swap_journal.swaps_created",
                                             "swap_journal.file_written", "swap_journal.identity_stored",
                                             "record_file.created",       "record_file.replaced"};
    // Comparing states as numbers needs the enumerators to be numbered consecutively in the order
    // intent, moved_aside, committed.
    auto states = [](const models::SwapRecord& record) { return static_cast<int>(record.state); };
    for (const auto& cut : cuts_of(points, 4, 6)) {
        SCOPED_TRACE(cut.name);
        // A fatal assertion in a helper only leaves the helper, so this wrapper is needed to stop
        // the test when the reset fails.
        ASSERT_NO_FATAL_FAILURE(start_journal_afresh());
        auto end = testing::run_in_child([&] {
            auto journal = TransactionSwapJournal::in_transaction(folder);
            fsops::SwapIntent intent;
            intent.destination = root / "Skills/one/content";
            intent.existed = true;
            // Armed after the journal is opened, so that the renames and flushes counted are those
            // of the three steps.
            cut.arm();
            if (!journal.intent(intent) || !journal.advance(fsops::SwapState::moved_aside) ||
                !journal.advance(fsops::SwapState::committed))
                return 1;
            return 0;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        auto rows = open_database().swap_records(plan).value();
        auto listed = recorded_swap_files(folder);
        // The three steps update one record, so a second row would mean that a step had added a
        // record of its own.
        ASSERT_LE(rows.size(), 1u);
        // The listing must give one entry for the row even when its file has not been written yet.
        ASSERT_EQ(listed.size(), rows.size());
        // Whatever the cut left in the folder must not have been refused by the listing just made.
        for (const auto& name : names_in(folder / "swaps"))
            EXPECT_FALSE(recovery::was_refused(folder / "swaps" / name)) << name;
        if (rows.empty()) continue;
        const auto file = listed[0].first.path;
        // The row is written first, so a row without its file is an allowed state.
        if (!std::filesystem::exists(file)) continue;
        auto on_disk = json::read_text<models::SwapRecord>(testing::read_file(file));
        ASSERT_TRUE(on_disk);
        EXPECT_LE(states(*on_disk), states(listed[0].second));
        // The file may lag by one step at most. With the row at moved_aside, the file may say
        // moved_aside or intent; with the row at committed, intent would be too old.
        EXPECT_GE(states(*on_disk) + 1, states(listed[0].second));
    }
}

// A write ended between its commit and its rename: the row already holds the new
// step and names the identity of the unrenamed temporary, which is registered as
// the record file's entry beside the old file's; the old file keeps the name.
TEST_F(TransactionFixture, AJournalWriteEndedBeforeItsRenameHasCommittedItsRow) {
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "create" : "replace");
        ASSERT_NO_FATAL_FAILURE(start_journal_afresh());
        auto end = testing::run_in_child([&] {
            auto journal = TransactionSwapJournal::in_transaction(folder);
            // For a replace, the first write must finish before the hook is armed, or the cut
            // would hit the creation instead.
            if (!first && !journal.intent(folder_intent(root))) return 1;
            // The path text limits the count to renames of a journal record's temporary, so other
            // renames on the way do not use up the first hit.
            hooks::exit_before_call({Call::renameat2, ".json.quenmarrow-write-"}, 1, 0);
            const bool done = first ? static_cast<bool>(journal.intent(folder_intent(root)))
                                    : static_cast<bool>(journal.advance(fsops::SwapState::moved_aside));
            // The codes tell the endings apart: 1 for a failed step, 2 for a write that finished
            // without meeting the cut. The hook's own 0 is the one wanted.
            return done ? 2 : 1;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        ASSERT_EQ(end.code, 0);

        auto rows = open_database().swap_records(plan).value();
        ASSERT_EQ(rows.size(), 1u);
        const auto state = json::read_text<models::SwapRecord>(rows[0].record_json)->state;
        EXPECT_EQ(state, first ? fsops::SwapState::intent : fsops::SwapState::moved_aside);
        const auto name = rows[0].record_id + ".json";
        // The folder is read directly here because names_in would hide these very temporaries.
        std::vector<std::string> temporaries;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "swaps"))
            if (entry.path().filename().native().starts_with("." + name + ".quenmarrow-write-"))
                temporaries.push_back(entry.path().native());
        ASSERT_EQ(temporaries.size(), 1u);
        ASSERT_TRUE(rows[0].mirror_identity);
        EXPECT_EQ(*rows[0].mirror_identity, token_of(temporaries[0]));
        // An entry is text of the form path, token and kind joined by bars, with the path relative
        // to the transaction folder. The same path can thus appear twice under two tokens.
        const auto entries = created();
        EXPECT_NE(std::find(entries.begin(), entries.end(),
                            "swaps/" + name + "|" + token_of(temporaries[0]) + "|file"),
                  entries.end());
        EXPECT_EQ(std::filesystem::exists(folder / "swaps" / name), !first);
        if (!first) {
            // The old file's entry must stay registered, because that file still holds the name
            // until the rename happens.
            EXPECT_NE(std::find(entries.begin(), entries.end(),
                                "swaps/" + name + "|" + token_of(folder / "swaps" / name) + "|file"),
                      entries.end());
        }
    }
}

TEST_F(TransactionFixture, SwapsMadeButNotRecordedIsRefusedAndTheRowStillWritten) {
    fsops::SwapIntent intent;
    intent.destination = root / "Skills/one/content";
    auto end = testing::run_in_child([&] {
        // The child ends once the swaps folder exists but before its creation is recorded, which
        // leaves a folder that nothing vouches for.
        hooks::exit_at_point("swap_journal.swaps_created", 0);
        auto journal = TransactionSwapJournal::in_transaction(folder);
        return journal.intent(intent) ? 0 : 1;
    });
    ASSERT_FALSE(end.killed) << end.describe();
    ASSERT_TRUE(std::filesystem::is_directory(folder / "swaps"));
    EXPECT_TRUE(open_database().swap_records(plan).value().empty());

    auto journal = TransactionSwapJournal::in_transaction(folder);
    ::testing::internal::CaptureStderr();
    // The intent succeeds although its file cannot be written: the database row is what counts,
    // and the failed copy is only reported on stderr.
    ASSERT_TRUE(journal.intent(intent));
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
        "Quenmarrow could not copy a journal record to disk: "));
    EXPECT_EQ(open_database().swap_records(plan).value().size(), 1u);
    // record_file still names the path where the copy would have gone, so its absence can be
    // checked.
    EXPECT_FALSE(std::filesystem::exists(*journal.record_file()));
    EXPECT_FALSE(verified_record_folder(folder / "swaps"));
    EXPECT_TRUE(recovery::was_refused(folder / "swaps"));
}

TEST(PendingJournalCrash, EachStepCutShortLeavesARecordThatTheNextCallCompletes) {
    const std::vector<std::string> points = {
        "pending_journal.moved_aside",   "pending_journal.created",        "pending_journal.anchored",
        "pending_journal.swaps_created", "pending_journal.swaps_recorded", "swap_record.row_written",
        "pending_journal.file_written"};
    for (const auto& cut : cuts_of(points, 3, 4)) {
        SCOPED_TRACE(cut.name);
        // Each cut gets its own library, so a retained folder or record from one cut cannot affect
        // the counts of the next.
        testing::LibraryRoot library;
        const std::filesystem::path root = library.path();
        fsops::register_library_root(root);
        const models::SwapRecord record{.destination = "/x"};
        auto end = testing::run_in_child([&] {
            cut.arm();
            return add_pending_record(root, record) ? 0 : 1;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        int retained = 0;
        // An early cut may come before Staging itself exists.
        if (std::filesystem::exists(root / "Staging"))
            for (const auto& entry : std::filesystem::directory_iterator(root / "Staging"))
                retained += entry.path().filename().native().starts_with(".retained-pending-");
        // The cut call can move at most one older folder aside under a retained name.
        EXPECT_LE(retained, 1);
        ASSERT_TRUE(add_pending_record(root, record));
        // The cut call may already have stored its record before the second call added one, so the
        // check is for at least one record and not for an exact number.
        EXPECT_FALSE(recorded_swap_files(root / "Staging/Pending").empty());
    }
}

}  // namespace
}  // namespace quenmarrow::plans
