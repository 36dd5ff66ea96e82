// Preparing a restore to a stored revision: the refusals, the plain restore
// and the rollback to a revision the cloud knows, and confirming a rollback
// whose copies are replaced, recreated or kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "database/skills.h"
#include "plan_fixture.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {
namespace {

using service::outcome;

// Each test starts from the skill pdf-tools, whose current revision is `hash`, and a second stored
// revision, `older`, as the usual target. Tests then add cloud links, copies or edits on top,
// prepare a restore, and inspect the returned plan, its database row or the files on disk.
class RestorePlans : public PlanFixture {
protected:
    std::string older;

    void SetUp() override {
        PlanFixture::SetUp();
        // The front matter keeps the name pdf-tools, so going back to `older` changes only the
        // body and does not meet the rename rule that Refusals tries with a differently named
        // revision.
        older = stored_revision({{"SKILL.md", "---\nname: pdf-tools\n---\nolder\n"}});
    }
    // Counts the stored plans, so a test can show that a refusal left no row behind. An aggregate
    // query yields one row even for an empty table, so step() has to return true here.
    int plan_count() {
        auto database = db();
        auto statement = database.connection().prepare("SELECT count(*) FROM change_plans").value();
        EXPECT_TRUE(statement.step().value());
        return static_cast<int>(statement.integer(0).value());
    }
};

TEST_F(RestorePlans, Refusals) {
    const auto renamed = stored_revision({{"SKILL.md", "---\nname: pdf-renamed\n---\n"}});
    // This hash does belong to a skill, only not to pdf-tools. The restore must answer as it would
    // for an unknown hash.
    const auto foreign = revision({{"SKILL.md", "---\nname: other\n---\n"}});
    skill("other", foreign, "Other");
    std::string upper = older;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    // The upper-case hash is answered with "Revision not found" and not with "Invalid content
    // hash", so it passes the format check and fails in the lookup.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_EQ(outcome(service->prepare_restore("pdf-tools", upper)), "Revision not found");
    EXPECT_EQ(outcome(service->prepare_restore("pdf-tools", foreign)), "Revision not found");

    // A copy with undecided edits holds a rename back.
    placement("p-edited", "pdf-tools", hash);
    // The extra file makes the copy differ from the `hash` it was placed with, which is what turns
    // it into a copy with undecided edits.
    testing::write_file(claude_copy() / "mine.txt", "mine");
    EXPECT_EQ(outcome(service->prepare_restore("pdf-tools", renamed)),
              "This update changes the skill's name, and a copy of it was changed here. Decide that copy in "
              "Review first (Keep mine or Take cloud version), then update.");
    EXPECT_EQ(plan_count(), 0);

    // Kept for last, since the cases above rely on the skill still having a current revision.
    sql("UPDATE skills SET current_revision_hash = NULL WHERE id = 'pdf-tools';");
    EXPECT_EQ(outcome(service->prepare_restore("pdf-tools", older)), "Skill has no current revision");
    EXPECT_EQ(plan_count(), 0);
}

TEST_F(RestorePlans, AnEditedLibraryCopyIsHeldForReviewWhateverTheTarget) {
    testing::write_file(library_copy("pdf-tools") / "edit.txt", "edit");
    // The second target is the revision already current, so even a restore that changes no content
    // is refused while the library copy is edited. The second pass also shows that repeating the
    // request leaves one open review, not two.
    for (const auto& target : {older, hash}) {
        EXPECT_EQ(outcome(service->prepare_restore("pdf-tools", target)), service::kLibraryCopyChanged);
        EXPECT_EQ(open_review_kinds(), std::vector<std::string>{"local_changes"});
        EXPECT_EQ(plan_count(), 0);
    }
}

TEST_F(RestorePlans, ValidationAnswersWhileAnotherProcessHoldsTheLock) {
    const auto lock_path = root / "Library Data/plan-execution.lock";
    // flock locks belong to the open file description, not to the process, so this separate
    // descriptor conflicts with one the service opens itself, just as a lock in another process
    // would.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Held until the descriptor is closed at the end of the test. Both bad arguments must be
    // answered before the service needs the lock; if the lock came first, neither call could reach
    // its validation message.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(outcome(service->prepare_restore("a.b", older)), "Invalid identifier");
    EXPECT_EQ(outcome(service->prepare_restore("pdf-tools", "abc")), "Invalid content hash");
    ::close(fd);
}

TEST_F(RestorePlans, TheCurrentRevisionIsAPlainRestore) {
    // The link is there on purpose: the plan below is a plain restore because the target is the
    // current revision, not because the skill lacks a cloud side.
    linked_to_cloud(older);
    auto plan = service->prepare_restore("pdf-tools", hash);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "restore");
    ASSERT_EQ(plan->operations.size(), 2u);
    // The order of operations is part of the contract: the confirmation comes first and the
    // restore second. std::get throws if the variant holds another type, so a swapped order fails
    // the test.
    const auto& confirm = std::get<models::ConfirmReviewedUpdate>(plan->operations[0]);
    EXPECT_EQ(confirm.review_id, std::nullopt);
    EXPECT_EQ(confirm.candidate_revision_id, std::nullopt);
    EXPECT_EQ(confirm.candidate_version, std::nullopt);
    EXPECT_EQ(confirm.candidate_hash, hash);
    // The plan carries the local state as it stood at preparation, which must equal what
    // local_update_state computes from the unchanged disk and database.
    EXPECT_EQ(confirm.reviewed, service->local_update_state(root, db(), "pdf-tools").value());
    const auto& restore = std::get<models::RestoreRevision>(plan->operations[1]);
    EXPECT_EQ(restore.content_hash, hash);
    // Target, expected current hash and expected working hash coincide here because neither the
    // skill nor its library copy has moved away from `hash`.
    EXPECT_EQ(restore.expected_current_hash, hash);
    EXPECT_EQ(restore.expected_working_hash, hash);
    EXPECT_EQ(restore.cloud, std::nullopt);
    EXPECT_EQ(restore.declared_name, std::nullopt);
    EXPECT_EQ(plan_status(plan->id), "prepared");
}

TEST_F(RestorePlans, ACloudKnownRevisionIsARollback) {
    linked_to_cloud(older);
    auto plan = service->prepare_restore("pdf-tools", older);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "rollback");
    const auto& confirm = std::get<models::ConfirmReviewedUpdate>(plan->operations[0]);
    // The link made `older` known as revision rev-1, version 1, so the confirmation names that
    // candidate. The restore operation below repeats the id and adds version 2, the one being
    // replaced.
    EXPECT_EQ(confirm.candidate_revision_id, "rev-1");
    EXPECT_EQ(confirm.candidate_version, 1);
    EXPECT_EQ(confirm.candidate_hash, older);
    const auto& restore = std::get<models::RestoreRevision>(plan->operations[1]);
    ASSERT_TRUE(restore.cloud.has_value());
    EXPECT_EQ(restore.cloud->cloud_revision_id, "rev-1");
    EXPECT_EQ(restore.cloud->replaced_version, 2);

    // Without a link the same restore has no cloud part.
    sql("DELETE FROM cloud_links;");
    auto plain = service->prepare_restore("pdf-tools", older);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->kind, "restore");
}

TEST_F(RestorePlans, ConfirmingARollbackDoesWhatEachCopyWasToldToDo) {
    linked_to_cloud(older);
    // The three placements cover one action each, and their ids sort in the order in which the
    // plan lists the copies: p-a is replaced, p-b keeps its edits, p-c is recreated.
    const auto following = placed_at("p-a", claude_copy(), "managed_copy");
    const auto kept = placed_at("p-b", project_copy(), "managed_copy", "claude", true);
    const auto missing = placed_at("p-c", codex_copy(), "managed_copy", "codex", false, false);
    testing::write_file(kept / "mine.txt", "mine");
    // Taken after the edit and before the confirmation, so the comparison at the end covers
    // mine.txt as well as the files that were placed.
    const auto kept_before = tree_of(kept);
    auto plan = service->prepare_restore("pdf-tools", older);
    ASSERT_TRUE(plan) << plan.error().message();
    // A reference into the plan's own operations, so it stays valid only while `plan` is neither
    // reassigned nor modified.
    const auto& copies = std::get<models::RestoreRevision>(plan->operations[1]).cloud->copies;
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].action, models::RestoreCopyAction::Replace);
    EXPECT_EQ(copies[1].action, models::RestoreCopyAction::KeepLocalEdits);
    EXPECT_EQ(copies[2].action, models::RestoreCopyAction::Recreate);

    auto confirmed = service->confirm_plan(plan->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    // The rollback has to land in several places: the current revision in the database, the
    // library copy, the replaced copy and the recreated one all reach `older`, while the kept copy
    // stays as it was.
    EXPECT_EQ(database::current_revision(db(), "pdf-tools").value(), older);
    EXPECT_EQ(hash_of(library_copy("pdf-tools")), older);
    EXPECT_EQ(hash_of(following), older);
    EXPECT_EQ(hash_of(missing), older);
    EXPECT_EQ(tree_of(kept), kept_before);
}

TEST_F(RestorePlans, ACopyEditedAfterPreparationStopsTheRollback) {
    linked_to_cloud(older);
    const auto copy = placement("p-a", "pdf-tools", hash);
    auto plan = service->prepare_restore("pdf-tools", older);
    ASSERT_TRUE(plan) << plan.error().message();
    // The copy was unedited when the plan was prepared, so the plan was made without knowledge of
    // this file. Confirming has to look at the disk again instead of relying on what was prepared.
    testing::write_file(copy / "late.txt", "late");
    const auto before = tree_of(copy);
    EXPECT_EQ(
        outcome(service->confirm_plan(plan->id)),
        "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it "
        "again.");
    // Revision and library copy both still at `hash` show that the refusal comes before the first
    // change, so no part of the rollback is left half applied.
    EXPECT_EQ(database::current_revision(db(), "pdf-tools").value(), hash);
    EXPECT_EQ(hash_of(library_copy("pdf-tools")), hash);
    EXPECT_EQ(tree_of(copy), before);
}

}  // namespace
}  // namespace quenmarrow::plans
