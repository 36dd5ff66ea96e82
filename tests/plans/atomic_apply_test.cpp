// The recovery data written before an apply, the started count before each
// operation, and the choice of snapshots a rollback puts back.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "json/json.h"
#include "models/transaction_records.h"
#include "plan_fixture.h"
#include "plans/path_precondition.h"
#include "plans/transaction_folder.h"

namespace quenmarrow::plans {
namespace {

using service::outcome;

// Drives the stages of an apply one by one instead of confirming a plan as a whole. claimed
// supplies a plan that is claimed in the database; prepare_atomic_recovery then creates the
// transaction folder and its anchors row; apply_operations works only after the active transaction
// path has been set to that folder. The journal and the started count are kept both in the row and
// in files, so the tests compare the two or spoil one of them to see which is relied on.
class AtomicApply : public PlanFixture {
protected:
    models::ChangePlan claimed(const std::vector<models::PlacementTarget>& targets) {
        auto plan = service->prepare_placement("pdf-tools", targets).value();
        auto database = db();
        EXPECT_TRUE(database.claim_prepared_plan(plan.id, "2026-01-01T00:00:00+00:00"));
        // The object was prepared before the claim changed the stored plan, so its status is set
        // by hand to agree with it.
        plan.status = models::ChangePlanStatus::Confirmed;
        return plan;
    }
};

TEST_F(AtomicApply, RecoveryDataIsAnchoredBeforeItsFiles) {
    auto plan = claimed({agent("claude"), agent("codex")});
    auto database = db();
    auto journal = service->prepare_atomic_recovery(root, database, plan);
    ASSERT_TRUE(journal) << journal.error().message();
    const auto folder = transaction_directory(root, plan.id);
    auto anchors = database.transaction_anchors(plan.id).value().value();
    EXPECT_EQ(anchors.started_operations, 0);
    // The hash is taken from the file on disk, so the anchored value must describe the finished
    // backup and not an earlier state of it.
    EXPECT_EQ(anchors.backup_hash, common::sha256_hex(testing::read_file(folder / "database.sqlite")));
    EXPECT_EQ(testing::read_file(folder / "started.json"), "0\n");
    // Both journals are parsed before comparing, so a difference in text layout alone would not
    // fail the test.
    auto from_file = json::read_text<models::RecoveryJournal>(testing::read_file(folder / "recovery.json"));
    auto from_row = json::read_text<models::RecoveryJournal>(anchors.recovery_journal.value());
    ASSERT_TRUE(from_file && from_row);
    EXPECT_EQ(*from_file, *from_row);
    EXPECT_EQ(*from_file, *journal);
    ASSERT_EQ(journal->snapshots.size(), 2u);
    EXPECT_EQ(journal->snapshots[0].original, claude_copy().native());
    EXPECT_EQ(journal->snapshots[0].intended_hash, hash);

    auto again = claimed({in_project("claude")});
    // The transaction folder exists before the preparation starts. It has to be refused, and early
    // enough that no backup is written into a folder the preparation did not make.
    fs::create_directories(transaction_directory(root, again.id));
    EXPECT_FALSE(service->prepare_atomic_recovery(root, database, again));
    EXPECT_FALSE(fs::exists(transaction_directory(root, again.id) / "database.sqlite"));
}

TEST_F(AtomicApply, StartedCountIsWrittenBeforeEachOperation) {
    auto plan = claimed({agent("claude"), agent("codex")});
    auto database = db();
    ASSERT_TRUE(service->prepare_atomic_recovery(root, database, plan));
    const auto folder = transaction_directory(root, plan.id);
    // No active transaction is set yet, so the call must stop before the first operation; the
    // absent claude copy shows that it did.
    EXPECT_EQ(outcome(service->apply_operations(root, database, plan.operations)),
              "Change plan has no active transaction");
    EXPECT_FALSE(fs::exists(claude_copy()));

    service->set_active_transaction_path(folder);
    // Something now occupies the second destination, so the codex operation fails. The count is
    // still 2, not 1, because it is raised before an operation runs; a rollback therefore covers
    // the operation that failed halfway.
    fs::create_directories(codex_copy());
    EXPECT_EQ(outcome(service->apply_operations(root, database, plan.operations)), kDestinationChanged);
    service->clear_active_transaction_path();
    EXPECT_EQ(database.transaction_anchors(plan.id).value()->started_operations, 2);
    EXPECT_EQ(testing::read_file(folder / "started.json"), "2\n");
}

TEST_F(AtomicApply, MissingStartedFileIsPrintedWhileTheAnchorsHoldTheCount) {
    auto plan = claimed({agent("claude"), agent("codex")});
    auto database = db();
    ASSERT_TRUE(service->prepare_atomic_recovery(root, database, plan));
    const auto folder = transaction_directory(root, plan.id);
    // Only the copy on disk is taken away. The anchors row still takes the count, so both
    // operations go ahead and the lost file leads to printed lines instead of an error.
    fs::remove(folder / "started.json");
    service->set_active_transaction_path(folder);
    ::testing::internal::CaptureStderr();
    auto applied = service->apply_operations(root, database, plan.operations);
    const auto printed = ::testing::internal::GetCapturedStderr();
    service->clear_active_transaction_path();
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(hash_of(codex_copy()), hash);
    std::size_t lines = 0;
    // Each search starts one character past the last match, so repeated messages are counted
    // separately: two operations, two lines.
    for (std::size_t at = 0; (at = printed.find("Quenmarrow could not copy the started count to disk: ",
                                                at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 2u) << printed;
}

TEST_F(AtomicApply, SnapshotsToRestoreFollowTheStartedCountAndTheSwapRecords) {
    auto plan = claimed({agent("claude"), agent("codex"), in_project("claude")});
    auto database = db();
    auto journal = service->prepare_atomic_recovery(root, database, plan).value();
    const auto folder = transaction_directory(root, plan.id);
    auto originals = [&](const std::vector<models::PathSnapshot>& snapshots) {
        std::vector<std::string> list;
        for (const auto& snapshot : snapshots) list.push_back(snapshot.original);
        return list;
    };
    // Reads the row back and replaces the count alone, so the other anchors stay as the
    // preparation wrote them. An empty optional clears the count.
    auto set_count = [&](std::optional<std::int64_t> count) {
        auto anchors = database.transaction_anchors(plan.id).value().value();
        anchors.started_operations = count;
        ASSERT_TRUE(database.put_transaction_anchors(anchors));
    };
    models::SwapRecord reached;
    // The record names a path inside the project copy, not the copy itself, so the choice has to
    // find the snapshot whose path contains it.
    reached.destination = (project_copy() / "inner").native();
    struct Case {
        const char* name;
        std::optional<std::int64_t> count;
        std::vector<models::SwapRecord> records;
        std::vector<std::string> chosen;
    };
    // The plan has three operations. A count of 1 picks the first snapshot; 9 is beyond the plan,
    // -1 is below zero and an empty count says nothing, so these three pick the full list. A count
    // of 0 picks nothing unless a swap record shows that a path was reached anyway.
    const Case cases[] = {
        {"no count", std::nullopt, {}, originals(journal.snapshots)},
        {"one started", 1, {}, {claude_copy().native()}},
        {"more than the plan", 9, {}, originals(journal.snapshots)},
        {"none started", 0, {}, {}},
        {"none started but a swap reached a path", 0, {reached}, {project_copy().native()}},
        {"negative", -1, {}, originals(journal.snapshots)},
    };
    for (const auto& c : cases) {
        // Only the row changes between cases. "started.json" keeps the 0 from the preparation, so
        // a choice that followed the file would fail the first case.
        set_count(c.count);
        auto chosen =
            service->snapshots_to_restore(root, plan.operations, folder, journal.snapshots, c.records);
        ASSERT_TRUE(chosen) << c.name << ": " << chosen.error().message();
        EXPECT_EQ(originals(*chosen), c.chosen) << c.name;
    }
}

}  // namespace
}  // namespace quenmarrow::plans
