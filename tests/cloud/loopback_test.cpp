// The browser sign-in: PKCE values, the authorization address, the pure checks
// of the callback request, and whole attempts with a scripted browser playing
// each kind of visitor to the loopback listener.
#include "cloud/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <regex>

#include "cloud/cloud_auth.h"
#include "cloud/pkce.h"
#include "cloud/redirect_page.h"
#include "common/random.h"
#include "support/memory_secret_store.h"
#include "support/scripted_browser.h"
#include "support/temp_dir.h"

namespace quenmarrow::cloud {
namespace {

using namespace std::chrono;
using testing::ScriptedBrowser;

// The token answer of every successful attempt; the tests recognise it by the access token "a".
constexpr const char* kValidBody =
    R"({"access_token":"a","token_type":"bearer","expires_in":60,"refresh_token":"r"})";

// Answers each exchange with kValidBody, whatever the address and timeout, and keeps the posted
// form. A count of 0 shows that an attempt ended before any code was sent for tokens.
class CountingEndpoint final : public TokenEndpoint {
public:
    AuthResult<std::string> post_form(std::string_view, std::string_view body, milliseconds) override {
        ++calls;
        last_body = std::string(body);
        return std::string(kValidBody);
    }
    std::atomic<int> calls = 0;
    // A plain string, unlike the counter, so read it after exchange_loopback has returned.
    std::string last_body;
};

// One sign-in setup. The browser and endpoint are shared with the CloudAuth, which is often a
// temporary, so a test can still inspect them when it is gone. Calling auth() twice on one Attempt
// adds to the same records.
struct Attempt {
    std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
    std::shared_ptr<CountingEndpoint> endpoint = std::make_shared<CountingEndpoint>();

    CloudAuth auth(milliseconds wait = seconds(1), std::optional<CloudConfig> config = std::nullopt) {
        CloudAuthParts parts;
        parts.config = config ? config : make_cloud_config("https://api.test:8443", "https://app.test");
        // Each call gets an empty store, so no saved token passes from one CloudAuth to the next.
        parts.store = std::make_shared<testing::MemorySecretStore>();
        parts.browser = browser;
        parts.token_endpoint = endpoint;
        parts.loopback_wait = wait;
        return CloudAuth(std::move(parts));
    }
};

// True while something listens on the loopback port. The tests call it after an attempt, when the
// listener must be closed and the connection refused.
bool port_accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Finds the listener's port in the authorization address the browser was given, since the port
// differs between attempts. Gives 0 if the address has no redirect_uri.
int redirect_port(const std::string& url) {
    auto params = testing::query_parameters(url);
    auto found = params.find("redirect_uri");
    return found == params.end() ? 0 : testing::loopback_port(found->second);
}

TEST(Pkce, ChallengeOfTheRfcExampleAndFreshValues) {
    // The verifier and challenge pair published as the example in RFC 7636, so the hash and the
    // unpadded base64url encoding are checked against a known answer.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto a = new_random_token(), b = new_random_token();
    ASSERT_TRUE(a && b);
    // Unpadded base64url carries 6 bits a character, so 32 bytes take 256 / 6 = 42.67, rounded up
    // to 43 characters. That is also the shortest code verifier PKCE allows.
    EXPECT_EQ(a->size(), 43u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(std::regex_match(*a, std::regex("[A-Za-z0-9_-]{43}")));
}

TEST(Pkce, ConstantTimeComparison) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("state", "state"));
    EXPECT_FALSE(constant_time_equal("state", "statE"));
    // The explicit length keeps the zero byte in the view: 5 bytes against 6. A comparison that
    // stopped at the zero would call them equal.
    EXPECT_FALSE(constant_time_equal("state", std::string_view("state\0", 6)));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

TEST(Loopback, AuthorizationAddressIsExactAndNewEachAttempt) {
    Attempt attempt;
    // A failing browser still records the address it was given, so both attempts end at once and
    // leave their addresses to compare.
    attempt.browser->act = ScriptedBrowser::Act::fail;
    auto auth = attempt.auth();
    ASSERT_EQ(auth.exchange_loopback().error(), CloudAuthError::Rejected);
    ASSERT_EQ(auth.exchange_loopback().error(), CloudAuthError::Rejected);
    auto opened = attempt.browser->opened();
    ASSERT_EQ(opened.size(), 2u);
    // The whole address must match, so an extra, missing or reordered parameter fails. Group 1 is
    // the port, group 2 the challenge and group 3 the state.
    const std::regex form(
        "https://api\\.test:8443/api/auth/desktop/authorize\\?response_type=code&client_id=quenmarrow-desktop"
        "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Fcallback&code_challenge=([A-Za-z0-9_-]{43})"
        "&code_challenge_method=S256&state=([A-Za-z0-9_-]{43})");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(opened[0], first, form)) << opened[0];
    ASSERT_TRUE(std::regex_match(opened[1], second, form)) << opened[1];
    // Challenge and state must be new in each attempt, and different from each other within one.
    // The ports are not compared, because the system may hand out the same one again.
    EXPECT_NE(first[2], second[2]);
    EXPECT_NE(first[3], second[3]);
    EXPECT_NE(first[2], first[3]);
    EXPECT_EQ(attempt.endpoint->calls, 0);
}

TEST(Loopback, NothingIsOpenedWithoutAUsableConfiguration) {
    auto empty_web = make_cloud_config("https://api.test", "https://app.test");
    // Cleared after the configuration was made, so it is the sign-in itself that has to notice the
    // empty origin.
    empty_web->web_origin.clear();
    // 99999 is above 65535, yet make_cloud_config returns a value for it, as the assertion below
    // confirms. The refusal therefore has to come from the sign-in, before the browser is
    // involved.
    auto bad_port = make_cloud_config("https://a:99999", "https://app.test");
    ASSERT_TRUE(bad_port);
    for (const auto& config : {empty_web, bad_port}) {
        Attempt attempt;
        EXPECT_EQ(attempt.auth(seconds(1), config).exchange_loopback().error(),
                  CloudAuthError::NotConfigured);
        EXPECT_TRUE(attempt.browser->opened().empty());
    }
    Attempt unconfigured;
    // Apart from the browser, the parts are left at their defaults. The missing configuration must
    // be answered before any of the others is needed.
    CloudAuthParts parts;
    parts.browser = unconfigured.browser;
    EXPECT_EQ(CloudAuth(std::move(parts)).exchange_loopback().error(), CloudAuthError::NotConfigured);

    Attempt no_randomness;
    // The switch is not tied to this attempt, so it is turned back right after the call and before
    // any check, or later tests would run without randomness too. The configuration is usable
    // here, so the answer is Rejected and not NotConfigured.
    common::fail_random_sources_for_test(true);
    auto result = no_randomness.auth().exchange_loopback();
    common::fail_random_sources_for_test(false);
    EXPECT_EQ(result.error(), CloudAuthError::Rejected);
    EXPECT_TRUE(no_randomness.browser->opened().empty());
}

TEST(Loopback, RequestTargetOfTheFirstLine) {
    // The method must be GET in capitals, followed by exactly one space and a target that begins
    // with /callback. The target ends at a space, a line end or the end of the input. The check is
    // a loose prefix: /callbackx passes here and is refused later by callback_params. An absolute
    // address is refused even if its path would fit.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/callback?code=1"},
        {"GET /callbackx HTTP/1.0\r\n", "/callbackx"},
        {"GET /callback", "/callback"},
        {"GET /callback\n", "/callback"},
        {"", std::nullopt},
        {"POST /callback HTTP/1.1\r\n", std::nullopt},
        {"get /callback HTTP/1.1\r\n", std::nullopt},
        {"GET  /callback HTTP/1.1\r\n", std::nullopt},
        {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
        {"GET http://127.0.0.1/callback HTTP/1.1\r\n", std::nullopt},
    };
    for (const auto& [head, target] : cases) EXPECT_EQ(request_target(head), target) << head;
}

TEST(Loopback, CallbackParamsNormalisePathAndDecodeQuery) {
    // The shortest code and state that are accepted. Codes may have 20 to 200 characters and
    // states 16 to 128; the cases try both sides of each limit. Lengths count after decoding: 18
    // characters and "%41%41" make 20. An error parameter refuses the request even with a good
    // code and state, and even without a value.
    const std::string code(20, 'c'), state(16, 's');
    const std::string query = "?code=" + code + "&state=" + state;
    struct Case {
        std::string target;
        bool accepted;
    };
    // The path is normalised as a browser would do it and must then be exactly /callback. Dot
    // segments are resolved, also when written as %2e in either case, a backslash counts as a
    // slash and a tab is dropped: /x/%2E%2e/callback loses "x" and fits. /callback/x/%2E%2e leaves
    // a trailing slash and does not. %2F is not turned into a slash. A fragment is cut off, so a
    // query after "#" is lost along with it.
    const Case cases[] = {
        {"/callback" + query, true},
        {"/callback/../callback" + query, true},
        {"/x/%2E%2e/callback" + query, true},
        {"/callback/x/%2E%2e" + query, false},
        {"/x/.%2e/callback" + query, true},
        {"/callback/./" + query, false},
        {"/./callback" + query, true},
        {"/%2e/callback" + query, true},
        {"/callback\\..\\callback" + query, true},
        {"/callback\t" + query, true},
        {"/callback/" + query, false},
        {"/callbackx" + query, false},
        {"/callback/." + query, false},
        {"/callback%2F" + query, false},
        {"/Callback" + query, false},
        {"/callback" + query + "#frag", true},
        {"/callback#" + query, false},
        {"/callback" + query + "&error=access_denied", false},
        {"/callback?error&code=" + code + "&state=" + state, false},
        {"/callback?code=" + code, false},
        {"/callback?state=" + state, false},
        {"/callback?code=" + std::string(19, 'c') + "&state=" + state, false},
        {"/callback?code=" + std::string(201, 'c') + "&state=" + state, false},
        {"/callback?code=" + std::string(200, 'c') + "&state=" + state, true},
        {"/callback?code=" + code + "&state=" + std::string(15, 's'), false},
        {"/callback?code=" + code + "&state=" + std::string(129, 's'), false},
        {"/callback?code=" + code + "&state=" + std::string(128, 's'), true},
        {"/callback?code=" + std::string(18, 'c') + "%41%41&state=" + state, true},
    };
    for (const auto& [target, accepted] : cases)
        EXPECT_EQ(callback_params(target).has_value(), accepted) << target;

    // Of two codes the last one counts. The first is valid on its own; the second has 19 letters
    // and a plus sign, which decodes to a space and brings it to the required 20. The unknown
    // parameter is ignored.
    auto second = callback_params("/callback?code=" + std::string(20, 'a') + "&code=" + std::string(19, 'b') +
                                  "+&state=" + state + "&other=1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, std::string(19, 'b') + " ");
    EXPECT_EQ(second->state, state);
}

TEST(Loopback, RedirectUriChecks) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:1/callback", true},       {"http://127.0.0.1:65535/callback", true},
        {"http://127.0.0.1:65536/callback", false},  {"http://127.0.0.1:0/callback", false},
        {"http://127.0.0.1:080/callback", false},    {"http://127.0.0.1:/callback", false},
        {"http://127.0.0.1:123456/callback", false}, {"http://127.0.0.1:80/callbackx", false},
        {"http://127.0.0.2:80/callback", false},     {"http://127.0.0.1:8a/callback", false},
    };
    for (const auto& [uri, valid] : cases) EXPECT_EQ(valid_redirect_uri(uri), valid) << uri;
}

// A complete request head, ended by its blank line. Tests that need a broken or unfinished head
// write it out themselves.
std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(Loopback, EachVisitorGetsItsOutcome) {
    const std::string code20(20, 'c'), code200(200, 'c');
    using Request = std::function<std::string(const std::string& state)>;
    // Makes a request builder that the browser calls with the state of the running attempt; a
    // fixed state replaces that one. The inner lambda copies the code and the state, because it
    // outlives this call.
    auto callback = [](std::string code, std::optional<std::string> fixed_state = std::nullopt) -> Request {
        return [=](const std::string& state) {
            return get("/callback?code=" + code + "&state=" + fixed_state.value_or(state));
        };
    };
    // An error of nullopt means the sign-in succeeds. The page selects the full answer the visitor
    // must receive, and an empty one means that the connection closed without a byte.
    struct Case {
        const char* name;
        ScriptedBrowser::Act act;
        Request request;
        std::optional<CloudAuthError> error;
        std::string page;  // "", "200" or "400"
        std::string bind = "127.0.0.1";
    };
    // TimedOut marks visitors that were turned away while the listener kept waiting. Rejected
    // marks requests that carried the right state and so ended the attempt, through an error
    // parameter or a code of the wrong length. In "two codes" the first is too short, but the last
    // one counts. "GET /callback?" has 14 bytes, hence 8193 - 14 letters for a head of 8193 bytes.
    const Case cases[] = {
        {"valid callback", ScriptedBrowser::Act::send, callback(code20), std::nullopt, "200"},
        {"200-byte code", ScriptedBrowser::Act::send, callback(code200), std::nullopt, "200"},
        {"two codes", ScriptedBrowser::Act::send,
         [&](const std::string& state) { return get("/callback?code=x&code=" + code20 + "&state=" + state); },
         std::nullopt, "200"},
        {"another state", ScriptedBrowser::Act::send, callback(code20, std::string(43, 'x')),
         CloudAuthError::TimedOut, "400"},
        {"no state", ScriptedBrowser::Act::send, [&](const std::string&) { return get("/callback?code=" + code20); },
         CloudAuthError::TimedOut, "400"},
        {"from 127.0.0.2", ScriptedBrowser::Act::send, callback(code20), CloudAuthError::TimedOut, "400",
         "127.0.0.2"},
        {"favicon", ScriptedBrowser::Act::send, [](const std::string&) { return get("/favicon.ico"); },
         CloudAuthError::TimedOut, "404"},
        {"POST", ScriptedBrowser::Act::send,
         [&](const std::string& state) {
             // Code and state are both right, so the method alone is what keeps this from being a
             // callback.
             return "POST /callback?code=" + code20 + "&state=" + state + " HTTP/1.1\r\n\r\n";
         },
         CloudAuthError::TimedOut, ""},
        {"callbackx", ScriptedBrowser::Act::send,
         [&](const std::string& state) { return get("/callbackx?code=" + code20 + "&state=" + state); },
         CloudAuthError::TimedOut, "404"},
        {"error parameter", ScriptedBrowser::Act::send,
         [&](const std::string& state) {
             // The valid code does not help: with the right state the error parameter decides, and
             // the attempt ends instead of waiting on.
             return get("/callback?code=" + code20 + "&state=" + state + "&error=access_denied");
         },
         CloudAuthError::Rejected, ""},
        {"closes without sending", ScriptedBrowser::Act::send,
         [](const std::string&) { return std::string(); }, CloudAuthError::TimedOut, ""},
        {"8193 bytes, no blank line", ScriptedBrowser::Act::send,
         [](const std::string&) { return "GET /callback?" + std::string(8193 - 14, 'a'); },
         CloudAuthError::TimedOut, ""},
        {"0xFF in the head", ScriptedBrowser::Act::send,
         [&](const std::string& state) {
             // The first line would be a good callback. One byte that is not UTF-8 in an unrelated
             // header is enough to drop the whole head.
             return "GET /callback?code=" + code20 + "&state=" + state + " HTTP/1.1\r\nX: \xFF\r\n\r\n";
         },
         CloudAuthError::TimedOut, ""},
        {"19-byte code", ScriptedBrowser::Act::send, callback(std::string(19, 'c')), CloudAuthError::Rejected,
         ""},
        {"201-byte code", ScriptedBrowser::Act::send, callback(std::string(201, 'c')),
         CloudAuthError::Rejected, ""},
        {"15-byte state", ScriptedBrowser::Act::send, callback(code20, std::string(15, 's')),
         CloudAuthError::TimedOut, "400"},
        {"129-byte state", ScriptedBrowser::Act::send, callback(code20, std::string(129, 's')),
         CloudAuthError::TimedOut, "400"},
        {"half a head, then silence", ScriptedBrowser::Act::send,
         [](const std::string&) { return std::string("GET /callback?code="); }, CloudAuthError::TimedOut, ""},
        {"no connection", ScriptedBrowser::Act::silent, nullptr, CloudAuthError::TimedOut, ""},
    };
    for (const auto& each : cases) {
        Attempt attempt;
        attempt.browser->act = each.act;
        attempt.browser->request = each.request;
        attempt.browser->bind_address = each.bind;
        // A visitor that does not decide leaves the wait to its end.
        auto wait = each.error == CloudAuthError::TimedOut ? milliseconds(500) : seconds(2);
        auto result = attempt.auth(wait).exchange_loopback();
        std::string seen = attempt.browser->seen();
        if (each.error) {
            ASSERT_FALSE(result) << each.name;
            EXPECT_EQ(result.error(), *each.error) << each.name;
            // No refused visitor may cause a token request.
            EXPECT_EQ(attempt.endpoint->calls, 0) << each.name;
        } else {
            ASSERT_TRUE(result) << each.name;
            EXPECT_EQ(result->access_token, "a");
            EXPECT_EQ(attempt.endpoint->calls, 1) << each.name;
            // The exchange must send the verifier, or the challenge in the authorization address
            // would prove nothing.
            EXPECT_NE(attempt.endpoint->last_body.find("&code_verifier="), std::string::npos);
        }
        if (each.page.empty()) {
            EXPECT_EQ(seen, "") << each.name;
        } else {
            std::string message(each.page == "200"   ? kSignedInMessage
                                : each.page == "404" ? kNotFoundMessage
                                                     : kRejectedMessage);
            // The page is rebuilt here from the message alone, so its length can be worked out for
            // the header below.
            std::string body = "<!doctype html><title>Quenmarrow</title><p>" + message + "</p>";
            std::string status = each.page == "200"   ? "200 OK"
                                 : each.page == "404" ? "404 Not Found"
                                                      : "400 Bad Request";
            // Compared byte for byte, including the order of the headers. The content length is
            // that of the body in bytes.
            EXPECT_EQ(seen, "HTTP/1.1 " + status +
                                "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
                                std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body)
                << each.name;
        }
        auto opened = attempt.browser->opened();
        ASSERT_EQ(opened.size(), 1u);
        // Whatever the outcome, the listener must be gone by the time the call returns.
        EXPECT_FALSE(port_accepts(redirect_port(opened[0]))) << each.name;
    }
}

// A connection to the listener that sends nothing, or a byte now and then.
class Lingering {
public:
    // Connects at once and records whether that worked. With an interval of 0 no thread is started
    // and the connection stays silent.
    Lingering(int port, std::chrono::milliseconds every) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
        if (every.count() > 0)
            dribble_ = std::thread([this, every] {
                std::string head = "GET /callback?code=";
                // The text has 19 bytes, so at 400 ms each it takes about 7.6 s to send. The flag
                // is looked at before each byte, so stopping takes one interval at most.
                for (std::size_t i = 0; i < head.size() && !stop_; ++i) {
                    // The listener may close the connection first. Without MSG_NOSIGNAL the next
                    // send would raise SIGPIPE and end the test process.
                    if (::send(fd_, &head[i], 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(every);
                }
            });
    }
    ~Lingering() {
        // The order matters: the thread is told to stop and joined while the descriptor is still
        // open. Closed earlier, its number could be reused and the thread would write into another
        // connection. A thread destroyed unjoined would end the process.
        stop_ = true;
        if (dribble_.joinable()) dribble_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }

private:
    int fd_;
    bool connected_ = false;
    std::atomic<bool> stop_ = false;
    std::thread dribble_;
};

TEST(Loopback, OnlyTheRequestWithTheStateDecides) {
    const std::string code(20, 'c');
    // Builds the browser's own callback with the state of whichever attempt is running, so one
    // lambda serves all the cases.
    auto right = [&](const std::string& state) { return get("/callback?code=" + code + "&state=" + state); };
    struct Case {
        const char* name;
        std::function<std::string(int port)> first;  // what another visitor did first, and was answered
        std::string first_status;
    };
    // Kept outside the cases, so that both connections stay open after the hook returns and are
    // still there when the real callback arrives.
    std::unique_ptr<Lingering> idle, slow;
    const Case cases[] = {
        {"an idle connection and a slow one",
         [&](int port) {
             idle = std::make_unique<Lingering>(port, milliseconds(0));
             slow = std::make_unique<Lingering>(port, milliseconds(400));
             // Gives both connections time to reach the listener ahead of the browser's own
             // request.
             std::this_thread::sleep_for(milliseconds(100));
             return std::string(idle->connected() && slow->connected() ? "" : "not connected");
         },
         ""},
        {"a wrong state", [&](int port) { return testing::visit_loopback("127.0.0.1", port, get("/callback?code=" + code + "&state=" + std::string(43, 'x'))); },
         "HTTP/1.1 400 Bad Request"},
        {"a site icon", [&](int port) { return testing::visit_loopback("127.0.0.1", port, get("/favicon.ico")); },
         "HTTP/1.1 404 Not Found"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Attempt attempt;
        std::string first_answer;
        attempt.browser->act = ScriptedBrowser::Act::send;
        attempt.browser->request = right;
        // The hook is told the listener's port, so the other visitor can come in before the
        // browser's callback does.
        attempt.browser->before_visit = [&](int port) { first_answer = each.first(port); };
        auto started = steady_clock::now();
        // With 20 s allowed, a listener that served its visitors strictly one after another could
        // still succeed, just later. The elapsed time below is what tells the two apart.
        auto result = attempt.auth(seconds(20)).exchange_loopback();
        // Well before the idle visitors' own 5 s were up.
        EXPECT_LT(steady_clock::now() - started, seconds(3));
        ASSERT_TRUE(result);
        EXPECT_EQ(attempt.endpoint->calls, 1);
        EXPECT_TRUE(attempt.browser->seen().starts_with("HTTP/1.1 200 OK"));
        EXPECT_TRUE(first_answer.starts_with(each.first_status)) << first_answer;
        // Released after the attempt is over, so that the connections were open for all of it.
        // Resetting the slow one also waits for its thread.
        idle.reset();
        slow.reset();
    }
}

TEST(Loopback, AVisitorGetsItsOwnFiveSecondsOnly) {
    Attempt attempt;
    attempt.browser->act = ScriptedBrowser::Act::send;
    // The browser's own visit sends this unfinished head, with no blank line to end it.
    attempt.browser->request = [](const std::string&) { return std::string("GET /callback?code="); };
    auto started = steady_clock::now();
    std::string answer;
    // Started from the hook but declared out here, because it has to outlive the hook and be
    // joined by the test.
    std::thread later;
    // The half head is dropped after its 5 s; the browser's own callback after it still signs in.
    attempt.browser->before_visit = [&](int port) {
        later = std::thread([&, port] {
            // Half a second more than the visitor's 5 s, so the half head has been given up by
            // then.
            std::this_thread::sleep_for(milliseconds(5500));
            // The state is new in each attempt, so it is taken from the address the browser was
            // given.
            auto params = testing::query_parameters(attempt.browser->opened().at(0));
            answer = testing::visit_loopback(
                "127.0.0.1", port, get("/callback?code=" + std::string(20, 'c') + "&state=" + params.find("state")->second));
        });
    };
    auto result = attempt.auth(seconds(20)).exchange_loopback();
    // Joined before any assertion: the thread writes to answer, and an assertion that left the
    // test with the thread unjoined would end the process.
    later.join();
    ASSERT_TRUE(result);
    // The good callback was not sent before 5.5 s, so an earlier success could not have come from
    // it.
    EXPECT_GE(steady_clock::now() - started, milliseconds(5500));
    EXPECT_EQ(attempt.browser->seen(), "") << "the half head was answered";
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
}

// The browser is started on a page file, never with the address itself.
TEST(Loopback, TheBrowserGetsAPrivatePageThatGoesWithTheSignIn) {
    // An empty folder of the test's own as the runtime folder, so anything a sign-in leaves behind
    // is found by the is_empty check.
    testing::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string code(20, 'c');
    struct Case {
        const char* name;
        ScriptedBrowser::Act act;
        std::function<std::string(const std::string&)> request;
        std::optional<CloudAuthError> error;
    };
    // The four ways an attempt can end here. Each must remove the page, not just the successful
    // one.
    const Case cases[] = {
        {"success", ScriptedBrowser::Act::send,
         [&](const std::string& state) { return get("/callback?code=" + code + "&state=" + state); }, std::nullopt},
        {"rejection", ScriptedBrowser::Act::send,
         [&](const std::string& state) { return get("/callback?error=access_denied&state=" + state); },
         CloudAuthError::Rejected},
        {"timeout", ScriptedBrowser::Act::silent, nullptr, CloudAuthError::TimedOut},
        {"browser failure", ScriptedBrowser::Act::fail, nullptr, CloudAuthError::Rejected},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Attempt attempt;
        attempt.browser->act = each.act;
        attempt.browser->request = each.request;
        auto started = steady_clock::now();
        auto result = attempt.auth(milliseconds(500)).exchange_loopback();
        if (each.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *each.error);
            // The wait is 500 ms, so less than 400 ms shows that the request ended the attempt and
            // not the clock. The other failures are not timed here: one runs out the full wait and
            // the other has its own test.
            if (each.act == ScriptedBrowser::Act::send) {
                EXPECT_LT(steady_clock::now() - started, milliseconds(400));
            }
        } else {
            ASSERT_TRUE(result);
        }
        auto launches = attempt.browser->launches();
        ASSERT_EQ(launches.size(), 1u);
        const auto& launch = launches[0];
        EXPECT_TRUE(launch.argument.starts_with("file://" + runtime.path() + "/quenmarrow-sign-in-")) << launch.argument;
        // Other local users can usually read the arguments of a process, so the values of this
        // attempt must stay in the page and out of the command line.
        EXPECT_EQ(launch.argument.find("state="), std::string::npos);
        EXPECT_EQ(launch.argument.find("code_challenge="), std::string::npos);
        // The modes were recorded at launch, because the file and its folder are gone by now. The
        // mask 07777 takes in the set-id and sticky bits too, so the permissions must be exactly
        // these.
        EXPECT_TRUE(S_ISREG(launch.page_mode));
        EXPECT_EQ(launch.page_mode & 07777, 0600u);
        EXPECT_TRUE(S_ISDIR(launch.folder_mode));
        EXPECT_EQ(launch.folder_mode & 07777, 0700u);
        // The page led to the authorization address, and it is gone with its folder.
        EXPECT_TRUE(attempt.browser->opened().at(0).starts_with("https://api.test:8443/api/auth/desktop/authorize?"));
        EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
    }

    // Without a runtime folder the page goes to the cache folder.
    testing::TempDir cache;
    ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    ::setenv("XDG_CACHE_HOME", (cache / "made").c_str(), 1);
    // The XDG rules have relative paths ignored, so "relative/run" counts as no runtime folder.
    // The cache folder "made" does not exist yet, and the sign-in has to create it.
    Attempt attempt;
    attempt.browser->act = ScriptedBrowser::Act::fail;
    EXPECT_EQ(attempt.auth().exchange_loopback().error(), CloudAuthError::Rejected);
    ASSERT_EQ(attempt.browser->launches().size(), 1u);
    EXPECT_TRUE(attempt.browser->launches()[0].argument.starts_with("file://" + cache.path() + "/made/quenmarrow-sign-in-"));
    // The cache folder itself stays, and what the sign-in put into it is gone. is_empty would
    // throw if the folder were missing.
    EXPECT_TRUE(std::filesystem::is_empty(cache / "made"));
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(Loopback, TheRedirectPageEscapesTheAddressAndRunsNoScript) {
    // Contains the characters HTML treats specially, both kinds of quote, angle brackets and
    // ampersands, and also a %22 that must come through unchanged.
    const std::string address = "https://a.test/authorize?x=\"><script>alert(1)</script>&y='&z=<&w=%22";
    std::string html = redirect_page_html(address);
    EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    // Reading the address back out of the page must give the same text, so the escaping loses
    // nothing and changes nothing.
    EXPECT_EQ(testing::redirect_page_address(html), address);
    // A raw quote would end the content attribute and let the rest be read as markup, so the start
    // of the address is checked in its escaped form.
    EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0; url=https://a.test/authorize?x=&quot;&gt;&lt;script&gt;"),
              std::string::npos)
        << html;
    // An address the opener refuses never becomes a page.
    Attempt attempt;
    // One address has a space and the other a user name before the host. Both are refused before
    // anything is launched.
    EXPECT_EQ(attempt.browser->open("https://a.test/x y").error(), CloudAuthError::Rejected);
    EXPECT_EQ(attempt.browser->open("https://user@a.test/").error(), CloudAuthError::Rejected);
    EXPECT_TRUE(attempt.browser->launches().empty());
}

TEST(Loopback, AFailingBrowserEndsTheWaitAtOnce) {
    Attempt attempt;
    attempt.browser->act = ScriptedBrowser::Act::fail;
    auto start = steady_clock::now();
    // The wait is two minutes, so an end within a second can only come from the browser's failure.
    auto result = attempt.auth(seconds(120)).exchange_loopback();
    EXPECT_LT(steady_clock::now() - start, seconds(1));
    EXPECT_EQ(result.error(), CloudAuthError::Rejected);
    // The early end must close the listener as well, and the recorded address still tells which
    // port it had.
    EXPECT_FALSE(port_accepts(redirect_port(attempt.browser->opened().at(0))));
}

}  // namespace
}  // namespace quenmarrow::cloud
