// The credential gate on a scripted endpoint, the in-memory store and an
// injected clock: cache margins, single-flight renewal, sign-in and sign-out
// winning over older renewals, revocation retries, store failures, the
// unsupported and unconfigured service; and one sign-in end to end against the
// fake cloud.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "cloud/cloud_auth.h"
#include "cloud/http_token_client.h"
#include "cloud/loopback.h"
#include "platform/http/test_cloud_environment.h"
#include "support/fake_cloud.h"
#include "support/memory_secret_store.h"
#include "support/scripted_browser.h"

namespace quenmarrow::cloud {
namespace {

using namespace std::chrono;
using testing::MemorySecretStore;
using testing::ScriptedBrowser;

// The texts are pasted into the JSON without escaping, so callers must pass tokens free of quotes
// and backslashes. The default lifetime of 60 s is what the cache margin test counts with.
std::string token_body(const std::string& access, const std::string& refresh, int expires_in = 60) {
    return R"({"access_token":")" + access + R"(","token_type":"bearer","expires_in":)" +
           std::to_string(expires_in) + R"(,"refresh_token":")" + refresh + R"("})";
}

// Answers by request kind; a held kind waits (after announcing it arrived)
// until released.
class ScriptedEndpoint final : public TokenEndpoint {
public:
    // Replaced by plain assignment without the lock, so change it only while no request is
    // running.
    std::function<AuthResult<std::string>(const std::string& kind, const std::string& body)> answer;

    AuthResult<std::string> post_form(std::string_view url, std::string_view body, milliseconds) override {
        std::string text(body);
        // Revocation is recognized by its address, because code and refresh grants go to the same
        // one and differ only in the body.
        std::string kind = url.ends_with("/revoke")                       ? "revoke"
                           : text.starts_with("grant_type=refresh_token") ? "refresh"
                                                                          : "code";
        std::unique_lock lock(lock_);
        // Logged before the hold, so count() already includes a request that is still waiting.
        log_.emplace_back(kind, text);
        if (kind == held_) {
            arrived_ = true;
            changed_.notify_all();
            // Waiting gives up the lock, so requests of other kinds go through while this one is
            // held. That lets a sign-out or sign-in finish during a held renewal.
            changed_.wait(lock, [&] { return held_ != kind; });
        }
        // The answer is copied under the lock but run after unlocking. A slow or delayed answer
        // then doesn't block log() or other requests, and answers may run in parallel, which is
        // why the counters they use are atomic.
        auto respond = answer;
        lock.unlock();
        std::this_thread::sleep_for(delay);
        return respond(kind, text);
    }

    // Call this before starting the request to be caught. Clearing arrived_ makes the next
    // wait_arrived wait for a new arrival instead of returning on an earlier one.
    void hold(const std::string& kind) {
        std::lock_guard lock(lock_);
        held_ = kind;
        arrived_ = false;
    }
    void wait_arrived() {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return arrived_; });
    }
    // An empty held_ matches no kind, so the waiting request goes on and later ones aren't
    // stopped.
    void release() {
        std::lock_guard lock(lock_);
        held_.clear();
        changed_.notify_all();
    }
    // Returns a copy, so callers can loop over it while requests go on being logged.
    std::vector<std::pair<std::string, std::string>> log() {
        std::lock_guard lock(lock_);
        return log_;
    }
    int count(const std::string& kind) {
        int n = 0;
        for (const auto& [k, body] : log()) n += k == kind;
        return n;
    }

    milliseconds delay{0};

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string held_;
    bool arrived_ = false;
    std::vector<std::pair<std::string, std::string>> log_;
};

// Store, endpoint and browser belong to the fixture and are shared by the gates that make()
// builds. A second make() in one test therefore acts like a restart: an empty cache over the same
// stored tokens.
class GateTest : public ::testing::Test {
protected:
    GateTest() {
        endpoint->answer = [this](const std::string& kind, const std::string&) -> AuthResult<std::string> {
            if (kind == "revoke") return std::string();
            // Code and refresh grants draw on one counter, so the number in a token tells in which
            // order the replies were produced. Revocations don't count.
            int n = ++issued;
            return token_body("access-" + std::to_string(n), "refresh-" + std::to_string(n));
        };
    }

    std::atomic<int> issued = 0;

    CloudAuth make(bool supported = true, bool configured = true) {
        CloudAuthParts parts;
        if (configured) parts.config = make_cloud_config("https://api.test", "https://app.test");
        parts.store = store;
        parts.browser = browser;
        parts.token_endpoint = endpoint;
        parts.loopback_wait = seconds(5);
        parts.supported = supported;
        // The clock reads the fixture's `now` at each call, so a test moves time by assigning to
        // it. The gate must not outlive the fixture.
        parts.clock = [this] { return now.load(); };
        return CloudAuth(std::move(parts));
    }

    // The browser answers the loopback with a valid callback.
    void browser_signs_in() {
        browser->act = ScriptedBrowser::Act::send;
        browser->request = [](const std::string& state) {
            return "GET /callback?code=" + std::string(20, 'c') + "&state=" + state + " HTTP/1.1\r\n\r\n";
        };
    }

    // This is 2027-01-15T08:00:00Z, from which the expiry texts below are worked out.
    std::atomic<system_clock::time_point> now{system_clock::time_point(seconds(1'800'000'000))};
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ScriptedEndpoint> endpoint = std::make_shared<ScriptedEndpoint>();
    std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
};

TEST_F(GateTest, CachedTokensAreUsedUntilThirtySecondsBeforeExpiry) {
    store->refresh_token = "refresh-0";
    auto auth = make();
    auto start = now.load();
    // Issued at 0.7 s with 60 s to live, the token expires at 60.7 s. The text drops the 0.7 and
    // reads 08:01:00.
    now = start + milliseconds(700);  // fractions of the expiry are dropped
    auto first = auth.access_token();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->access_token, "access-1");
    EXPECT_EQ(first->expires_at, "2027-01-15T08:01:00Z");
    EXPECT_EQ(store->refresh_token, "refresh-1");

    now = start + seconds(29);  // expires in 31.7 s
    EXPECT_EQ(auth.access_token()->access_token, "access-1");
    EXPECT_EQ(endpoint->count("refresh"), 1);
    // The margin is exclusive: 60.7 - 30.7 leaves exactly 30 s, which already counts as too
    // little, so a renewal is made. At 29 s there were 31.7 s left and the cache answered.
    now = start + milliseconds(30'700);  // expires in exactly 30 s
    EXPECT_EQ(auth.access_token()->access_token, "access-2");
    EXPECT_EQ(endpoint->count("refresh"), 2);

    endpoint->answer = [](const std::string&, const std::string&) -> AuthResult<std::string> {
        return token_body("short", "refresh-short", 20);
    };
    // The second token ran out at 90.7 s, so both calls here renew. The 20 s token is below the
    // margin from the start, yet it is still handed to the caller that fetched it; refusing it
    // would leave that caller with nothing.
    now = start + seconds(200);
    EXPECT_EQ(auth.access_token()->access_token, "short");
    EXPECT_EQ(auth.access_token()->access_token, "short");
    EXPECT_EQ(endpoint->count("refresh"), 4) << "a token of 20 s is returned once, then renewed";
    EXPECT_EQ(expiry_text(system_clock::time_point(milliseconds(1'999))), "1970-01-01T00:00:01Z");
}

TEST_F(GateTest, ConcurrentCallersShareOneRenewal) {
    store->refresh_token = "refresh-0";
    // The slow reply keeps the first renewal open long enough for the other callers to arrive and
    // join it.
    endpoint->delay = milliseconds(200);
    auto auth = make();
    std::vector<std::thread> callers;
    std::vector<std::string> tokens(10);
    for (int i = 0; i < 10; ++i)
        callers.emplace_back([&, i] {
            auto token = auth.access_token();
            // Each thread writes only its own element, so the vector needs no lock.
            tokens[i] = token ? token->access_token : "failed";
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(endpoint->count("refresh"), 1);
    // A second renewal would have shown up as access-2.
    for (const auto& token : tokens) EXPECT_EQ(token, "access-1");
}

TEST_F(GateTest, SignOutDuringARenewalWins) {
    store->refresh_token = "refresh-0";
    auto auth = make();
    endpoint->hold("refresh");
    // Starts as an error the test doesn't expect, so the later check for Required proves that the
    // thread wrote its result.
    AuthResult<CloudAccessToken> renewed = auth_fail(CloudAuthError::Unreachable);
    std::thread renewer([&] { renewed = auth.access_token(); });
    endpoint->wait_arrived();
    // Runs to its end while the refresh is still held, so sign_out must not wait for a running
    // renewal; if it did, the release below would never be reached.
    auto signed_out = auth.sign_out();
    endpoint->release();
    renewer.join();
    ASSERT_TRUE(signed_out);
    EXPECT_EQ(*signed_out, CloudSession::signed_out());
    EXPECT_EQ(renewed.error(), CloudAuthError::Required);
    EXPECT_EQ(store->refresh_token, std::nullopt) << "the reply's refresh token is not stored";
    EXPECT_FALSE(auth.has_session()) << "nor its access token cached";
    // The sign-out moved the generation from 0 to 1. The late reply belongs to generation 0 and is
    // dropped, and its caller gets Required.
    EXPECT_EQ(auth.generation(), 1u);
}

TEST_F(GateTest, SignInDuringARenewalKeepsItsTokens) {
    store->refresh_token = "refresh-old";
    auto auth = make();
    browser_signs_in();
    endpoint->hold("refresh");
    AuthResult<CloudSession> checked = auth_fail(CloudAuthError::Unreachable);
    std::thread checker([&] { checked = auth.session(); });
    endpoint->wait_arrived();
    // The held refresh hasn't reached the answer function yet, so the sign-in takes number 1 and
    // the late renewal number 2. Finding refresh-1 in the store and access-1 in the cache shows
    // that the late reply changed neither.
    auto signed_in = auth.sign_in();
    endpoint->release();
    checker.join();
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(*signed_in, CloudSession::signed_in_now());
    ASSERT_TRUE(checked);
    // The overtaken session check reports the state the sign-in left, not an error about its own
    // dropped renewal.
    EXPECT_EQ(*checked, CloudSession::signed_in_now());
    EXPECT_EQ(store->refresh_token, "refresh-1") << "the sign-in's refresh token stays stored";
    EXPECT_EQ(auth.access_token()->access_token, "access-1");
}

TEST_F(GateTest, ARefusedRenewalKeepsTheTokenUntilASessionCheck) {
    store->refresh_token = "refused";
    endpoint->answer = [](const std::string&, const std::string&) -> AuthResult<std::string> {
        return auth_fail(CloudAuthError::Rejected);
    };
    auto auth = make();
    // access_token passes the refusal on and leaves the store alone. has_session stays true
    // because it looks for a stored token without asking the service; session() is the call that
    // deletes a refused token.
    EXPECT_EQ(auth.access_token().error(), CloudAuthError::Rejected);
    EXPECT_EQ(store->refresh_token, "refused");
    EXPECT_TRUE(auth.has_session());
    auto checked = auth.session();
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, CloudSession::signed_out());
    EXPECT_EQ(store->refresh_token, std::nullopt);
    EXPECT_EQ(store->pending_revocation, std::nullopt) << "a refused token is not revoked";
    // With the token gone, a second check gives the same answer.
    EXPECT_EQ(*auth.session(), CloudSession::signed_out());
}

TEST_F(GateTest, RevocationsAreRetriedAndNeverRevokeAReplacedToken) {
    std::atomic<int> revoke_failures = 1;
    endpoint->answer = [&](const std::string& kind, const std::string&) -> AuthResult<std::string> {
        if (kind == "revoke") {
            // The value before the decrement is tested, so a start of 1 fails exactly the first
            // revocation and lets the next one through.
            if (revoke_failures-- > 0) return auth_fail(CloudAuthError::Unreachable);
            return std::string();
        }
        return token_body("access", "refresh-next");
    };
    store->refresh_token = "current";
    store->pending_revocation = "pending-1";
    auto auth = make();
    ASSERT_TRUE(auth.access_token());
    EXPECT_EQ(store->pending_revocation, "pending-1") << "answered 500: kept";
    // An hour later the cached token has expired. The call has to go to the service again and
    // retries the pending revocation on the way.
    now = now.load() + seconds(3600);
    ASSERT_TRUE(auth.access_token());
    EXPECT_EQ(store->pending_revocation, std::nullopt);
    auto revokes = endpoint->count("revoke");
    EXPECT_EQ(revokes, 2);

    // A newer sign-out replaces a pending token that was never accepted.
    revoke_failures = 100;
    // The stored refresh token is "refresh-next" from the last renewal. Sign-out moves it into the
    // single pending slot, overwriting "older", before it sends anything. The log check confirms
    // that "older" never left the machine.
    store->pending_revocation = "older";
    ASSERT_TRUE(auth.sign_out());
    EXPECT_EQ(store->pending_revocation, "refresh-next");
    for (const auto& [kind, body] : endpoint->log())
        if (kind == "revoke") {
            EXPECT_EQ(body.find("older"), std::string::npos);
        }

    // An accepted revocation leaves a token that a newer sign-out wrote meanwhile.
    endpoint->answer = [&](const std::string& kind, const std::string&) -> AuthResult<std::string> {
        // Writes to the store while the revocation is in flight, as a newer sign-out would. After
        // a success the gate may clear the slot only if it still holds the token that was sent;
        // clearing it blindly would lose "newer".
        if (kind == "revoke") store->pending_revocation = "newer";
        return std::string();
    };
    ASSERT_TRUE(auth.flush_pending_revocation());
    EXPECT_EQ(store->pending_revocation, "newer");
}

TEST_F(GateTest, StoreFailuresAndRestarts) {
    browser_signs_in();
    auto auth = make();
    store->fail_call(2);  // the flush's read passes, the commit's write fails
    EXPECT_EQ(auth.sign_in().error(), CloudAuthError::Rejected);
    // The generation moves on even though the commit failed. Nothing is cached either: an access
    // token without its stored refresh token would be a session that a restart loses.
    EXPECT_EQ(auth.generation(), 1u);
    EXPECT_EQ(store->refresh_token, std::nullopt);
    EXPECT_FALSE(auth.has_session());

    store->refresh_token = "would-be-refused";
    // A new gate sees a session from the stored token alone, without a request, even if the
    // service would refuse that token.
    EXPECT_TRUE(make().has_session());
    EXPECT_TRUE(endpoint->log().size() == 1u) << "only the sign-in's code grant";

    auto restarted = make();
    // From here opening the browser would fail, so the token below can only come from a refresh
    // grant with the stored token.
    browser->act = ScriptedBrowser::Act::fail;
    auto token = restarted.access_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(browser->opened().size(), 1u) << "only the first sign-in opened the browser";

    // The count starts at this call, so the very next store access fails. sign_out reports that
    // failure instead of claiming to be signed out.
    store->fail_call(1);
    EXPECT_EQ(restarted.sign_out().error(), CloudAuthError::Rejected);
}

TEST_F(GateTest, UnsupportedAndUnconfiguredServices) {
    store->refresh_token = "stored";
    auto unsupported = make(false);
    EXPECT_EQ(*unsupported.sign_in(), CloudSession::unsupported_platform());
    EXPECT_EQ(*unsupported.sign_out(), CloudSession::unsupported_platform());
    EXPECT_EQ(*unsupported.session(), CloudSession::unsupported_platform());
    EXPECT_FALSE(unsupported.has_session());
    EXPECT_EQ(unsupported.access_token().error(), CloudAuthError::NotConfigured);
    // On an unsupported platform the store isn't even read, although it holds a token. The check
    // stands here because the unconfigured gate below does use the store.
    EXPECT_EQ(store->calls(), 0);

    auto unconfigured = make(true, false);
    EXPECT_FALSE(unconfigured.has_session());
    EXPECT_EQ(unconfigured.access_token().error(), CloudAuthError::NotConfigured);
    EXPECT_EQ(unconfigured.session().error(), CloudAuthError::NotConfigured);
    EXPECT_EQ(unconfigured.sign_in().error(), CloudAuthError::NotConfigured);
    // Signing out works without a config. The token moves to the pending slot and stays there,
    // since there is no address to send the revocation to.
    EXPECT_EQ(*unconfigured.sign_out(), CloudSession::signed_out());
    EXPECT_EQ(store->refresh_token, std::nullopt);
    EXPECT_EQ(store->pending_revocation, "stored");
    EXPECT_TRUE(endpoint->log().empty());
    EXPECT_TRUE(browser->opened().empty());
}

TEST(CloudSignIn, EndToEndAgainstTheFakeCloud) {
    testing::FakeCloud fake;
    platform::http::TestCloudEnvironment environment;
    // The fake uses its own certificate authority, so both the token client, through the
    // environment, and the browser must be told of it. This is set before the client is made.
    environment.ca_file = fake.ca().ca_file();
    platform::http::set_test_cloud_environment(environment);
    auto browser = std::make_shared<ScriptedBrowser>();
    browser->ca_file = fake.ca().ca_file();
    auto store = std::make_shared<MemorySecretStore>();
    CloudAuthParts parts;
    parts.config = make_cloud_config(fake.origin(), fake.origin());
    parts.store = store;
    parts.browser = browser;
    parts.token_endpoint = std::make_shared<HttpTokenClient>();
    parts.loopback_wait = seconds(10);
    CloudAuth auth(std::move(parts));

    auto signed_in = auth.sign_in();
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(*signed_in, CloudSession::signed_in_now());
    EXPECT_NE(browser->seen().find(std::string(kSignedInMessage)), std::string::npos);
    // One request so far: the exchange of the code. It is counted before session() is called.
    EXPECT_EQ(fake.count(testing::FakeCloud::kTokenPath), 1u);
    ASSERT_TRUE(store->refresh_token);
    EXPECT_TRUE(fake.valid_refresh_tokens().contains(*store->refresh_token));
    EXPECT_EQ(*auth.session(), CloudSession::signed_in_now());

    // Copied now, because sign_out empties the field. The revocation is accepted at once, so
    // nothing stays pending.
    std::string refresh = *store->refresh_token;
    EXPECT_EQ(*auth.sign_out(), CloudSession::signed_out());
    EXPECT_EQ(fake.revoked(), std::vector<std::string>{refresh});
    EXPECT_EQ(store->pending_revocation, std::nullopt);
    // Clears the certificate path, which belongs to this test's fake, for the tests that follow.
    platform::http::set_test_cloud_environment({});
}

}  // namespace
}  // namespace quenmarrow::cloud
