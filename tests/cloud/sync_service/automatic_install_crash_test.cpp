// An automatic update's confirmation cut off at its named points: a fresh
// process finds either the old revision everywhere (the plan failed) or the
// new one (it completed), a user's file beside the copy survives, and the next
// automatic install agrees with what it finds.
#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/sync/automatic_install.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_plans.h"
#include "cloud/sync_service/automatic_install_fixture.h"
#include "plans/apply_points.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"

namespace quenmarrow::cloud::sync {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;
using models::AutomaticInstallOutcome;
using models::ChangePlanStatus;

constexpr int kEnded = 77;

// A fresh scene per ending: "s" at r1 with its copy, r2 offered, the automatic update's plan prepared.
class CrashScene : public testing_support::AutomaticInstallFixture {
public:
    void TestBody() override {}
    std::string plan_id;
    fs::path user_file;

    void start() {
        SetUp();
        if (HasFatalFailure()) return;
        user_file = fs::path(copy).parent_path() / "notes.txt";
        quenmarrow::testing::write_file(user_file, "the user's");
        const auto catalog = loaded();
        auto check = compare_links(catalog, sync.local_cloud_links().value());
        ASSERT_EQ(check.pending.size(), 1u);
        auto made = prepare_update_plan(std::nullopt, check.pending, catalog, *bundle_http, sync);
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_EQ(made->status, ChangePlanStatus::Prepared);
        plan_id = made->id;
    }
    bool confirm_ended_at(std::string_view point) {
        auto end = quenmarrow::testing::run_in_child([&] {
            hooks::exit_at_point(std::string(point), kEnded);
            auto confirmed = sync.confirm_automatic_update(plan_id, {{local, r1.hash}});
            hooks::reset();
            return confirmed && *confirmed ? 0 : 1;
        });
        return !end.killed && end.code == kEnded;
    }
    std::string recover_in_fresh_process() {
        const std::string answer = dir / "answer";
        auto end = quenmarrow::testing::run_in_child([&] {
            auto fresh = service::QuenmarrowService::create(settings_path, manager);
            auto done = fresh->recover_interrupted_plans();
            quenmarrow::testing::append_durably(answer, done ? "ok" : done.error().message());
            return 0;
        });
        const auto lines = quenmarrow::testing::read_lines(answer);
        return end.code == 0 && !lines.empty() ? lines.front() : "no answer";
    }
    // False for a point this plan does not reach.
    bool end_at(std::string_view point) {
        if (!confirm_ended_at(point)) return false;
        EXPECT_EQ(recover_in_fresh_process(), "ok");
        const auto applied = std::ranges::find(plans::kConfirmPoints, plans::points::kAppliedAnchored);
        const bool is_new = std::ranges::find(plans::kConfirmPoints, point) >= applied;
        const auto& want = is_new ? r2.hash : r1.hash;
        expect_copies_at(want);
        EXPECT_EQ(sync.local_cloud_links().value().at(0).downloaded_hash, want);
        EXPECT_EQ(quenmarrow::testing::read_file(user_file), "the user's");
        EXPECT_EQ(rows("SELECT status FROM change_plans WHERE id = '" + plan_id + "'"),
                  std::vector<std::string>{is_new ? "completed" : "failed"});
        EXPECT_FALSE(marked());
        // The next install agrees: nothing to do after the marker, the update again before it.
        auto next = install(request_for(r2));
        EXPECT_TRUE(next) << next.error().message();
        if (next) {
            EXPECT_EQ(*next, is_new ? AutomaticInstallOutcome::Skipped : AutomaticInstallOutcome::Applied);
        }
        expect_copies_at(r2.hash);
        return true;
    }
};

TEST(AutomaticInstallCrash, AFreshProcessFindsTheOldOrTheNewRevision) {
    std::vector<std::string_view> endings{plans::points::kCommitLibraryCopyWritten,
                                          plans::points::kAppliedWritten};
    if (quenmarrow::testing::crash_iterations(1) >= static_cast<int>(plans::kConfirmPoints.size()))
        endings.assign(plans::kConfirmPoints.begin(), plans::kConfirmPoints.end());
    std::size_t reached = 0;
    for (const auto point : endings) {
        SCOPED_TRACE(point);
        CrashScene scene;
        scene.start();
        if (::testing::Test::HasFatalFailure()) return;
        reached += scene.end_at(point) ? 1 : 0;
    }
    EXPECT_GE(reached, 2u) << "the library copy's commit and the applied marker are reached";
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
