// Cancelling prepared plans: what it refuses, which provisional skills go with
// the plan, and the staging areas it discards or refuses to touch.
#include "plans/plan_cancellation.h"

#include <gtest/gtest.h>

#include "common/uuid.h"
#include "database/library_database.h"
#include "fsops/hashing.h"
#include "service/service_fixture.h"
#include "staging/staging_area.h"

namespace quenmarrow::plans {
namespace {

namespace fs = std::filesystem;

// The tests cancel plans through the service or call the staging cleanup directly, then compare
// the skill rows, the plan status and the files on disk with what should remain. SetUp copies the
// chosen library path into `root`, which the helpers need before they can open the database.
// Helpers open a fresh connection per call, so they read what the service has committed. A usual
// test stages an import, wraps it in a plan, cancels it and looks at the leftovers.
class PlanCancellation : public service::ServiceFixture {
protected:
    fs::path root;

    void SetUp() override {
        choose_library();
        root = library;
    }
    database::LibraryDatabase db() { return database::LibraryDatabase::open(root).value(); }
    // The assertion leaves only this helper when a script fails; the test is marked failed but its
    // body goes on.
    void sql(const std::string& script) { ASSERT_TRUE(db().connection().execute_batch(script)); }
    bool skill_exists(const std::string& id) {
        auto database = db();
        auto statement = database.connection().prepare("SELECT COUNT(*) FROM skills WHERE id = ?1").value();
        EXPECT_TRUE(statement.bind(1, id));
        // COUNT(*) yields a row even for an unknown id, so the step must succeed and the count, 0
        // or 1, gives the answer.
        EXPECT_TRUE(statement.step().value());
        return statement.integer(0).value() == 1;
    }
    // A provisional import whose content is staged in a fresh area.
    models::CommitImport staged_import(const std::string& skill_id, fs::path& area) {
        // The id is pasted into the SQL text, so it must hold no single quote.
        sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('" + skill_id +
            "', 'T', 't', 't');");
        auto staged = staging::StagingArea::create(root).value();
        const auto source = folder("source-" + skill_id);
        testing::write_file(source + "/SKILL.md", "---\nname: " + skill_id + "\n---\n");
        EXPECT_TRUE(staged.copy_tree_as("content", source));
        // The caller gets the area itself, while the commit below names its "content" child.
        // Checking the area shows that a cancel removes the whole folder and not just the content.
        area = staged.path();
        models::CommitImport commit;
        commit.skill_id = skill_id;
        commit.provisional_identity = true;
        // Hashed from the staged copy, so the commit describes the bytes that the plan would
        // install.
        commit.content_hash = fsops::hash_directory(area / "content").value().content_hash;
        commit.staged_content = (area / "content").native();
        return commit;
    }
    std::string cancel(const std::string& plan_id) {
        return service::outcome(service->cancel_plan_locked(root, plan_id));
    }
    models::ChangePlanStatus status_of(const std::string& plan_id) {
        return db().get_plan(plan_id).value()->status;
    }
};

TEST_F(PlanCancellation, CancelsAPreparedImportAndItsStaging) {
    fs::path fresh_area;
    fs::path used_area;
    const auto fresh = staged_import("fresh", fresh_area);
    const auto used = staged_import("used", used_area);
    // "used" gained a revision since: it stays.
    sql("INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('h', "
        "'used', '{}', "
        "'t');");
    // Names the same staged path as the "used" import, so the cancel meets one area twice and must
    // still end in "ok".
    models::CommitExternalChange external;
    external.skill_id = "used";
    external.staged_content = used.staged_content;
    const auto plan = db().create_plan("import", {fresh, used, external}, "t").value();

    EXPECT_EQ(cancel(plan.id), "ok");
    EXPECT_EQ(status_of(plan.id), models::ChangePlanStatus::Cancelled);
    EXPECT_FALSE(skill_exists("fresh"));
    EXPECT_TRUE(skill_exists("used"));
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing and fail the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh_area)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(used_area)));
    EXPECT_TRUE(db().all_staging_manifests().value().empty());
    EXPECT_TRUE(db().list_reviews().value().empty());
}

// An unknown plan and each status other than prepared listed here get a fixed refusal, and a
// refused cancel must leave both the provisional skill and its staged files alone.
TEST_F(PlanCancellation, OnlyPreparedPlansCancel) {
    EXPECT_EQ(cancel("no-such-plan"), std::string(kPlanNotFound));
    for (const char* status : {"completed", "failed", "confirmed", "cancelled"}) {
        SCOPED_TRACE(status);
        fs::path area;
        // The status is part of the id, as in "s-failed", so that each round inserts a skill row
        // of its own.
        const auto commit = staged_import(std::string("s-") + status, area);
        const auto plan = db().create_plan("import", {commit}, "t").value();
        // Plans are created as prepared, so the status under test is written straight into the
        // row.
        sql(std::string("UPDATE change_plans SET status = '") + status + "' WHERE id = '" + plan.id + "'");
        EXPECT_EQ(cancel(plan.id), std::string(kOnlyPreparedCancels));
        EXPECT_TRUE(skill_exists(commit.skill_id));
        EXPECT_TRUE(fs::exists(area / "content/SKILL.md"));
    }
}

// The error comes back although the plan already reads Cancelled: the status change holds even
// when the staging step refuses the path, and the files there stay.
TEST_F(PlanCancellation, InvalidStagingPathsAreRefusedAfterTheCancel) {
    // Gives the outside path the same uuid/content ending as a real area, so only its location can
    // be the reason for refusal.
    const auto uuid = common::new_uuid_v4();
    const std::vector<std::pair<std::string, fs::path>> cases{
        {"straight inside Staging", root / "Staging" / "content"},
        {"inside Quarantine", root / "Staging" / "Quarantine" / "content"},
        {"outside the library", fs::path(dir / "elsewhere") / uuid / "content"},
    };
    for (const auto& [label, content] : cases) {
        SCOPED_TRACE(label);
        testing::make_dirs(content);
        testing::write_file(content / "SKILL.md", "keep");
        models::CommitImport commit;
        commit.skill_id = "pdf";
        commit.staged_content = content.native();
        const auto plan = db().create_plan("import", {commit}, "t").value();
        EXPECT_EQ(cancel(plan.id), "Plan contains an invalid staging path");
        EXPECT_EQ(status_of(plan.id), models::ChangePlanStatus::Cancelled);
        EXPECT_EQ(testing::read_file(content / "SKILL.md"), "keep");
    }
    EXPECT_TRUE(db().list_reviews().value().empty());
}

TEST_F(PlanCancellation, StagingCleanupStopsAtTheFirstInvalidPath) {
    fs::path area;
    const auto valid = staged_import("fresh", area);
    models::CommitExternalChange broken;
    broken.staged_content = "content";
    // The broken path comes first, so the valid area after it must survive: the cleanup stops
    // there instead of skipping on.
    EXPECT_EQ(service::outcome(cleanup_plan_staging(root, {broken, valid})), "Invalid staged content path");
    EXPECT_TRUE(fs::exists(area / "content"));
    // Other operations name no staging.
    models::PlaceSkill place;
    // A destination inside the area is not staged content, so this operation must neither fail the
    // cleanup nor count as a path to check.
    place.destination = (area / "content").native();
    EXPECT_EQ(service::outcome(cleanup_plan_staging(root, {place, valid})), "ok");
    EXPECT_FALSE(fs::exists(fs::symlink_status(area)));
    // Only the provisional import yields an identity; the placement and the external change add
    // nothing.
    EXPECT_EQ(provisional_import_identities({place, valid, broken}), std::vector<std::string>{"fresh"});
}

}  // namespace
}  // namespace quenmarrow::plans
