// A background pass and an automatic install of one skill, each prepared
// before the other confirms: the first to confirm applies the update, and the
// other finds the link moved on and cancels its plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "cloud/sync/automatic_install.h"
#include "cloud/sync/sync_pass.h"
#include "cloud/sync_service/pass_harness.h"
#include "cloud/sync_service/sync_library.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::cloud::sync {
namespace {

namespace hooks = platform::sys::hooks;
using testing_support::reported_pass;

// Races a background pass against an automatic install of the same skill, once in each direction.
// A hook stops one of them on its own thread after its plan is prepared, the main thread runs the
// other to its end, and only then is the first released to confirm. Both work on the same service
// and link, so the late one meets a link that has already moved. The plans, the link's hash and
// the staging areas are then compared for that round alone.
class PassBesideAnInstall : public testing_support::SyncLibrary {
protected:
    // `id` installed at version 1 while the catalog offers version 2.
    void offered_anew(const std::string& id) {
        installed(id);
        // Copied before republishing replaces the entry under this id, since the revision list
        // below needs the old revision as well as the new one.
        const auto first = published[id];
        republished(id, 2, "", "A title", R"(,"slug":")" + id + R"(")");
        set_revisions("o1", id, {{first, id, "o1"}, {published[id], id, "o1"}});
    }
    Result<models::AutomaticInstallOutcome> install(const std::string& id) {
        return cloud_automatic_install_with(*shared_auth, sync, catalog_http, *bundle_http,
                                            {"o1", id, published[id].revision_id, published[id].hash});
    }
    template <class T>
    static std::string outcome(const Result<T>& result) {
        return result ? std::to_string(static_cast<int>(*result)) : result.error().message();
    }
    PassResult pass() { return reported_pass({shared_auth, service, catalog_http, bundle_http}, false).result; }
    std::vector<std::string> plans() {
        return rows("SELECT status FROM change_plans WHERE kind = 'cloud_update' ORDER BY created_at");
    }

    std::shared_ptr<const CloudAuth> shared_auth = std::make_shared<CloudAuth>(auth());
};

TEST_F(PassBesideAnInstall, TheFirstToConfirmAppliesAndTheOtherSkips) {
    for (const bool pass_first : {true, false}) {
        SCOPED_TRACE(pass_first ? "the install waits at its point" : "the pass waits at its point");
        // Each direction uses its own skill, because the first round leaves "s1" already updated.
        const std::string id = pass_first ? "s1" : "s2";
        offered_anew(id);
        const auto earlier = plans().size();
        hooks::ScopedHooks scoped;
        std::atomic<bool> reached = false, other_ended = false;
        // The hook blocks the thread that reaches the point until the other side has ended. It
        // holds references to locals of this loop, so the thread has to be joined before the round
        // ends.
        hooks::run_at_point(std::string(pass_first ? kAutomaticInstallPrepared : kPassPreparedPoint), 1, [&] {
            reached = true;
            while (!other_ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        Result<models::AutomaticInstallOutcome> installed_outcome = fail("not run");
        PassResult pass_outcome = fail("not run");
        std::thread held([&] {
            if (pass_first) {
                installed_outcome = install(id);
            } else {
                pass_outcome = pass();
            }
        });
        // The deadline keeps the test from hanging when the held side ends early and never reaches
        // its point.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!reached && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!reached) {
            // Set before joining, as the point may still be reached after the deadline and the
            // hook would then wait forever. The join also makes the outcome readable here without
            // a race.
            other_ended = true;
            held.join();
            FAIL() << "the held one never got to its point: "
                   << (pass_first ? outcome(installed_outcome) : outcome(pass_outcome));
        }
        if (pass_first) {
            pass_outcome = pass();
        } else {
            installed_outcome = install(id);
        }
        other_ended = true;
        held.join();

        ASSERT_TRUE(pass_outcome) << pass_outcome.error().message();
        ASSERT_TRUE(installed_outcome) << installed_outcome.error().message();
        EXPECT_EQ(*pass_outcome, pass_first ? AutoUpdateOutcome::Applied : AutoUpdateOutcome::Skipped);
        EXPECT_EQ(*installed_outcome,
                  pass_first ? models::AutomaticInstallOutcome::Skipped : models::AutomaticInstallOutcome::Applied);
        EXPECT_EQ(link_of(id).downloaded_hash, published[id].hash);
        auto statuses = plans();
        // The rows come ordered by creation time, so dropping the first `earlier` ones leaves this
        // round's two plans. Sorting then makes the comparison independent of which was created
        // first.
        statuses.erase(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(earlier));
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<std::string>{"cancelled", "completed"}));
        EXPECT_EQ(areas_on_disk(), 0u);
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
