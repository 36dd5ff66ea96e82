// A background pass beside the user's own cloud work, on one library and one
// shared CloudAuth: a stale access token is renewed once for both.
#include <gtest/gtest.h>

#include <thread>

#include "cloud/sync/reviewed_update.h"
#include "cloud/sync_service/pass_harness.h"
#include "cloud/sync_service/review_decision_fixture.h"

namespace quenmarrow::cloud::sync {
namespace {

using namespace std::chrono_literals;
using testing_support::reported_pass;

class PassBesideCommands : public testing_support::ReviewDecisionFixture {
protected:
    // A shared CloudAuth whose cached access token has just gone stale.
    std::shared_ptr<const CloudAuth> stale_auth() {
        auto shared = std::make_shared<CloudAuth>(auth());
        fake.set_expires_in(31);  // renewed 30 s before it expires: fresh for one second
        EXPECT_TRUE(shared->access_token());
        fake.set_expires_in(3600);
        std::this_thread::sleep_for(1100ms);
        return shared;
    }
};

TEST_F(PassBesideCommands, APassAndAReviewedUpdateRenewAStaleTokenOnce) {
    const auto id = open_update_review();
    const auto shown = record(id);
    const auto shared = stale_auth();
    fake.set_knobs("token", {.status = {}, .delay = 300ms, .body = {}, .redirect = {}});
    const auto renewals = fake.count(quenmarrow::testing::FakeCloud::kTokenPath);

    PassResult pass = fail("not run");
    std::thread background([&] { pass = reported_pass({shared, service, catalog_http, bundle_http}, false).result; });
    auto plan = apply_update_review_with(*shared, sync, catalog_http, bundle_http, id,
                                         models::UpdateConsent{shown.review_token, shown.candidate.content_hash});
    background.join();

    EXPECT_EQ(fake.count(quenmarrow::testing::FakeCloud::kTokenPath) - renewals, 1u);
    ASSERT_TRUE(pass) << pass.error().message();
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Prepared);
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
