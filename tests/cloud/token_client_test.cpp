// The token endpoint client: form encoding, the three request bodies and
// headers as they reach the wire, the status mapping against the fake, and the
// acceptance rules of token replies.
#include <gtest/gtest.h>

#include "cloud/cloud_auth.h"
#include "cloud/form_encoding.h"
#include "cloud/http_token_client.h"
#include "platform/http/test_cloud_environment.h"
#include "support/fake_cloud.h"
#include "support/memory_secret_store.h"
#include "support/request_head.h"

namespace quenmarrow::cloud {
namespace {

using namespace std::chrono;
using testing::FakeCloud;
using testing::MemorySecretStore;
using testing::RawTlsServer;
using testing::RouteKnobs;
using testing::TestCa;

// A complete reply that meets the acceptance rules. Used as the body of failing statuses too, it
// ensures that only the status or the broken transfer can be the reason for refusal.
constexpr const char* kValidBody =
    R"({"access_token":"a","token_type":"bearer","expires_in":60,"refresh_token":"r"})";

TEST(FormEncoding, ComponentsAndTheUrlStandardSerializerDiffer) {
    // Encoding works on bytes, so the two UTF-8 bytes of é become two escapes, %C3%A9.
    EXPECT_EQ(encode_component(" &=/\xC3\xA9"), "%20%26%3D%2F%C3%A9");
    EXPECT_EQ(encode_component("a b*~\xC3\xA9-._"), "a%20b%2A~%C3%A9-._");
    // For the same input the serializer writes a space as + and keeps *, but escapes ~ as %7E. The
    // component encoder does the reverse: %20, %2A and a plain ~.
    EXPECT_EQ(form_serialize_component("a b*~\xC3\xA9-._"), "a+b*%7E%C3%A9-._");
    EXPECT_EQ(form_pairs({}), "");
    // Names are encoded as well as values, and an empty value keeps its equals sign.
    EXPECT_EQ(form_pairs({{"a b", "c&d"}, {"e", ""}}), "a%20b=c%26d&e=");
}

TEST(FormEncoding, ParserDecodesPlusPercentAndBrokenUtf8) {
    // The empty piece between && is dropped, b gets an empty value and =v an empty name. %41
    // becomes A, while the malformed %zz and %4 stay as written. The lone byte FF is not valid
    // UTF-8 and turns into the replacement character, EF BF BD.
    auto pairs = form_parse("a=1+2&&b&c=%41%zz%4&=v&d=%FF");
    const FormPairs expected = {{"a", "1 2"}, {"b", ""}, {"c", "A%zz%4"}, {"", "v"}, {"d", "\xEF\xBF\xBD"}};
    EXPECT_EQ(pairs, expected);
}

// The length is computed from the body, so the client can tell where the answer ends.
std::string raw_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The client is pointed at local TLS servers whose certificates come from a test CA. SetUp
// registers that CA for the whole process, so it is in place before a test makes a request.
class TokenClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::http::TestCloudEnvironment environment;
        environment.ca_file = ca->ca_file();
        platform::http::set_test_cloud_environment(environment);
    }
    // The environment is global; resetting it keeps the test CA out of the tests that follow.
    void TearDown() override { platform::http::set_test_cloud_environment({}); }

    // The store is shared with the fixture, so a test can plant tokens before a call and read back
    // what the call left there.
    CloudAuth auth_for(const std::string& origin) {
        CloudAuthParts parts;
        parts.config = make_cloud_config(origin, origin);
        parts.store = store;
        parts.token_endpoint = std::make_shared<HttpTokenClient>();
        parts.http_timeout = seconds(1);
        return CloudAuth(std::move(parts));
    }

    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
};

TEST_F(TokenClientTest, TheThreeRequestsCarryTheirFieldsInOrderAndTwoHeaders) {
    // The server gives the same answer to all three requests, including the revocation.
    RawTlsServer raw(*ca, raw_answer(kValidBody));
    auto auth = auth_for(raw.origin());
    ASSERT_TRUE(auth.exchange(*auth.config(), "code 1", "http://127.0.0.1:5/callback", "verifier"));
    // Replaces whatever the exchange stored with a value that needs escaping: "refresh &1" has to
    // arrive as refresh%20%261.
    store->refresh_token = "refresh &1";
    ASSERT_TRUE(auth.access_token());
    store->pending_revocation = "old/é";
    ASSERT_TRUE(auth.flush_pending_revocation());

    auto heads = raw.heads();
    auto bodies = raw.bodies();
    // Asserted first because the lines below index three entries.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(bodies[0],
              "grant_type=authorization_code&code=code%201&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback"
              "&client_id=quenmarrow-desktop&code_verifier=verifier");
    EXPECT_EQ(bodies[1],
              "grant_type=refresh_token&refresh_token=refresh%20%261&client_id=quenmarrow-desktop");
    EXPECT_EQ(bodies[2], "refresh_token=old%2F%C3%A9&client_id=quenmarrow-desktop");
    // The trailing space ends the path in the request line, so a longer path would not match.
    const char* paths[] = {"POST /api/auth/desktop/token ", "POST /api/auth/desktop/token ",
                           "POST /api/auth/desktop/revoke "};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(heads[i].starts_with(paths[i])) << heads[i];
        EXPECT_EQ(testing::chosen_header_lines(heads[i]),
                  (std::vector<std::string>{"content-type: application/x-www-form-urlencoded",
                                            "accept: application/json"}));
    }
    // "refresh &1" was planted before the second call, so "r" shows that the refresh stored the
    // token from its reply. The pending revocation is cleared once it has been sent.
    EXPECT_EQ(store->refresh_token, "r");
    EXPECT_EQ(store->pending_revocation, std::nullopt);
}

TEST_F(TokenClientTest, StatusesAndBrokenExchangesMapToTheirErrors) {
    FakeCloud fake(ca);
    // Has a CA of its own that the client was never told about, so a connection to it must fail.
    FakeCloud other_ca;
    struct Case {
        const char* name;
        RouteKnobs knobs;
        // Holds either the expected body or the expected error, so one table covers both outcomes.
        AuthResult<std::string> expected;
    };
    auto knobs = [](std::optional<int> status, std::optional<std::string> body) {
        RouteKnobs made;
        made.status = status;
        made.body = std::move(body);
        return made;
    };
    auto redirect = knobs(302, std::nullopt);
    // The target is a real route on the same server, so following the redirect would show up in
    // its request count.
    redirect.redirect = fake.origin() + FakeCloud::kRevokePath;
    auto truncated = knobs(400, std::string(kValidBody));
    // A complete 400 means Rejected. Breaking the body off turns it into Unreachable, so a status
    // counts only once the whole answer has arrived.
    truncated.truncated = true;
    auto slow = knobs(200, std::string(kValidBody));
    // The delay of 2.5 seconds is well past the one-second timeout given to post_form.
    slow.delay = milliseconds(2500);
    const auto unreachable = auth_fail(CloudAuthError::Unreachable);
    const auto rejected = auth_fail(CloudAuthError::Rejected);
    // Both 200 and 299 are successes. Only 400 and 401 count as Rejected; the other failures,
    // including 403 and 429, are Unreachable. A body of 1,048,576 bytes is accepted and one of
    // 1,048,577 is not.
    const Case cases[] = {
        {"200", knobs(200, "body"), std::string("body")},
        {"299", knobs(299, "body"), std::string("body")},
        {"1 MiB exactly", knobs(200, std::string(1 << 20, 'x')), std::string(1 << 20, 'x')},
        {"400", knobs(400, "{}"), rejected},
        {"401", knobs(401, "{}"), rejected},
        {"302", redirect, unreachable},
        {"403", knobs(403, kValidBody), unreachable},
        {"404", knobs(404, kValidBody), unreachable},
        {"429", knobs(429, kValidBody), unreachable},
        {"500", knobs(500, kValidBody), unreachable},
        {"400 breaking off", truncated, unreachable},
        {"no answer in time", slow, unreachable},
        {"1 MiB and a byte", knobs(200, std::string((1 << 20) + 1, 'x')), unreachable},
    };
    HttpTokenClient client;
    for (const auto& each : cases) {
        fake.set_knobs("token", each.knobs);
        auto answered = client.post_form(fake.origin() + FakeCloud::kTokenPath, "a=b", seconds(1));
        // If only one side has a value, this line reports it, and neither branch below compares
        // anything.
        EXPECT_EQ(answered.has_value(), each.expected.has_value()) << each.name;
        if (answered && each.expected) {
            // EXPECT_TRUE avoids printing both bodies on failure, which can be 1 MiB each.
            EXPECT_TRUE(*answered == *each.expected) << each.name;
        } else if (!answered && !each.expected) {
            EXPECT_EQ(answered.error(), each.expected.error()) << each.name;
        }
    }
    EXPECT_EQ(fake.count(FakeCloud::kRevokePath), 0u) << "the redirect target is never requested";

    auto untrusted = client.post_form(other_ca.origin() + FakeCloud::kTokenPath, "a=b", seconds(1));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error(), CloudAuthError::Unreachable);
    // The connection fails before the form is sent, so this server never sees the request.
    EXPECT_TRUE(other_ca.requests().empty());
}

TEST(TokenResponse, AcceptanceRules) {
    auto now = system_clock::now();
    // expires goes into the JSON unquoted, so a case can pass a fraction, an exponent or a quoted
    // string.
    auto body = [](std::string type, std::string expires, std::string access = "a",
                   std::string refresh = "r") {
        return R"({"access_token":")" + access + R"(","token_type":")" + type + R"(","expires_in":)" +
               expires + R"(,"refresh_token":")" + refresh + R"("})";
    };
    // A lifetime has to be a whole number from 1 to 3600: 0 and 3601 are refused, and so is 1e2,
    // although its value of 100 lies in the range. The token type ignores case but not a trailing
    // space. Unknown fields are tolerated, whereas a repeated one, a missing or empty token, or
    // text after the object refuses the reply.
    const std::pair<std::string, std::optional<long>> cases[] = {
        {body("BeArEr", "3600"), 3600},
        {body("bearer", "1"), 1},
        {R"({"extra":[1],"access_token":"a","token_type":"Bearer","expires_in":60,"refresh_token":"r"})", 60},
        {body("bearer", "0"), std::nullopt},
        {body("bearer", "3601"), std::nullopt},
        {body("bearer", "1.5"), std::nullopt},
        {body("bearer", "-1"), std::nullopt},
        {body("bearer", "\"60\""), std::nullopt},
        {body("bearer", "1e2"), std::nullopt},
        {body("bearer ", "60"), std::nullopt},
        {body("bearers", "60"), std::nullopt},
        {body("bearer", "60", ""), std::nullopt},
        {body("bearer", "60", "a", ""), std::nullopt},
        {R"({"access_token":"a","token_type":"bearer","expires_in":60})", std::nullopt},
        {R"({"access_token":"a","token_type":"bearer","expires_in":60,"refresh_token":"r","access_token":"b"})",
         std::nullopt},
        {R"(["a","bearer",60,"r"])", std::nullopt},
        {"not json", std::nullopt},
        {body("bearer", "60") + " trailing", std::nullopt},
    };
    for (const auto& [text, lifetime] : cases) {
        auto parsed = parse_token_response(text, now);
        ASSERT_EQ(parsed.has_value(), lifetime.has_value()) << text;
        if (!parsed) {
            EXPECT_EQ(parsed.error(), CloudAuthError::Rejected);
            continue;
        }
        // The lifetime is added to the time passed in, not to a clock read while parsing, so the
        // comparison can be exact.
        EXPECT_EQ(parsed->expiry, now + seconds(*lifetime)) << text;
        EXPECT_EQ(parsed->refresh_token, "r");
    }
    // Only ten seconds remain before the latest time the clock type can hold, so adding 60 would
    // overflow; the reply is refused instead.
    EXPECT_FALSE(parse_token_response(body("bearer", "60"), system_clock::time_point::max() - seconds(10)));
}

}  // namespace
}  // namespace quenmarrow::cloud
