// The four sign-in commands: their answers, what a sign-in wakes, what a
// sign-out closes, and that a waiting sign-in holds no task thread.
#include <gtest/gtest.h>

#include "cloud_commands_fixture.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using testing::ScriptedBrowser;

// Checks the sign-in commands by their exact answer text and by what they leave in the shared
// parts: the scheduler's wake, the cache's current name, the secret store and the SQL pools. A
// test that needs an earlier sign-in calls signed_in_before first, and share_auth then puts the
// parts where the commands find them. The last test builds its own harness, because the fixture's
// shared cache is just what it must do without.
constexpr const char* kSignedOut = R"({"signedIn":false,"state":"signed_out"})";

TEST_F(CloudCommandsTest, AFreshSessionIsSignedOutAndHasNoToken) {
    share_auth();
    EXPECT_EQ(h.call("cloud_session"), CommandHarness::ok(kSignedOut));
    EXPECT_EQ(h.call("cloud_access_token"), error("AUTH", "Sign in to Quenmarrow to continue."));
    // The refusal is decided locally: asking for a token without a sign-in must not cost a
    // request.
    EXPECT_EQ(fake.count(testing::FakeCloud::kTokenPath), 0u);
}

TEST_F(CloudCommandsTest, SigningInWakesTheSyncLoopAndTheTokenHasTwoKeys) {
    share_auth();
    EXPECT_EQ(h.call("cloud_sign_in"), CommandHarness::ok(R"({"signedIn":true,"state":"signed_in"})"));
    // A zero wait only polls, so this is true only if the sign-in had already left a notification
    // by the time it answered.
    EXPECT_TRUE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));
    auto token = nlohmann::json::parse(h.call("cloud_access_token"))["value"];
    ASSERT_TRUE(token.is_object());
    EXPECT_EQ(token.size(), 2u);
    EXPECT_TRUE(token["accessToken"].get<std::string>().starts_with("access-"));
    EXPECT_TRUE(token.contains("expiresAt"));
}

TEST_F(CloudCommandsTest, ASilentBrowserTimesOutKeepsTheEarlierSignInAndBlocksNoTask) {
    signed_in_before();
    // The sign-in gives up after 1,000 ms while the session calls below get 900 ms, so a session
    // answer that had to wait for the sign-in to end would arrive too late.
    share_auth(true, true, std::chrono::milliseconds(1'000));
    browser->act = ScriptedBrowser::Act::silent;
    auto sign_in = h.send("cloud_sign_in");
    std::vector<std::shared_future<std::string>> sessions;
    // All six are sent before any is waited for, so they overlap the silent sign-in.
    for (int i = 0; i < 6; ++i) sessions.push_back(h.send("cloud_session"));
    for (auto& session : sessions) {
        ASSERT_EQ(session.wait_for(std::chrono::milliseconds(900)), std::future_status::ready);
        EXPECT_EQ(session.get(), CommandHarness::ok(R"({"signedIn":true,"state":"signed_in"})"));
    }
    EXPECT_EQ(CommandHarness::wait(sign_in), error("AUTH", "Sign-in timed out. Try again."));
    EXPECT_FALSE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));
    // A timeout must leave the stored refresh token alone, or a failed second attempt would sign
    // the user out.
    EXPECT_EQ(store->refresh_token.has_value(), true);
}

TEST_F(CloudCommandsTest, AnUnsupportedPlatformWakesNothingAndSignOutStillClosesTheCache) {
    share_auth(true, false);
    const char* unsupported = R"({"signedIn":false,"state":"unsupported_platform"})";
    EXPECT_EQ(h.call("cloud_sign_in"), CommandHarness::ok(unsupported));
    EXPECT_FALSE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));
    // The name is set by hand and no pool is opened under it, so sign-out has to clear it without
    // finding anything to close.
    cache->current = "sqlite:catalog-x.sqlite";
    EXPECT_EQ(h.call("cloud_sign_out"), CommandHarness::ok(unsupported));
    EXPECT_EQ(cache->current, std::nullopt);
}

TEST_F(CloudCommandsTest, SignOutClosesTheAccountsCacheUnlessTheStoreFails) {
    signed_in_before();
    share_auth();
    auto account = nlohmann::json::parse(h.call("cloud_sync_account"))["value"];
    ASSERT_TRUE(account.is_object()) << account;
    const std::string database = account["database"];
    ASSERT_TRUE(h.sql->contains(database));

    // One store failure is scripted: the first sign-out must report it and leave the account's
    // pool open, and the identical call below then succeeds.
    store->fail_call(1);
    EXPECT_EQ(h.call("cloud_sign_out"), error("AUTH", "Sign-in was rejected. Try again."));
    EXPECT_TRUE(h.sql->contains(database));

    EXPECT_EQ(h.call("cloud_sign_out"), CommandHarness::ok(kSignedOut));
    EXPECT_FALSE(h.sql->contains(database));
    EXPECT_EQ(cache->current, std::nullopt);
    EXPECT_EQ(h.call("cloud_access_token"), error("AUTH", "Sign in to Quenmarrow to continue."));
    EXPECT_EQ(h.call("cloud_sign_out"), CommandHarness::ok(kSignedOut));  // no pool: fine
}

TEST(SignOutWithoutCache, SucceedsWhenNoCacheIsShared) {
    CommandHarness h;
    cloud::CloudAuthParts parts;
    parts.store = std::make_shared<testing::MemorySecretStore>();
    // Only the auth is shared with this harness, so sign-out has to treat a missing cache as
    // nothing to close.
    h.state->manage(std::make_shared<cloud::CloudAuth>(std::move(parts)));
    EXPECT_EQ(h.call("cloud_sign_out"), CommandHarness::ok(kSignedOut));
}

}  // namespace
}  // namespace quenmarrow::shell
