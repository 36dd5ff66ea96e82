// The containment review family: exact keys, members and summaries, the keyed
// upsert, the blocking backup error, rollback conflicts and the replay of
// reviews owed in journal records.
#include "recovery/containment_reviews.h"

#include <gtest/gtest.h>

#include "plans/swap_journal.h"
#include "plans/transaction_fixture.h"
#include "recovery/refuse_backup.h"
#include "recovery/refused_paths.h"
#include "support/database_fixture.h"

namespace quenmarrow::recovery {
namespace {

using plans::TransactionFixture;

// Base for the review tests. Expected values are whole rows compared as text, so a change in a
// key, a reason, a sentence or the order of the JSON members shows up as a failure.
class Reviews : public TransactionFixture {
protected:
    // "skill|details" of every review, oldest first.
    std::vector<std::string> rows() {
        // The three columns come back joined by "|", and a null skill reads as the text NULL.
        // Ordering by rowid gives the order of insertion, which is why tests can list expected
        // reviews in the order they opened them.
        return testing::query_rows(library.database_path(),
                                   "SELECT skill_id, status, details_json FROM review_items ORDER BY rowid");
    }
    // Builds the string that rows() should return for one review. The artifact goes in unquoted,
    // so callers pass either null or a value with its own quotes, such as "\"art-1\"". Nothing is
    // escaped, so a path holding a quote or backslash would not match the stored JSON.
    std::string row(const std::string& skill, const std::string& key, const std::string& path,
                    const std::string& artifact, const std::string& reason, std::string_view summary,
                    const std::string& status = "open") {
        return skill + "|" + status + "|{\"artifactId\":" + artifact + ",\"key\":\"" + key +
               "\",\"path\":\"" + path + "\",\"reason\":\"" + reason + "\",\"summary\":\"" +
               std::string(summary) + "\"}";
    }
};

TEST_F(Reviews, EachKeyWithItsMembersAndSummary) {
    auto database = open_database();
    const std::string backup = (folder / "database.sqlite").native();
    // The blocking error carries the same sentence as the stored review, so the caller sees the
    // text that the review list will show.
    EXPECT_EQ(refuse_backup(database, backup).message(), kBackupRefusedSummary);
    EXPECT_EQ(refuse_missing_snapshots(database, folder / "paths").message(), kSnapshotsMissingSummary);
    ASSERT_TRUE(open_refused_review(database, "/r/one.json"));
    report_snapshot_changed(database, "/s/path");
    ASSERT_TRUE(open_changed_path_review(database, "/c/path"));
    // With no operations to search and a path outside the library's Skills folder, the skill stays
    // NULL. The artifact id is still stored.
    ASSERT_TRUE(open_rollback_conflict_reviews(database, {}, {{"/x/path", "art-1"}}));
    EXPECT_EQ(
        rows(),
        (std::vector<std::string>{
            row("NULL", "backup:" + backup, backup, "null", "database_backup_refused", kBackupRefusedSummary),
            row("NULL", "backup:" + (folder / "paths").native(), (folder / "paths").native(), "null",
                "snapshot_backup_missing", kSnapshotsMissingSummary),
            row("NULL", "refused:/r/one.json", "/r/one.json", "null", "journal_record_refused",
                kRefusedSummary),
            row("NULL", "snapshot:/s/path", "/s/path", "null", "snapshot_changed", kSnapshotChangedSummary),
            row("NULL", "changed:/c/path", "/c/path", "null", "journaled_path_changed", kChangedPathSummary),
            row("NULL", "rollback_conflict:/x/path", "/x/path", "\"art-1\"", "rollback_conflict",
                kRollbackConflictSummary),
        }));
    // Besides opening the review, refuse_backup leaves the path marked as refused, which
    // was_refused can answer without the database.
    EXPECT_TRUE(was_refused(backup));
    // refuse_backup blocks also when its review was refreshed rather than opened.
    EXPECT_EQ(refuse_backup(database, backup).message(), kBackupRefusedSummary);
    // Seven calls leave six rows, because the repeated backup refusal has the key of a review that
    // is still open.
    EXPECT_EQ(rows().size(), 6u);
}

// Compares the full sentences, since users read them as they are. The reason string alone picks
// the sentence.
TEST_F(Reviews, KeptSummariesByReason) {
    EXPECT_EQ(
        kept_summary("orphaned_leftover"),
        "Quenmarrow found a folder it had left behind after an earlier stop. It was kept in quarantine so "
        "nothing is lost.");
    EXPECT_EQ(
        kept_summary("edited_after_write"),
        "This copy was changed after the update wrote it. The changed copy was kept in quarantine so you "
        "can recover your edits.");
    EXPECT_EQ(kept_summary("replaced_backup"),
              "Quenmarrow kept a folder in quarantine instead of deleting it, because it could not prove the "
              "folder held only its own content.");
}

TEST_F(Reviews, UpsertKeepsTheOpenReviewAndOpensAnotherAfterResolution) {
    auto database = open_database();
    ASSERT_TRUE(open_refused_review(database, "/r/same"));
    auto first = database.list_reviews().value();
    ASSERT_TRUE(open_refused_review(database, "/r/same"));
    // The same path gives the same key, "refused:/r/same", so the second call must find the open
    // review and keep its id, not add a row.
    auto second = database.list_reviews().value();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, first[0].id);
    // Resolving is what frees the key: an upsert matches open reviews, so the next refusal of the
    // path has nothing to refresh.
    ASSERT_TRUE(database.resolve_review(first[0].id, "2026-01-01T00:00:00+00:00"));
    ASSERT_TRUE(open_refused_review(database, "/r/same"));
    auto third = database.list_reviews().value();
    // The list again has one entry although two reviews were opened, because list_reviews leaves
    // out the resolved one. The new id proves that the old review was not reopened.
    ASSERT_EQ(third.size(), 1u);
    EXPECT_NE(third[0].id, first[0].id);
}

TEST_F(Reviews, RollbackConflictSkillByPathComponents) {
    auto database = open_database();
    // The ids "a" and "ab" share a prefix so that matching by characters would be caught. The id
    // "gone" is used by an operation below but gets no row here.
    for (const char* id : {"a", "ab", "other"})
        ASSERT_TRUE(database.connection().execute(
            "INSERT INTO skills (id, title, publisher_name, source_kind, created_at, updated_at) "
            "VALUES (?1, 'T', 'P', 'local', 't', 't')",
            std::string(id)));
    const std::string skills = (root / "Skills").native();
    // The placements tie paths outside the library to a skill: /agents/x belongs to "other". Paths
    // below Skills carry the skill id as a component of their own.
    std::vector<models::PlanOperation> operations{
        plans::commit_import("a", std::string(64, 'a')),
        plans::place_skill("other", "/agents/x", models::PlacementMode::ManagedCopy, std::string(64, 'a')),
        plans::restore_revision("ab", std::string(64, 'b')),
        plans::place_skill("gone", "/agents/gone", models::PlacementMode::ManagedCopy, std::string(64, 'a')),
    };
    // Skills/ab/content must give "ab" and not "a". /agents/x gives "other" through its placement,
    // and Skills/a gives "a". /agents/gone names a skill without a row, so it stores NULL, and
    // /nowhere/a stores NULL because a last component "a" outside Skills proves nothing.
    ASSERT_TRUE(open_rollback_conflict_reviews(database, operations,
                                               {{skills + "/ab/content", std::nullopt},
                                                {"/agents/x", "art"},
                                                {skills + "/a", std::nullopt},
                                                {"/agents/gone", std::nullopt},
                                                {"/nowhere/a", std::nullopt}}));
    auto stored =
        testing::query_rows(library.database_path(), "SELECT skill_id FROM review_items ORDER BY rowid");
    EXPECT_EQ(stored, (std::vector<std::string>{"ab", "other", "a", "NULL", "NULL"}));
}

TEST_F(Reviews, RollbackConflictsStopAtTheFirstThatCannotBeWritten) {
    auto database = open_database();
    // A temporary trigger exists for the connection that made it, so it has to be created through
    // the same database object that writes the reviews. The text given to RAISE becomes the error
    // message checked below.
    ASSERT_TRUE(database.connection().execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON review_items WHEN NEW.details_json LIKE '%/second%' "
        "BEGIN SELECT RAISE(ABORT, 'no second'); END;"));
    auto result =
        open_rollback_conflict_reviews(database, {}, {{"/first", {}}, {"/second", {}}, {"/third", {}}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "no second");
    // "/first" stays stored although the call failed, so reviews already written are not undone.
    // "/third" would have passed the trigger, so its absence shows that the loop stopped at
    // "/second".
    auto keys = testing::query_rows(library.database_path(),
                                    "SELECT json_extract(details_json, '$.key') FROM review_items");
    EXPECT_EQ(keys, (std::vector<std::string>{"rollback_conflict:/first"}));
}

// Adds the pending journal to the review fixture, for reviews that a record still owes.
class Owed : public Reviews {
protected:
    std::filesystem::path pending = pending_preservations(root);

    // A failed ASSERT in here returns from this helper and marks the test as failed, but the test
    // body goes on.
    void add(const models::SwapRecord& record) { ASSERT_TRUE(plans::add_pending_record(root, record)); }
    std::vector<models::SwapRecord> records() {
        std::vector<models::SwapRecord> out;
        for (auto& [file, record] : plans::recorded_swap_files(pending)) out.push_back(record);
        return out;
    }
    std::vector<std::string> keys() {
        return testing::query_rows(
            library.database_path(),
            "SELECT json_extract(details_json, '$.key') FROM review_items ORDER BY rowid");
    }
};

TEST_F(Owed, ReplayOpensOrDropsEachObligation) {
    // The first two records differ in whether their destination exists. This one does, so its
    // refused review is dropped, while the missing "gone-too" gets one.
    testing::make_dirs(root / "present");
    // The payload in quarantine is what lets the "kept-art" review open.
    testing::make_dirs(root / "Staging/Quarantine/kept-art/payload");
    add({.destination = (root / "present").native(), .refused_record = (root / "gone-refused").native()});
    add({.destination = (root / "gone-too").native(), .refused_record = (root / "gone-refused-2").native()});
    add({.destination = "/d", .changed_path = "/changed/one", .changed_review_owed = true});
    // The review is put together from the record: the key from kept_artifact, the reason from
    // set_aside_reason and the path from the destination.
    add({.destination = "/d2",
         .set_aside_reason = "replaced_backup",
         .kept_artifact = "kept-art",
         .review_owed = true});
    // Nothing in quarantine has this id, so there is no kept folder to tell the user about and the
    // obligation is dropped.
    add({.destination = "/d3", .kept_artifact = "removed-art", .review_owed = true});
    // Owes a review but names no artifact, so there is nothing to report here either.
    add({.destination = "/d4", .review_owed = true});
    auto database = open_database();
    replay_owed_reviews(database, pending);
    EXPECT_EQ(keys(), (std::vector<std::string>{"refused:" + (root / "gone-refused-2").native(),
                                                "changed:/changed/one", "kept:kept-art"}));
    // Dropped obligations are cleared just like those that opened a review. The loop also passes
    // if no records are left.
    for (const auto& record : records()) {
        EXPECT_FALSE(record.refused_record);
        EXPECT_FALSE(record.changed_review_owed);
        EXPECT_FALSE(record.review_owed);
    }
    // The kept review was inserted last, yet it is at the front of list_reviews, unlike in keys(),
    // which reads oldest first.
    auto kept = database.list_reviews().value().front();
    EXPECT_EQ(kept.details["path"], "/d2");
    EXPECT_EQ(kept.details["artifactId"], "kept-art");
    EXPECT_EQ(kept.details["reason"], "replaced_backup");
}

TEST_F(Owed, RefusedReviewOwedOnceAndReportedPerPath) {
    owe_refused_review(root, root / "x/refused", std::nullopt);
    // The second call names the same refused record with another destination. It adds nothing and
    // leaves the first destination, which fell back to the refused path itself.
    owe_refused_review(root, root / "x/refused", root / "shown");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].destination, (root / "x/refused").native());

    refuse_record(root / "run/one.json");
    // Lies beside the library, not below it, so reporting for this root must leave it waiting.
    refuse_record(root.parent_path() / "elsewhere-library/two.json");
    auto database = open_database();
    report_refused_records(database, root);
    EXPECT_EQ(keys(), (std::vector<std::string>{"refused:" + (root / "run/one.json").native()}));
    EXPECT_TRUE(was_refused(root / "run/one.json"));
    // Reporting takes the path off the list of records still to report, while was_refused keeps
    // answering true. The path outside the root is still listed.
    EXPECT_EQ(refused_records_below(root / "run", false).size(), 0u);
    EXPECT_EQ(refused_records_below(root.parent_path() / "elsewhere-library", false).size(), 1u);

    // A review that cannot be opened is owed in the pending journal instead.
    refuse_record(root / "run/three.json");
    // Blocks every insert into the review table on this connection, so opening the review fails
    // with "busy".
    ASSERT_TRUE(database.connection().execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON review_items BEGIN SELECT RAISE(ABORT, 'busy'); END;"));
    ::testing::internal::CaptureStderr();
    report_refused_records(database, root);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quenmarrow could not report a refused record: busy\n");
    bool owed = false;
    for (const auto& record : records()) owed |= record.refused_record == (root / "run/three.json").native();
    EXPECT_TRUE(owed);
}

}  // namespace
}  // namespace quenmarrow::recovery
