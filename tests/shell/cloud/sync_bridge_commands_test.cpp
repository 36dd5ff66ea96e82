// cloud_sync_fetch and cloud_sync_account through the real router against the
// TLS fake: argument texts, refusals that never reach the fake, connection
// reuse, held requests that hold no thread, and the account's cache.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <set>

#include "cloud/sync_bridge/forward.h"
#include "cloud_commands_fixture.h"

namespace quenmarrow::shell {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::ScriptedAnswer;

// Sends raw argument texts and built requests to the two sync commands and compares the answers
// with what the TLS fake logged. fetch_args and sync_url build a request that is allowed, and
// script_sync prepares the fake's reply; tests of refusals change one part at a time. The account
// tests follow a token's subject to a database name, a registered SQL pool and the cache's current
// name, which have to agree. The cache's mutex guards that name, so tests take it when they read
// the name beside other work or want to hold a command back. The HTTP client builder and the
// guard's SQLite calls are replaced process-wide and are put back at the end of the test that
// changed them.
std::string fetch_args(const std::string& url, const std::string& method = "GET", json headers = json::array(),
                       json body = nullptr) {
    return json{{"request", {{"url", url}, {"method", method}, {"headers", headers}, {"body", body}}}}.dump();
}

class SyncBridgeCommandsTest : public CloudCommandsTest {
protected:
    // The target is matched as a pattern with an optional query, so for skills both
    // /v1/sync/skills and /v1/sync/skills?offset=-1 get this answer. The X-Kind header lets a test
    // see that response headers come back. With hold set, the reply waits until release_scripted.
    void script_sync(const std::string& kind, std::string body = R"({"rows":[]})", bool hold = false) {
        ScriptedAnswer answer;
        answer.method = "GET";
        answer.target = "/v1/sync/" + kind + "(\\?.*)?";
        answer.pattern = true;
        answer.body = std::move(body);
        answer.hold = hold;
        answer.headers = {{"X-Kind", kind}};
        fake.script(std::move(answer));
    }
    std::string sync_url(const std::string& kind) { return fake.origin() + "/v1/sync/" + kind + "?offset=-1"; }
};

TEST_F(SyncBridgeCommandsTest, ArgumentsAreReadBeforeTheBodyRuns) {
    share_auth();
    const std::string prefix = "invalid args `request` for command `cloud_sync_fetch`: ";
    // The arguments are raw text because several cases repeat a key, which a json object could not
    // hold. Each case pairs the text with the end of the message that follows the common prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "command cloud_sync_fetch missing required key request"},
        {R"({"request":{"method":"GET"}})", "missing field `url`"},
        {R"({"request":{"url":1,"method":"GET"}})", "invalid type: integer `1`, expected a string"},
        {R"({"request":"x"})", "invalid type: string \"x\", expected struct SyncFetchRequest"},
        {R"({"request":["u"]})", "invalid length 1, expected struct SyncFetchRequest with 4 elements"},
        {R"({"request":["u","GET",[],null,5]})", "invalid length 5, expected fewer elements in array"},
        {R"({"request":{"url":"u","method":"GET","headers":[["a"]]}})", "invalid length 1, expected a tuple of size 2"},
        {R"({"request":{"url":"u","method":"GET","headers":[["a","b","c"]]}})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"request":{"url":"u","method":"GET","body":5}})", "invalid type: integer `5`, expected a string"},
        // A known key repeated inside the record fails; a repeated argument keeps its last value.
        {R"({"request":{"url":"u","url":"u","method":"GET"}})", "duplicate field `url`"},
        {R"({"request":{"url":"u","method":"GET","method":"GET"}})", "duplicate field `method`"},
        {R"({"request":{"url":"u","method":"GET","headers":[],"headers":[]}})", "duplicate field `headers`"},
        {R"({"request":{"url":"u","method":"GET","body":null,"body":"b"}})", "duplicate field `body`"},
        {R"({"request":{"url":"u","method":"GET"},"request":{"method":"GET"}})", "missing field `url`"},
    };
    for (const auto& [args, reason] : cases)
        EXPECT_EQ(h.call("cloud_sync_fetch", args), CommandHarness::rejected(prefix + reason)) << args;
    // A positional pair and unknown keys pass the reader (and are refused as an address).
    const std::string refused = error("VALIDATION", "This cloud sync request is not allowed.");
    // The address "u" can never be allowed, so getting the refusal instead of an argument error
    // proves that the reader accepted the text.
    EXPECT_EQ(h.call("cloud_sync_fetch", R"({"request":["u","GET"]})"), refused);
    EXPECT_EQ(h.call("cloud_sync_fetch", R"({"request":{"url":"u","method":"GET","extra":1}})"), refused);
    EXPECT_EQ(h.call("cloud_sync_fetch", R"({"request":{"url":"u","method":"GET","extra":1,"extra":2}})"), refused);
    // The first request has a numeric url, which would be a type error if it were read; only the
    // last one counts.
    EXPECT_EQ(h.call("cloud_sync_fetch", R"({"request":{"url":1},"request":{"url":"u","method":"GET"}})"), refused);
}

TEST_F(SyncBridgeCommandsTest, WithoutConfigurationBothCommandsAskForASignIn) {
    // The first argument leaves out the cloud configuration, and both commands then answer as if
    // nobody were signed in.
    share_auth(false);
    const std::string sign_in = error("AUTH", "Sign in to Quenmarrow to continue.");
    EXPECT_EQ(h.call("cloud_sync_fetch", fetch_args(sync_url("skills"))), sign_in);
    EXPECT_EQ(h.call("cloud_sync_account"), sign_in);
}

TEST_F(SyncBridgeCommandsTest, RefusedRequestsNeverReachTheCloud) {
    share_auth();
    const std::string refused = error("VALIDATION", "This cloud sync request is not allowed.");
    for (const std::string& url : {fake.origin() + "/v1/sync/Skills", fake.origin() + "/v1/sync/skills#x",
                                   "https://user@" + fake.origin().substr(8) + "/v1/sync/skills",
                                   fake.origin() + "/v1/organizations/acme/collections?x=1"})
        EXPECT_EQ(h.call("cloud_sync_fetch", fetch_args(url)), refused) << url;
    EXPECT_EQ(h.call("cloud_sync_fetch", fetch_args(sync_url("skills"), "POST")), refused);
    // The answer alone would not show whether a request was sent first, so the fake's log has to
    // be empty.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SyncBridgeCommandsTest, AnAnswerComesBackAsTheRecordAndAnErrorStatusToo) {
    share_auth();
    script_sync("skills", R"({"rows":[1]})");
    const json headers = json::array({json::array({"Authorization", "Bearer t"}), json::array({"Cookie", "c"})});
    // The method is given in lower case and still has to match the scripted GET.
    const auto answer = json::parse(h.call("cloud_sync_fetch", fetch_args(sync_url("skills"), "get", headers)));
    ASSERT_TRUE(answer["ok"]) << answer;
    EXPECT_EQ(answer["value"]["status"], 200);
    EXPECT_EQ(answer["value"]["body"], R"({"rows":[1]})");
    // The fake sent X-Kind, and the record carries header names in lower case.
    EXPECT_NE(std::find(answer["value"]["headers"].begin(), answer["value"]["headers"].end(),
                        json::array({"x-kind", "skills"})),
              answer["value"]["headers"].end());
    const auto logged = fake.requests().back();
    EXPECT_EQ(logged.target, "/v1/sync/skills?offset=-1");
    std::vector<std::string> names;
    // The fake's server adds the peer's and its own address as pseudo-headers.
    for (const auto& line : logged.header_lines)
        if (!line.starts_with("REMOTE_") && !line.starts_with("LOCAL_")) names.push_back(line.substr(0, line.find(':')));
    // Sorting makes the comparison independent of sending order. Capitals sort before small
    // letters, which puts Host ahead of authorization.
    std::sort(names.begin(), names.end());
    // Cookie was passed in and is absent here, so the bridge forwards Authorization and drops the
    // other header.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "authorization"}));

    // Nothing scripted: the fake's own 404 is a normal answer.
    const auto missing = json::parse(h.call("cloud_sync_fetch", fetch_args(sync_url("packs"))));
    EXPECT_EQ(missing["value"]["status"], 404);
}

TEST_F(SyncBridgeCommandsTest, SequentialRequestsShareOneConnectionAndParallelOnesAtMostEight) {
    // A connection left idle for the fake's usual second under load would be
    // closed by the fake, and the client's next one would count as a new port.
    fake.set_keep_alive_seconds(5);
    share_auth();
    script_sync("skills", std::string(2048, 'x'));
    // Each new connection comes from its own client port, so the number of distinct ports stands
    // for the number of connections.
    std::set<int> ports;
    for (int i = 0; i < 1000; ++i) {
        const auto answer = h.call("cloud_sync_fetch", fetch_args(sync_url("skills")));
        ASSERT_TRUE(answer.starts_with(R"({"ok":true)")) << answer;
    }
    for (const auto& logged : fake.requests()) ports.insert(logged.client_port);
    EXPECT_EQ(ports.size(), 1u);

    // Marks where the parallel requests begin in the log, so the thousand sequential ones are not
    // counted again.
    const std::size_t before = fake.requests().size();
    for (int round = 0; round < 10; ++round) {
        std::vector<std::shared_future<std::string>> calls;
        for (int i = 0; i < 8; ++i) calls.push_back(h.send("cloud_sync_fetch", fetch_args(sync_url("skills"))));
        for (auto& call : calls) EXPECT_TRUE(CommandHarness::wait(call).starts_with(R"({"ok":true)"));
    }
    ports.clear();
    const auto all = fake.requests();
    for (std::size_t i = before; i < all.size(); ++i) ports.insert(all[i].client_port);
    // An upper bound is all that can be expected: a call that ends early frees its connection for
    // another in the same round, so fewer than eight may be opened.
    EXPECT_LE(ports.size(), 8u);
}

TEST_F(SyncBridgeCommandsTest, FirstCallsAtOnceBuildTheClientOnceAndAFailedBuildIsKept) {
    share_auth();
    script_sync("skills");
    namespace bridge = cloud::sync_bridge;
    auto builds = std::make_shared<std::atomic<int>>(0);
    // Drops the client built by earlier calls and installs a counting builder, so that the next
    // call is a first call again.
    bridge::restart_test_http_client([builds] {
        ++*builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others arrive meanwhile
        return platform::http::SharedClient::create();
    });
    // Sends all sixteen calls before waiting for any, so that they meet while the client is still
    // being built.
    auto sixteen = [&] {
        std::vector<std::shared_future<std::string>> calls;
        for (int i = 0; i < 16; ++i) calls.push_back(h.send("cloud_sync_fetch", fetch_args(sync_url("skills"))));
        std::vector<std::string> answers;
        for (auto& call : calls) answers.push_back(CommandHarness::wait(call));
        return answers;
    };
    for (const auto& answer : sixteen()) EXPECT_TRUE(answer.starts_with(R"({"ok":true)")) << answer;
    EXPECT_EQ(*builds, 1);

    auto failed_builds = std::make_shared<std::atomic<int>>(0);
    bridge::restart_test_http_client([failed_builds] {
        ++*failed_builds;
        return bridge::SharedClientResult(std::unexpected(std::string("no client")));
    });
    const std::size_t logged = fake.requests().size();
    // The second round starts when the failure is already known. Its calls must get the kept
    // error, so 32 failed answers still come from one build.
    for (int round = 0; round < 2; ++round)
        for (const auto& answer : sixteen())
            EXPECT_EQ(answer, error("NETWORK", "Quenmarrow could not reach cloud sync."));
    EXPECT_EQ(*failed_builds, 1);
    // Without a client nothing may reach the fake, so its log has not grown.
    EXPECT_EQ(fake.requests().size(), logged);
    // The failing builder would otherwise stay in place for later tests in the same process.
    bridge::restart_test_http_client([] { return platform::http::SharedClient::create(); });
}

TEST_F(SyncBridgeCommandsTest, HeldRequestsHoldNoThread) {
    share_auth();
    script_sync("collections", R"({"held":true})", true);
    script_sync("skills");
    std::vector<std::shared_future<std::string>> held;
    for (int i = 0; i < 24; ++i) held.push_back(h.send("cloud_sync_fetch", fetch_args(sync_url("collections"))));
    // Polls for up to 5 s (500 times 10 ms) until all 24 requests sit in the fake; only then does
    // the check below mean anything.
    for (int wait = 0; wait < 500 && fake.held() < 24; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(fake.held(), 24u);
    // A sync request of another kind has to finish while the 24 are held, and so do the session
    // commands after it. If each held request kept a thread, these would have none left once the
    // threads ran out.
    EXPECT_TRUE(CommandHarness::wait(h.send("cloud_sync_fetch", fetch_args(sync_url("skills"))))
                    .starts_with(R"({"ok":true)"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h.call("cloud_session"), CommandHarness::ok(R"({"signedIn":false,"state":"signed_out"})"));
    // Confirms that the answers above came while all the held calls were still open, not after
    // some had ended.
    for (auto& call : held) EXPECT_NE(call.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    fake.release_scripted();
    for (auto& call : held) EXPECT_NE(CommandHarness::wait(call).find(R"("status":200)"), std::string::npos);
}

TEST_F(SyncBridgeCommandsTest, TheAccountOpensItsCacheOnceAndAnotherAccountReplacesIt) {
    signed_in_before();
    share_auth();
    fake.set_expires_in(1);  // every token request renews, so a new payload shows at once
    const std::string first = h.call("cloud_sync_account");
    const std::string database = "sqlite:catalog-" +
                                 cloud::sync_bridge::cache_database_name(fake.origin(), "user-1").substr(15);
    EXPECT_EQ(first, CommandHarness::ok(R"({"serverOrigin":")" + fake.origin() +
                                        R"(","userId":"user-1","database":")" + database + R"("})"));
    // A temporary table lives only as long as the connection that made it. Finding it after the
    // second call proves that the pool was kept and not closed and opened again.
    ASSERT_TRUE(h.sql->execute(database, "CREATE TEMP TABLE mark(x)", json::array()));
    EXPECT_EQ(h.call("cloud_sync_account"), first);
    EXPECT_TRUE(h.sql->select(database, "SELECT * FROM temp.mark", json::array()));

    fake.set_token_payload(R"({"sub":"user-2"})");
    const auto second = json::parse(h.call("cloud_sync_account"));
    EXPECT_EQ(second["value"]["userId"], "user-2");
    EXPECT_FALSE(h.sql->contains(database));
    EXPECT_TRUE(h.sql->contains(second["value"]["database"].get<std::string>()));
    EXPECT_EQ(cache->current, second["value"]["database"].get<std::string>());

    // A token without a subject names no user, so no database can be chosen and the answer is an
    // AUTH error.
    fake.set_token_payload(R"({"name":"no subject"})");
    EXPECT_EQ(h.call("cloud_sync_account"), error("AUTH", "Sign-in was rejected. Try again."));
}

TEST_F(SyncBridgeCommandsTest, TokenFailuresAndAMovedSignInChangeNothing) {
    signed_in_before();
    share_auth();
    testing::RouteKnobs refused;
    refused.status = 400;
    refused.body = R"({"error":"invalid_grant"})";
    // A refused grant is reported as a sign-in problem, while the 503 below counts as the cloud
    // being out of reach.
    fake.set_knobs("token", refused);
    EXPECT_EQ(h.call("cloud_sync_account"), error("AUTH", "Sign-in was rejected. Try again."));

    // The sign-in is set up afresh after the rejected grant, so the next error comes from the 503
    // and not from a missing token.
    signed_in_before();
    testing::RouteKnobs busy;
    busy.status = 503;
    busy.body = "busy";
    fake.set_knobs("token", busy);
    EXPECT_EQ(h.call("cloud_sync_account"), error("NETWORK", "Quenmarrow could not reach cloud sync."));

    fake.set_knobs("token", {});
    auto opened = json::parse(h.call("cloud_sync_account"));
    ASSERT_TRUE(opened["ok"]) << opened;
    const std::string database = opened["value"]["database"];
    {
        // Holding the cache's mutex stops the account command before it can settle the cache. The
        // 300 ms give it time to get that far, so the sign-out falls between its token and its use
        // of the cache.
        std::unique_lock held(cache->mutex);
        auto waiting = h.send("cloud_sync_account");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto auth = h.state->get<cloud::CloudAuth>();
        // Signs out on the auth itself. The cloud_sign_out command would also close the cache, and
        // the last two checks could not then tell who had left it alone.
        ASSERT_TRUE(auth->sign_out());
        held.unlock();
        EXPECT_EQ(CommandHarness::wait(waiting), error("AUTH", "Sign in to Quenmarrow to continue."));
    }
    // The command that noticed the moved sign-in must not touch the pool or the name of the
    // earlier opening.
    EXPECT_TRUE(h.sql->contains(database));
    EXPECT_EQ(cache->current, database);
}

// Each of the guard's SQLite calls failing on its own.
struct FailingGuardCall {
    // SQLite-style function pointers carry no state of their own, so the choice of which call
    // fails has to be static: 0 for limit, 1 for db_config, 2 for the authorizer.
    static inline int which = 0;
    // sqlite3_limit has no error code and returns the previous limit, so the failing version sets
    // nothing and returns a fixed 5.
    static int limit(sqlite3* db, int id, int value) { return which == 0 ? 5 : sqlite3_limit(db, id, value); }
    static int db_config(sqlite3* db, int option, int value, int* now) {
        return which == 1 ? SQLITE_ERROR : sqlite3_db_config(db, option, value, now);
    }
    static int set_authorizer(sqlite3* db, cloud::catalog_sqlite_guard::Authorizer hook, void* data) {
        return which == 2 ? SQLITE_MISUSE : sqlite3_set_authorizer(db, hook, data);
    }
};

TEST_F(SyncBridgeCommandsTest, ACacheThatCannotBeOpenedOrHardenedRegistersNothing) {
    namespace bridge = cloud::sync_bridge;
    signed_in_before();
    share_auth();
    fake.set_expires_in(1);
    const auto opened = json::parse(h.call("cloud_sync_account"));
    ASSERT_TRUE(opened["ok"]) << opened;
    const std::string first = opened["value"]["database"];
    // With tokens that last a second, the next call renews and asks for user-2, whose cache has
    // not been opened yet.
    fake.set_token_payload(R"({"sub":"user-2"})");
    const std::string second = bridge::cache_database_name(fake.origin(), "user-2");
    const std::string cannot_open = error("FILESYSTEM", "The cloud catalog cache could not be opened.");

    const cloud::catalog_sqlite_guard::SqliteCalls failing{FailingGuardCall::limit, FailingGuardCall::db_config,
                                                           FailingGuardCall::set_authorizer};
    // Only the address of a local object is handed over, so it has to be reset to null before this
    // test ends.
    bridge::set_test_guard_calls(&failing);
    for (int which : {0, 1, 2}) {
        FailingGuardCall::which = which;
        EXPECT_EQ(h.call("cloud_sync_account"), cannot_open) << which;
        // A database that opened but could not be hardened must not be left registered, or SQL
        // could run on it without the guard.
        EXPECT_FALSE(h.sql->contains(second)) << which;
    }
    bridge::set_test_guard_calls(nullptr);

    // The database path is a folder (in place of the file the refused openings left): SQLite cannot open it.
    const auto path = *bridge::cache_file_path(cache->folder, second);
    // The file has to go first, because a folder cannot be created where a regular file exists.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_EQ(h.call("cloud_sync_account"), cannot_open);
    EXPECT_FALSE(h.sql->contains(second));
    std::lock_guard lock(cache->mutex);
    // After four failed openings for user-2, the cache still names the database of the first
    // account.
    EXPECT_EQ(cache->current, first);
}

TEST_F(SyncBridgeCommandsTest, TwoAccountsOpeningTogetherLeaveOnlyThePoolCurrentNames) {
    namespace bridge = cloud::sync_bridge;
    signed_in_before();
    share_auth();
    fake.set_expires_in(1);  // each call renews, and the renewals take the two subjects in turn
    fake.set_token_payloads({R"({"sub":"user-1"})", R"({"sub":"user-2"})"});
    // A pool that belongs to no account; replacing one account's cache by another's must leave it
    // open.
    ASSERT_TRUE(h.sql->register_pool("sqlite:other.sqlite", {.file = h.dir / "other.sqlite", .harden = {}}));
    const std::string one = bridge::cache_database_name(fake.origin(), "user-1");
    const std::string two = bridge::cache_database_name(fake.origin(), "user-2");
    for (int round = 0; round < 20; ++round) {
        // Both calls are under way before either is waited for, so their openings can overlap in
        // any order.
        auto a = h.send("cloud_sync_account");
        auto b = h.send("cloud_sync_account");
        std::set<std::string> users;
        for (const auto* call : {&a, &b}) {
            const auto answer = json::parse(CommandHarness::wait(*call));
            ASSERT_TRUE(answer["ok"]) << answer;
            users.insert(answer["value"]["userId"].get<std::string>());
        }
        // Two distinct users show that the calls really carried different accounts; otherwise
        // there would be no contest for the cache.
        EXPECT_EQ(users.size(), 2u) << round;
        std::lock_guard lock(cache->mutex);
        ASSERT_TRUE(cache->current) << round;
        // Comparing two booleans for inequality means exactly one of the pools is open; both or
        // neither would fail. Which call wins is left open.
        EXPECT_NE(h.sql->contains(one), h.sql->contains(two)) << round;
        EXPECT_TRUE(h.sql->contains(*cache->current)) << round;
        EXPECT_TRUE(h.sql->contains("sqlite:other.sqlite")) << round;
    }
}

TEST_F(SyncBridgeCommandsTest, ACacheFolderThatIsAFileFailsInternally) {
    signed_in_before();
    share_auth();
    // Puts a regular file where the cache folder should be. This fails earlier than an unusable
    // database and is answered as INTERNAL, not FILESYSTEM.
    testing::write_file(cache->folder.string(), "a file");
    EXPECT_EQ(h.call("cloud_sync_account"),
              error("INTERNAL", "The native operation could not be completed safely."));
}

}  // namespace
}  // namespace quenmarrow::shell
