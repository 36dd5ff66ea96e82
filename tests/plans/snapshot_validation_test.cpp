// Recovery snapshot validation: the journal is bound to the plan's targets,
// worked out from the database backup, and every snapshot is checked before
// anything is restored; missing backup data blocks with a review.
#include "plans/snapshot_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/sha256.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "plans/snapshot_restore.h"
#include "plans/transaction_fixture.h"
#include "plans/transaction_folder.h"
#include "recovery/refuse_backup.h"
#include "service/quenmarrow_service.h"
#include "service/service_fixture.h"
#include "support/database_fixture.h"

namespace quenmarrow::plans {
namespace {

// Has the shape of a SHA-256 hex digest, which is enough here: these tests compare it as text and
// do not expect a folder to hash to it.
const std::string kHash(64, 'a');

// First the filling in of absent intents, then the refusals. Binding compares the snapshot paths
// with the plan's targets as a set, in which each target needs exactly one snapshot.
TEST(BindSnapshots, FillsMissingIntentsAndRefusesMismatches) {
    const models::SnapshotIntent link{.intended_hash = kHash,
                                      .intended_symlink_target = "/lib/Skills/s/content",
                                      .intended_skill_id = "s",
                                      .intended_kind = "symlink"};
    const SnapshotTargets targets{{"/a/copy", {.intended_hash = kHash}}, {"/a/link", link}};
    // The doubled slash in "/a//link" must still find the target "/a/link", so paths are compared
    // in normalised form. Both snapshots start without any intent.
    std::vector<models::PathSnapshot> bare{{.original = "/a/copy", .kind = "absent"},
                                           {.original = "/a//link", .kind = "absent"}};
    ASSERT_TRUE(bind_recovery_snapshots_to_plan(targets, bare));
    EXPECT_EQ(bare[0].intended_hash, kHash);
    // A plain copy target has no kind, and binding leaves the field empty instead of inventing
    // one. The link target fills all of its symlink fields.
    EXPECT_FALSE(bare[0].intended_kind);
    EXPECT_EQ(bare[1].intended_kind, "symlink");
    EXPECT_EQ(bare[1].intended_symlink_target, "/lib/Skills/s/content");

    // Each case breaks one rule. "/a/copy/" is the same path as "/a/copy" once normalised, so two
    // entries match the two targets in number but not in content. A skill id without kind and
    // target is a partial intent: the three symlink fields must be given together or left out
    // together.
    const struct {
        std::vector<models::PathSnapshot> snapshots;
        std::string error;
    } cases[] = {
        {{{.original = "/a/copy"}}, "Recovery snapshot set does not match its change plan"},
        {{{.original = "/a/copy"}, {.original = "/a/copy/"}},
         "Recovery snapshot set contains a duplicate path"},
        {{{.original = "/a/copy"}, {.original = "/a/other"}},
         "Recovery snapshot path does not match its change plan"},
        {{{.original = "/a/copy", .intended_hash = std::string(64, 'b')}, {.original = "/a/link"}},
         "Recovery snapshot intended hash does not match its change plan"},
        {{{.original = "/a/copy", .intended_kind = "symlink"}, {.original = "/a/link"}},
         "Recovery snapshot symlink intent does not match its change plan"},
        {{{.original = "/a/copy"}, {.original = "/a/link", .intended_skill_id = "s"}},
         "Recovery snapshot contains a partial symlink intent"},
        {{{.original = "/a/copy"},
          {.original = "/a/link",
           .intended_symlink_target = "/lib/Skills/s/content",
           .intended_skill_id = "t",
           .intended_kind = "symlink"}},
         "Recovery snapshot symlink intent does not match its change plan"},
    };
    for (const auto& each : cases) {
        // Binding writes into the vector it is given, so it works on a copy and the table stays as
        // declared.
        auto snapshots = each.snapshots;
        auto bound = bind_recovery_snapshots_to_plan(targets, snapshots);
        ASSERT_FALSE(bound) << each.error;
        EXPECT_EQ(bound.error().message(), each.error);
    }
}

// The cases go one check further each time, from the kind to the skill id, then the target. An
// early case lacks the later fields too, so its message also fixes the order: with neither id nor
// target, the missing id is reported first.
TEST(SymlinkIntent, MustNameTheSkillsLibraryCopy) {
    testing::TempDir dir;
    const std::filesystem::path root = dir / "lib";
    // Only skill "s" has a content folder. The case pointing at "t" is an absolute path inside the
    // same library and must still be refused, because the link has to lead to the content of the
    // skill it names.
    testing::make_dirs(root / "Skills/s/content");
    const auto content = (root / "Skills/s/content").native();
    const struct {
        models::PathSnapshot snapshot;
        std::string error;
    } cases[] = {
        {{.intended_kind = "copy"}, "Recovery snapshot intended write kind is invalid"},
        {{.intended_kind = "symlink"}, "Recovery snapshot is missing intended symlink skill id"},
        {{.intended_skill_id = "bad id", .intended_kind = "symlink"}, "Invalid identifier"},
        {{.intended_skill_id = "s", .intended_kind = "symlink"},
         "Recovery snapshot is missing intended symlink target"},
        {{.intended_symlink_target = "Skills/s/content",
          .intended_skill_id = "s",
          .intended_kind = "symlink"},
         "Recovery snapshot intended symlink target must be absolute"},
        {{.intended_symlink_target = (root / "Skills/t/content").native(),
          .intended_skill_id = "s",
          .intended_kind = "symlink"},
         "Recovery snapshot intended symlink target is not the managed skill content path"},
        {{.intended_symlink_target = content, .intended_skill_id = "s", .intended_kind = "symlink"}, "ok"},
        {{}, "ok"},
    };
    for (const auto& each : cases) {
        auto checked = validate_snapshot_symlink_intent(root, each.snapshot);
        EXPECT_EQ(checked ? std::string("ok") : checked.error().message(), each.error);
    }
}

// Builds a transaction that would validate as it stands: a folder with a database backup, anchors
// that describe both, and a journal whose snapshots were recorded from the plan's targets. Each
// test then damages one part and reads the answer.
class Validation : public service::ServiceFixture {
protected:
    std::string plan_id = "plan-1";
    std::filesystem::path folder;
    models::ChangePlan plan;
    models::RecoveryJournal journal;

    void SetUp() override {
        choose_library();
        folder = transaction_directory(library, plan_id);
        auto transactions = fsops::open_library_folder(library, {"Staging", "Transactions"}, std::nullopt);
        ASSERT_TRUE(transactions);
        auto held = fsops::HeldDir::create_at(transactions->get(), plan_id, folder);
        ASSERT_TRUE(held);
        auto database = database::LibraryDatabase::open(library).value();
        // The image is serialised before the anchors are stored, so the backup holds the database
        // as it was without them. The same bytes are written to disk and hashed for the anchor
        // row, which is what keeps the two in agreement.
        const std::string image = database.serialized().value();
        testing::write_file(folder / "database.sqlite", image);
        ASSERT_TRUE(database.put_transaction_anchors(
            {.plan_id = plan_id,
             .root_identity = fsops::path_identity_token_of(held->identity()),
             .backup_identity = fsops::identity_token(folder / "database.sqlite").value(),
             .backup_hash = common::sha256_hex(image)}));
        // With this folder in place, one target of the import already exists and the other does
        // not. That gives the two snapshots the tests rely on: an absent one at position 0 and a
        // directory at position 1.
        testing::make_dirs(std::filesystem::path(library) / "Skills/s");
        testing::write_file(std::filesystem::path(library) / "Skills/s/current.json", "{}");
        plan.id = plan_id;
        plan.operations = {commit_import("s", kHash)};
        std::vector<CreatedPath> created;
        // The targets come from the service's own affected_paths, so the journal agrees with what
        // validation works out from the plan.
        auto targets = service->affected_paths(library, database, plan.operations, 1).value();
        journal = {.plan_id = plan_id,
                   .snapshots = snapshot_paths_recording(targets, folder / "paths", created).value()};
        // Cleared so that validation has to supply the hashes from the plan; the first test checks
        // that it does.
        for (auto& snapshot : journal.snapshots) snapshot.intended_hash.reset();
    }
    // Validation gets the member `journal` itself and may fill in its intents, so a test can read
    // the result there afterwards.
    std::string validate() {
        auto checked = service->validate_recovery_snapshots(library, plan, folder, journal);
        return checked ? std::string("ok") : checked.error().message();
    }
    // Reads the review keys straight from the library's database file, so a review only counts if
    // it was really stored there.
    std::vector<std::string> review_keys() {
        return testing::query_rows(std::filesystem::path(library) / "Library Data/quenmarrow.sqlite",
                                   "SELECT json_extract(details_json, '$.key') FROM review_items");
    }
};

TEST_F(Validation, JournalOfThePlanPassesWithItsIntentsFilledIn) {
    EXPECT_EQ(validate(), "ok");
    // The count guards the loop below, which would pass without checking anything if the journal
    // were empty.
    ASSERT_EQ(journal.snapshots.size(), 2u);
    for (const auto& snapshot : journal.snapshots) EXPECT_EQ(snapshot.intended_hash, kHash);
}

TEST_F(Validation, MismatchesAndMisplacedBackups) {
    auto other = journal;
    other.plan_id = "plan-2";
    // Swaps the journal with the wrong plan id in for one call; the second swap puts the good one
    // back for the cases that follow.
    std::swap(other, journal);
    EXPECT_EQ(validate(), "Recovery journal does not match its change plan");
    std::swap(other, journal);

    // The directory snapshot at position 1 must name "1-directory".
    ASSERT_EQ(journal.snapshots[1].kind, "directory");
    auto kept = journal;
    // This path is still below the transaction's own folder. It is refused because a backup must
    // have exactly the name that its position and kind give it, here "1-directory".
    journal.snapshots[1].backup = (folder / "paths/2-directory").native();
    EXPECT_EQ(validate(), "Recovery snapshot backup is outside its transaction");
    journal = kept;
    std::filesystem::remove_all(folder / "paths/1-directory");
    // The name is right and the link leads to a real directory, so a check that followed it would
    // be satisfied. The entry itself has to be a directory.
    std::filesystem::create_directory_symlink(library, folder / "paths/1-directory");
    EXPECT_EQ(validate(), "Recovery snapshot backup has an invalid type");
}

TEST_F(Validation, MalformedSnapshotsAndResolvedOnesSkipped) {
    ASSERT_EQ(journal.snapshots[0].kind, "absent");
    // Each case spoils one field of a good journal. Position 0 is the absent snapshot, which may
    // carry no data; position 1 is the directory, which needs a backup and must have no link
    // target. An absent snapshot relabelled as a symlink fails for lack of link data.
    const struct {
        std::function<void(models::RecoveryJournal&)> spoil;
        std::string error;
    } cases[] = {
        {[](auto& j) { j.snapshots[0].backup = "/x"; }, "Absent recovery snapshot contains data"},
        {[](auto& j) { j.snapshots[0].kind = "socket"; }, "Recovery snapshot has an invalid type"},
        {[](auto& j) { j.snapshots[1].link_target = "/x"; }, "Recovery snapshot contains invalid link data"},
        {[](auto& j) { j.snapshots[1].backup.reset(); }, "Recovery snapshot is missing backup data"},
        {[](auto& j) { j.snapshots[0].kind = "symlink"; }, "Recovery symlink snapshot is invalid"},
    };
    for (const auto& each : cases) {
        // The original journal is put back after each case, so the faults do not add up and each
        // message belongs to its own change.
        auto kept = journal;
        each.spoil(journal);
        EXPECT_EQ(validate(), each.error);
        journal = kept;
    }
    // A path restored in an earlier attempt needs nothing, even with its copy gone.
    auto database = database::LibraryDatabase::open(library).value();
    auto row = database.transaction_anchors(plan_id).value().value();
    // Resolutions are stored as a JSON object from original path to outcome. Marking the
    // directory's path as "restored" must make validation skip it, which the removed copy then
    // proves.
    row.snapshot_resolutions = "{\"" + journal.snapshots[1].original + "\":\"restored\"}";
    ASSERT_TRUE(database.put_transaction_anchors(row));
    std::filesystem::remove_all(folder / "paths/1-directory");
    EXPECT_EQ(validate(), "ok");
}

TEST_F(Validation, BackupOfAnOlderSchemaValidates) {
    const std::string legacy = dir / "legacy.sqlite";
    testing::run_sql_script(legacy, testing::fixture_sql("legacy_v6_workspace.sql"));
    const std::string image = testing::read_file(legacy);
    // The swapped-in file has a new identity and new bytes, so both anchor fields are updated
    // below. Without that the file would no longer match its row, and the test would not get as
    // far as the older schema.
    replace_with_new_file(folder / "database.sqlite", image);
    auto database = database::LibraryDatabase::open(library).value();
    auto row = database.transaction_anchors(plan_id).value().value();
    row.backup_identity = token_of(folder / "database.sqlite");
    row.backup_hash = common::sha256_hex(image);
    ASSERT_TRUE(database.put_transaction_anchors(row));
    EXPECT_EQ(validate(), "ok");
}

// Damage to the journal yields only an error, but lost backup data also leaves a review for the
// user. Its key is "backup:" followed by the missing path, which tells this case apart from the
// one below.
TEST_F(Validation, MissingBackupDataBlocksWithAReview) {
    std::filesystem::remove(folder / "database.sqlite");
    EXPECT_EQ(validate(), recovery::kBackupRefusedSummary);
    EXPECT_EQ(review_keys(), std::vector<std::string>{"backup:" + (folder / "database.sqlite").native()});
}

TEST_F(Validation, MissingPathsBlocksWithAReview) {
    // The database backup is still intact here, so the plan's targets can be worked out; what is
    // lost are the copies to restore from. That is why another summary is expected and the key
    // names the paths folder.
    std::filesystem::remove_all(folder / "paths");
    EXPECT_EQ(validate(), recovery::kSnapshotsMissingSummary);
    EXPECT_EQ(review_keys(), std::vector<std::string>{"backup:" + (folder / "paths").native()});
}

}  // namespace
}  // namespace quenmarrow::plans
