// Update plans on a real library: what a plan stores and answers, the
// updating mark while its download runs, a confirmed apply, and a
// confirmation cut off at its named points and recovered by a fresh process.
#include <gtest/gtest.h>

#include <thread>

#include "cloud/sync/update_plans.h"
#include "cloud/sync_service/sync_library.h"
#include "database/folder_names.h"
#include "fsops/hashing.h"
#include "plans/apply_points.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"

namespace quenmarrow::cloud::sync {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;
using models::ChangePlanStatus;
using testing_support::SyncLibrary;

// Differs from the 0 and 1 that the confirming child returns by itself, so this exit code can only
// mean that the named point was reached.
constexpr int kEnded = 77;

// Every test starts from a skill whose library copy and agent-folder copy are at version 1 while
// the catalog offers version 2. apply() takes it through check, selection and plan, and
// service->confirm_plan() then carries the plan out. The tests compare content hashes of the
// library copy, the managed copy and the link, since these three have to agree once a plan has
// ended.
class UpdatePlanOnALibrary : public SyncLibrary {
protected:
    // `id` installed, placed as a managed copy in the agent folder, and offered anew.
    std::string placed_and_updated(const std::string& id, const std::string& new_name = "") {
        const auto local = installed(id);
        const auto names = database::placement_folder_names(open_db(), local);
        EXPECT_FALSE(names.empty());
        // EXPECT_FALSE does not stop the function, so an empty list needs a fallback before
        // front() is called.
        copies[id] = fs::path(agent) / (names.empty() ? id : names.front());
        const auto& copy = copies[id];
        fs::copy(fs::path(library) / "Skills" / local / "content", copy, fs::copy_options::recursive);
        // Copying and placing come before republished(): published[id] still describes version 1
        // here, and its hash has to match the files just copied.
        place(local, copy, models::PlacementMode::ManagedCopy, published[id].hash);
        republished(id, 2, new_name);
        return local;
    }
    // The same catalog serves the check and the plan, so the plan is made from what was checked.
    // An error at any step is returned at once and leaves the later steps undone. The first
    // argument of prepare_update_plan is empty because no reviewed decision is involved.
    Result<models::ChangePlan> apply(const models::CloudUpdateSelection& selection) {
        auto catalog = QM_TRY(signed_in_catalog(auth(), catalog_http));
        auto check = QM_TRY(check_with_catalog(sync, catalog));
        auto chosen = QM_TRY(select_updates(check.pending, selection));
        return prepare_update_plan(std::nullopt, chosen, catalog, *bundle_http, sync);
    }
    // Answers "none" both for an unknown skill and for one without cloud details.
    std::string status_of(const std::string& local) {
        for (const auto state = service->app_state().value(); const auto& skill : state.skills)
            if (skill.id == local && skill.cloud)
                return std::string(json::enum_text(skill.cloud->sync_status));
        return "none";
    }
    // A folder that cannot be hashed yields a word that equals no hash, so the comparison fails
    // and shows why.
    std::string hash_of(const fs::path& folder) {
        auto manifest = fsops::hash_directory(folder);
        return manifest ? manifest->content_hash : "unreadable";
    }
    std::map<std::string, fs::path> copies;  // cloud skill id -> its managed copy
    // Gives one text per plan, such as "cloud_update|completed|0", where the last part is the
    // number of operations.
    std::vector<std::string> stored_plans() {
        return rows(
            "SELECT kind || '|' || status || '|' || json_array_length(operations_json) FROM change_plans "
            "WHERE kind = 'cloud_update'");
    }
};

TEST_F(UpdatePlanOnALibrary, APreparedPlanMarksItsSkillOnlyWhileItRuns) {
    const auto local = placed_and_updated("s1");
    testing::BundleKnobs stall;
    // The stalled bundle keeps the worker inside its download until release_bundles(), which gives
    // the test time to look at the status.
    stall.stall = 1;
    fake.set_bundle_knobs(stall);
    // Needs a value before the worker assigns it; the main thread reads it only after join().
    Result<models::ChangePlan> made = fail("not run");
    // Counted before the thread starts. Counted later, the worker's request might already be
    // included, and the loop below would wait for another one.
    const auto before = fake.bundle_requests();
    std::thread worker([&] { made = apply(models::CloudUpdateSelectAll{}); });
    while (fake.bundle_requests() == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // EXPECT and not ASSERT: returning early would destroy a thread that is still joinable, which
    // ends the whole process.
    EXPECT_EQ(status_of(local), "updating");
    // Has to come before join(), since the worker is waiting for this bundle.
    fake.release_bundles();
    worker.join();
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->kind, "cloud_update");
    EXPECT_EQ(made->status, ChangePlanStatus::Prepared);
    // The mark belongs to the download, so a plan that is prepared but not confirmed does not keep
    // it.
    EXPECT_NE(status_of(local), "updating");
}

TEST_F(UpdatePlanOnALibrary, ConfirmedItIsTheNewRevisionEverywhere) {
    const auto local = placed_and_updated("s1");
    // An unmanaged file next to the managed copy, which the update has to leave as it is.
    testing::write_file(agent + "/notes.txt", "the user's");
    auto made = apply(models::CloudUpdateSelectAll{});
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_EQ(made->status, ChangePlanStatus::Prepared);
    auto confirmed = service->confirm_plan(made->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(confirmed->plan.status, ChangePlanStatus::Completed);
    const auto& now = published["s1"].hash;
    EXPECT_EQ(hash_of(fs::path(library) / "Skills" / local / "content"), now);
    EXPECT_EQ(hash_of(copies["s1"]), now);
    EXPECT_EQ(link_of("s1").downloaded_hash, now);
    // Taking over a cloud revision is not a local edit, so nothing is queued to be sent back.
    EXPECT_TRUE(rows("SELECT skill_id FROM cloud_outbox").empty());
    EXPECT_EQ(testing::read_file(agent + "/notes.txt"), "the user's");
    EXPECT_EQ(areas_on_disk(), 0u);
    auto again = check();
    ASSERT_TRUE(again) << again.error().message();
    // With version 2 recorded on the link, the same catalog has nothing more to offer.
    EXPECT_TRUE(again->pending.empty());
}

TEST_F(UpdatePlanOnALibrary, AHeldCopyAndARenameAnswerHeld) {
    const auto edited = placed_and_updated("s1");
    const auto renamed = placed_and_updated("s2", "another-name");
    // Edited after placement, so the library content no longer matches what was downloaded.
    testing::write_file(library + "/Skills/" + edited + "/content/docs/note.md", "edited here");
    auto made = apply(models::CloudUpdateSelectAll{});
    ASSERT_TRUE(made) << made.error().message();
    // Neither skill can go ahead, one because of local edits and one because of its new name. The
    // caller is told Held, although the stored row reads completed.
    EXPECT_EQ(made->status, ChangePlanStatus::Held);
    EXPECT_TRUE(made->operations.empty());
    EXPECT_EQ(open_reviews("local_changes").size(), 1u);
    const auto naming = open_reviews("update_review");
    ASSERT_EQ(naming.size(), 1u);
    EXPECT_EQ(json::parse_value(naming[0])->value("reason", ""), "naming");
    EXPECT_EQ(areas_on_disk(), 0u);
    // Stored as what it is: a completed plan without operations, never a renaming one.
    for (const auto& plan : stored_plans()) EXPECT_EQ(plan, "cloud_update|completed|0");
    EXPECT_NE(status_of(renamed), "updating");
}

TEST_F(UpdatePlanOnALibrary, ARenameAloneNeedsAReview) {
    placed_and_updated("s1", "another-name");
    auto made = apply(models::CloudUpdateSelectAll{});
    ASSERT_TRUE(made) << made.error().message();
    // With no locally edited skill beside it, a rename answers NeedsReview instead of Held.
    EXPECT_EQ(made->status, ChangePlanStatus::NeedsReview);
    const auto naming = open_reviews("update_review");
    ASSERT_EQ(naming.size(), 1u);
    const auto details = json::parse_value(naming[0]).value();
    EXPECT_EQ(details.value("reason", ""), "naming");
    // The default is true, so a missing key fails the test as well.
    EXPECT_FALSE(details.value("chosenRevision", true));
    for (const auto& plan : stored_plans()) EXPECT_TRUE(plan.ends_with("|0")) << plan;
    // The next check holds it for the review; "all" then takes nothing.
    auto next = apply(models::CloudUpdateSelectAll{});
    ASSERT_TRUE(next) << next.error().message();
    // Selecting all skips held updates, and a plan with nothing to do is complete.
    EXPECT_EQ(next->status, ChangePlanStatus::Completed);
    // Asking for the held skill by its id is refused with an error, where selecting all passes
    // over it.
    auto named = apply(std::vector<std::string>{"s1"});
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().message(), std::string(kNamingHeld));
    EXPECT_EQ(areas_on_disk(), 0u);
}

// A fresh scene per ending: a library whose s1 is placed and offered anew, its plan prepared.
class CrashScene : public UpdatePlanOnALibrary {
public:
    // TestBody is pure virtual in the gtest base class; the empty body lets the crash test create
    // scenes itself.
    void TestBody() override {}
    std::string local, plan_id, old_hash;

    void start() {
        // gtest calls SetUp only for tests it runs itself, so a scene created by hand has to call
        // it.
        SetUp();
        local = placed_and_updated("s1");
        // Read while the plan is at most prepared, so this is the version 1 hash that a rollback
        // has to bring back.
        old_hash = link_of("s1").downloaded_hash.value_or("");
        testing::write_file(agent + "/notes.txt", "the user's");
        auto made = apply(models::CloudUpdateSelectAll{});
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_EQ(made->status, ChangePlanStatus::Prepared);
        plan_id = made->id;
    }
    // True only if the child ended by itself with kEnded. A child that returns 0 or 1 ran the
    // confirmation to its end without meeting the point.
    bool confirm_ended_at(std::string_view point) {
        // The early exit takes place in a child, so the test process survives it and can inspect
        // the files and rows left behind.
        auto end = testing::run_in_child([&] {
            hooks::exit_at_point(std::string(point), kEnded);
            auto confirmed = service->confirm_plan(plan_id);
            hooks::reset();
            return confirmed ? 0 : 1;
        });
        return !end.killed && end.code == kEnded;
    }
    // The service is created anew from the settings path, so recovery has only what the
    // interrupted confirmation stored to work with.
    std::string recover_in_fresh_process() {
        // Memory written by the child is not seen here, and an exit code cannot carry a message,
        // so the answer travels through a file.
        const std::string answer = dir / "answer";
        auto end = testing::run_in_child([&] {
            auto fresh = service::QuenmarrowService::create(settings_path, manager);
            auto done = fresh->recover_interrupted_plans();
            testing::append_durably(answer, done ? "ok" : done.error().message());
            return 0;
        });
        const auto lines = testing::read_lines(answer);
        return end.code == 0 && !lines.empty() ? lines.front() : "no answer";
    }
    // Ends the confirmation at `point`, recovers in a fresh process and checks what it finds.
    void end_at(std::string_view point) {
        if (!confirm_ended_at(point)) return;  // a point this plan does not reach
        ASSERT_EQ(recover_in_fresh_process(), "ok");
        // Relies on kConfirmPoints being in the order in which a confirmation passes them. From
        // kAppliedAnchored onwards recovery must end with the new revision; at any earlier point
        // it must restore the old one.
        const auto applied = std::ranges::find(plans::kConfirmPoints, plans::points::kAppliedAnchored);
        const bool is_new = std::ranges::find(plans::kConfirmPoints, point) >= applied;
        const auto want = is_new ? published["s1"].hash : old_hash;
        // Library copy, managed copy and link are held to the same hash, so a half-applied update
        // fails at least one of the three.
        EXPECT_EQ(hash_of(fs::path(library) / "Skills" / local / "content"), want);
        EXPECT_EQ(hash_of(copies["s1"]), want);
        EXPECT_EQ(link_of("s1").downloaded_hash, want);
        EXPECT_EQ(testing::read_file(agent + "/notes.txt"), "the user's");
        EXPECT_NE(status_of(local), "updating");
        auto plan_status = rows("SELECT status FROM change_plans WHERE id = '" + plan_id + "'");
        ASSERT_EQ(plan_status.size(), 1u);
        EXPECT_EQ(plan_status[0], is_new ? "completed" : "failed");
        auto again = check();
        ASSERT_TRUE(again) << again.error().message();
        // After a rollback version 2 is offered again; once applied, it is not.
        EXPECT_EQ(again->pending.size(), is_new ? 0u : 1u);
        if (is_new) return;
        bool interrupted = false;
        // Other failure reviews may be open too, so one with the reason "interrupted" is enough.
        for (const auto& details : open_reviews("update_failed"))
            interrupted = interrupted || json::parse_value(details)->value("reason", "") == "interrupted";
        EXPECT_TRUE(interrupted);
        // After the rollback a second apply prepares and confirms.
        auto second = apply(models::CloudUpdateSelectAll{});
        ASSERT_TRUE(second) << second.error().message();
        ASSERT_EQ(second->status, ChangePlanStatus::Prepared);
        auto confirmed = service->confirm_plan(second->id);
        ASSERT_TRUE(confirmed) << confirmed.error().message();
        EXPECT_EQ(hash_of(copies["s1"]), published["s1"].hash);
    }
};

TEST(UpdatePlanCrash, AFreshProcessFindsTheOldOrTheNewRevision) {
    // A normal run tries four endings. If crash_iterations() gives at least the number of confirm
    // points, each point is tried instead.
    std::vector<std::string_view> endings{plans::points::kCommitLibraryCopyWritten,
                                          plans::points::kPlacementRecorded, plans::points::kAppliedWritten,
                                          plans::points::kFinished};
    if (testing::crash_iterations(1) >= static_cast<int>(plans::kConfirmPoints.size()))
        endings.assign(plans::kConfirmPoints.begin(), plans::kConfirmPoints.end());
    for (const auto point : endings) {
        SCOPED_TRACE(point);
        // Built anew for each ending, so one interrupted library is never the starting point of
        // the next.
        CrashScene scene;
        scene.start();
        // An ASSERT inside start() returns only from start(), so the loop has to look for the
        // failure itself.
        if (::testing::Test::HasFatalFailure()) return;
        scene.end_at(point);
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
