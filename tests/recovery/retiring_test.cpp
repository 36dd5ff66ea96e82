// Retiring transaction folders: exactly the recorded entries go, anything
// else keeps the folder aside as ".retained-" with its review owed, and the
// records that still matter move to the pending journal first.
#include "recovery/retiring.h"

#include <gtest/gtest.h>

#include "plans/generated_names.h"
#include "plans/record_files.h"
#include "plans/swap_journal.h"
#include "plans/transaction_fixture.h"
#include "recovery/containment_reviews.h"
#include "recovery/refused_paths.h"

namespace quenmarrow::recovery {
namespace {

using plans::token_of;
using testing::read_file;
using testing::write_file;

// Starts each test with a transaction folder whose contents are recorded in the database. A test
// then changes one thing on disk or in the rows, retires the folder, and looks at three places:
// the names left in "Transactions", the pending journal and the plan's rows.
class Retiring : public plans::TransactionFixture {
protected:
    std::filesystem::path transactions = root / "Staging/Transactions";

    void SetUp() override {
        TransactionFixture::SetUp();
        // The journal file and the "paths" folder are recorded entries, so the folder as set up
        // here can be removed completely. Whatever a test plants on top is the sole reason for
        // another result.
        ASSERT_TRUE(
            plans::create_json_record(folder / "recovery.json", models::RecoveryJournal{.plan_id = plan}));
        make_recorded_folder("paths");
    }
    // Answers bare names, not full paths, in whatever order the directory is read. Tests therefore
    // assert the size before they use the first element.
    std::vector<std::string> moved(std::string_view prefix) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(transactions))
            if (entry.path().filename().native().starts_with(prefix))
                names.push_back(entry.path().filename());
        return names;
    }
    // Reads the swap records from the library's pending journal and not from the transaction
    // folder, so it still works once that folder has been removed or renamed.
    std::vector<models::SwapRecord> pending() {
        std::vector<models::SwapRecord> out;
        for (auto& [file, record] : plans::recorded_swap_files(pending_preservations(root)))
            out.push_back(record);
        return out;
    }
    // All three kinds of rows must be gone: the anchors, the created entries and the swap records
    // of the plan.
    bool rows_gone() {
        auto database = open_database();
        return !*database.transaction_anchors(plan) && database.created_entries(plan)->empty() &&
               database.swap_records(plan)->empty();
    }
};

TEST_F(Retiring, CleanFolderIsRemovedWithItsRows) {
    retire_or_report(root, folder, plan);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // An empty parent also proves that no ".retiring-" or ".retained-" folder stayed behind.
    EXPECT_TRUE(std::filesystem::is_empty(transactions));
    EXPECT_TRUE(rows_gone());
}

TEST_F(Retiring, UserFileKeepsTheFolderAside) {
    // "paths" itself is recorded but this file is not, so the folder cannot be emptied without
    // deleting something of the user's.
    write_file(folder / "paths/mine.txt", "mine");
    retire_or_report(root, folder, plan);
    auto retained = moved(".retained-" + plan + "-");
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_TRUE(plans::moved_transaction_plan(retained[0], plans::kRetainedPrefix));
    // The refusal and the owed record must name the file where it lies after the rename. The old
    // path under the plan folder no longer exists and would lead nobody to it.
    const auto file = transactions / retained[0] / "paths/mine.txt";
    EXPECT_EQ(read_file(file), "mine");
    EXPECT_TRUE(was_refused(file));
    auto owed = pending();
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].refused_record, file.native());
    EXPECT_TRUE(moved(".retiring-").empty());
    // The rows go even though the folder stays; from here on the pending record is what accounts
    // for it.
    EXPECT_TRUE(rows_gone());
}

TEST_F(Retiring, ReplacedRecordedFileIsSetAside) {
    const std::string journal = read_file(folder / "recovery.json");
    // The bytes are the same but the file is a new one, so its identity no longer fits the
    // recorded one. Equal content is not enough to have it deleted.
    plans::replace_with_new_file(folder / "recovery.json", journal);
    retire_or_report(root, folder, plan);
    auto retained = moved(".retained-");
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_EQ(read_file(transactions / retained[0] / "recovery.json"), journal);
}

TEST_F(Retiring, AnotherIdentityIsNeverMovedToRetiring) {
    auto row = anchors();
    // With this identity in the row, the folder on disk is not the one that was recorded. It may
    // only be set aside, never renamed to ".retiring-", since that name marks a folder whose
    // removal can be finished later.
    row.root_identity = "1:1";
    ASSERT_TRUE(open_database().put_transaction_anchors(row));
    retire_or_report(root, folder, plan);
    EXPECT_TRUE(moved(".retiring-").empty());
    auto retained = moved(".retained-");
    ASSERT_EQ(retained.size(), 1u);
    auto owed = pending();
    ASSERT_EQ(owed.size(), 1u);
    // Here the folder as a whole is refused, not a file in it. The record keeps both ends of the
    // move: the new name as the refused path and the old one as the destination.
    EXPECT_EQ(owed[0].refused_record, (transactions / retained[0]).native());
    EXPECT_EQ(owed[0].destination, folder.native());
}

TEST_F(Retiring, MarkRetiredOwesItsReviewOnce) {
    mark_retired_and_report(root, folder);
    // The second call must find the folder already marked and add no second record.
    mark_retired_and_report(root, folder);
    EXPECT_TRUE(anchors().retired);
    EXPECT_TRUE(std::filesystem::exists(folder / "retired.json"));
    EXPECT_EQ(pending().size(), 1u);
    auto database = open_database();
    ASSERT_TRUE(open_refused_review(database, folder));
    const std::string other = (transactions / "other").native();
    std::filesystem::create_directory(other);
    // A different folder owes a record of its own, so the count rises from 1 to 2 although the
    // first review has been opened.
    mark_retired_and_report(root, other);
    EXPECT_EQ(pending().size(), 2u);
}

TEST_F(Retiring, RecordsThatStillMatterMoveToPending) {
    // This swap kept an artifact and still owes a review, so its record must outlive the folder it
    // is written in.
    auto keep = plans::TransactionSwapJournal::in_transaction(folder);
    fsops::SwapIntent intent;
    intent.destination = root / "Skills/a";
    intent.existed = false;
    intent.restore = true;
    ASSERT_TRUE(keep.intent(intent));
    ASSERT_TRUE(keep.kept("0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f", true));
    // The second journal reuses the same intent, so destination, existed and restore carry over.
    // Only the set-aside path and its identity are new, and nothing exists at that path, so the
    // record has nothing left to protect.
    auto drop = plans::TransactionSwapJournal::in_transaction(folder);
    intent.set_aside = root / "Skills/.a.quenmarrow-tomb-0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
    intent.set_aside_identity = "1:1";
    ASSERT_TRUE(drop.intent(intent));
    retire_or_report(root, folder, plan);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // One of the two records arrives, the one with the kept artifact. It is read after the folder
    // is gone, which shows that it was moved before the removal.
    auto owed = pending();
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].kept_artifact, "0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f");
    EXPECT_TRUE(owed[0].review_owed);
}

constexpr std::string_view kTempUuid = "0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
// A complete temporary name: a dot, the final file name, the write marker and a lowercase UUID.
// The cases below spoil one part of it at a time.
const std::string kTemp = ".x.json.quenmarrow-write-" + std::string(kTempUuid);

enum class Planted { file, link, folder };
// The path is relative to the transaction folder. The flag says whether the planted entry should
// go with the folder or cause it to be retained.
struct UnfinishedWrite {
    std::string where;
    Planted kind;
    bool discarded;
};

// The temporary of a durable write cut before its rename is the system's own
// only as a regular file of exactly that name in a folder records are written to.
class UnfinishedWrites : public Retiring, public ::testing::WithParamInterface<UnfinishedWrite> {};

TEST_P(UnfinishedWrites, OnlyTheSystemsOwnAreDiscarded) {
    const auto& c = GetParam();
    // The "swaps" folder is recorded as well, so it can never be the reason why the transaction
    // folder is kept.
    make_recorded_folder("swaps");
    const auto planted = folder / c.where;
    if (c.kind == Planted::file) write_file(planted, "{");
    if (c.kind == Planted::link) std::filesystem::create_symlink(root / "Skills", planted);
    if (c.kind == Planted::folder) std::filesystem::create_directory(planted);
    retire_or_report(root, folder, plan);
    if (c.discarded) {
        EXPECT_TRUE(std::filesystem::is_empty(transactions));
        EXPECT_TRUE(pending().empty());
        EXPECT_TRUE(rows_gone());
        return;
    }
    const auto retained = moved(".retained-");
    ASSERT_EQ(retained.size(), 1u);
    const auto kept = transactions / retained[0] / c.where;
    // The status is read without following links, so for the link case this checks the planted
    // link itself and not its target.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept)));
    auto owed = pending();
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].refused_record, kept.native());
}

// The first three are discarded: a record in "swaps", and two names directly in the transaction
// folder, one of them a database copy that carries a UUID of its own. The rest are retained for
// one fault each: a link, a folder, the wrong parent "paths", no file name before the marker, and
// a UUID in capitals.
INSTANTIATE_TEST_SUITE_P(
    Names, UnfinishedWrites,
    ::testing::Values(
        UnfinishedWrite{"swaps/" + kTemp, Planted::file, true},
        UnfinishedWrite{".applied.json.quenmarrow-write-" + std::string(kTempUuid), Planted::file, true},
        UnfinishedWrite{"..database-copy-" + std::string(kTempUuid) + ".sqlite.quenmarrow-write-" +
                            std::string(kTempUuid),
                        Planted::file, true},
        UnfinishedWrite{"swaps/" + kTemp, Planted::link, false},
        UnfinishedWrite{"swaps/" + kTemp, Planted::folder, false},
        UnfinishedWrite{"paths/" + kTemp, Planted::file, false},
        UnfinishedWrite{"swaps/.quenmarrow-write-" + std::string(kTempUuid), Planted::file, false},
        UnfinishedWrite{"swaps/.x.json.quenmarrow-write-0B7F6C1E-3A2D-4C5B-9E8F-1A2B3C4D5E6F", Planted::file,
                        false}));

TEST_F(Retiring, RetirementCutAfterTheRenameIsFinished) {
    const std::string name = ".retiring-" + plan + "-0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
    // Renaming by hand leaves the state of a stop between the rename and the removal: the folder
    // has its new name while the rows still describe its contents.
    std::filesystem::rename(folder, transactions / name);
    // The plan id is passed separately because the rows are stored under it; the contents are
    // checked at the new path.
    ASSERT_TRUE(finish_retiring(root, transactions / name, plan));
    EXPECT_TRUE(std::filesystem::is_empty(transactions));
    EXPECT_TRUE(rows_gone());
}

}  // namespace
}  // namespace quenmarrow::recovery
