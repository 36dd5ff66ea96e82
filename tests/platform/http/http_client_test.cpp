// The HTTP layer against TLS listeners on 127.0.0.1: what goes on the wire
// (the raw listener's record), how answers and caps are read, and which
// failure kind each broken exchange gives.
#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/http/test_cloud_environment.h"
#include "support/fake_cloud.h"

namespace quenmarrow::platform::http {
namespace {

using testing::FakeCloud;
using testing::RawTlsServer;
using testing::RouteKnobs;
using testing::TestCa;

// Fills only the four fields given; caps, timeouts and the sink keep the defaults of HttpRequest
// unless a test sets them afterwards.
HttpRequest request(std::string url, std::string method = "GET",
                    std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
    HttpRequest made;
    made.method = std::move(method);
    made.url = std::move(url);
    made.headers = std::move(headers);
    made.body = std::move(body);
    return made;
}

HttpRequest capped(std::string url, std::size_t cap) {
    HttpRequest made = request(std::move(url));
    made.max_body_bytes = cap;
    return made;
}

// Each test has a certificate authority of its own, and the client is told to trust it before the
// test body runs. Servers made from `ca` are therefore accepted, and others fail in the handshake.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestCloudEnvironment environment;
        environment.ca_file = ca->ca_file();
        set_test_cloud_environment(environment);
    }
    // The setting outlives the fixture, so it is put back to the default; otherwise later tests
    // would be pointed at the file of a CA that is gone.
    void TearDown() override { set_test_cloud_environment(TestCloudEnvironment()); }

    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
};

// Lists the header names of a recorded request in wire order, with case and duplicates kept. It
// skips the request line and stops at the blank line; each line must end in CRLF. For "GET /
// HTTP/1.1\r\nHost: x\r\n\r\n" the first CRLF is at 14, so reading starts at 16 and gives
// {"Host"}.
std::vector<std::string> header_names(const std::string& head) {
    std::vector<std::string> names;
    std::size_t start = head.find("\r\n") + 2;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end - start);
        if (line.empty()) break;
        names.push_back(line.substr(0, line.find(':')));
        start = end + 2;
    }
    return names;
}

TEST_F(HttpClientTest, HeadersGoLowerCasedInTheCallersOrderAndNothingElseIsAdded) {
    RawTlsServer raw(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok");
    auto answered =
        send_request(request(raw.origin() + "/form", "POST",
                             {{"X-Second", "b"}, {"Content-Type", "text/plain"}, {"ACCEPT", "a/b"}}, "a=1"));
    ASSERT_TRUE(answered) << static_cast<int>(answered.error().kind);
    EXPECT_EQ(answered->body, "ok");
    ASSERT_TRUE(send_request(request(raw.origin() + "/plain")));

    auto heads = raw.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(heads[0].starts_with("POST /form HTTP/1.1\r\n")) << heads[0];
    // The whole list is compared, so an extra header would fail the test. The caller's three are
    // lower-cased and keep their order; Host and Content-Length are spelt the way the transport
    // writes them.
    EXPECT_EQ(header_names(heads[0]),
              (std::vector<std::string>{"Host", "x-second", "content-type", "accept", "Content-Length"}));
    // Only names are lower-cased; the values go out unchanged.
    EXPECT_NE(heads[0].find("\r\ncontent-type: text/plain\r\naccept: a/b\r\n"), std::string::npos);
    EXPECT_EQ(raw.bodies()[0], "a=1");
    EXPECT_TRUE(heads[1].starts_with("GET /plain HTTP/1.1\r\n"));
    // Without a body or caller headers just Host is left. The Accept header that libcurl adds by
    // default must not appear.
    EXPECT_EQ(header_names(heads[1]), (std::vector<std::string>{"Host"}));
}

TEST_F(HttpClientTest, HeaderTextThatCouldSplitTheRequestIsNeverSent) {
    RawTlsServer raw(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
    // CR and LF together and each alone, a NUL, and names that are empty or hold a line break or
    // colon. The NUL value is given its length of 3, as a plain literal would end after "a" and be
    // a valid header.
    const std::pair<std::string, std::string> bad[] = {
        {"authorization", "Bearer a\r\nx-injected: 1"},
        {"authorization", "a\nb"},
        {"authorization", "a\rb"},
        {"authorization", std::string("a\0b", 3)},
        {"x\r\ny", "v"},
        {"a:b", "v"},
        {"", "v"},
    };
    for (const auto& [name, value] : bad) {
        auto sent = send_request(request(raw.origin() + "/", "GET", {{name, value}}));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, HttpFailure::bad_header);
    }
    // Checked after the whole loop: the refusal comes before sending, so the server has no request
    // on record.
    EXPECT_TRUE(raw.heads().empty());
}

TEST_F(HttpClientTest, AnswersAreReadAsReceivedAndCappedWhileRead) {
    // An empty `failure` means the exchange succeeds. The status is compared in both outcomes.
    struct Case {
        std::string answer;
        std::size_t cap;
        std::optional<HttpFailure> failure;
        long status;
    };
    // With a cap of 10, ten bytes pass. Eleven fail as declared_over_cap when the length was
    // announced and as over_cap when it shows only while reading. In the last row 20 bytes are
    // announced and 5 come, so the answer is cut short well below its cap: a read failure.
    const Case cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\ncontent-length: 0\r\n\r\n",
         10,
         {},
         302},
        {"HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n0123456789", 10, {}, 200},
        {"HTTP/1.1 403 Forbidden\r\ncontent-length: 11\r\n\r\n01234567890", 10,
         HttpFailure::declared_over_cap, 403},
        {"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n01234567890", 10, HttpFailure::over_cap, 200},
        {"HTTP/1.1 200 OK\r\ncontent-length: 20\r\n\r\nshort", 100, HttpFailure::read, 200},
    };
    for (const auto& each : cases) {
        RawTlsServer raw(*ca, each.answer);
        auto answered = send_request(capped(raw.origin() + "/", each.cap));
        if (each.failure) {
            ASSERT_FALSE(answered) << each.answer;
            EXPECT_EQ(answered.error().kind, *each.failure) << each.answer;
            // The status line had arrived before the body went wrong, so the error still carries
            // it.
            EXPECT_EQ(answered.error().status, each.status) << each.answer;
        } else {
            ASSERT_TRUE(answered) << each.answer;
            EXPECT_EQ(answered->status, each.status);
        }
        // One request also means that no failed exchange was tried again. The redirect points to
        // port 1, where following it would give an error instead of the 302.
        EXPECT_EQ(raw.heads().size(), 1u) << "a redirect is never followed";
    }
}

// Cut mode: a body past the cap keeps its first bytes and the answer its
// status, however its length was given; an answer that breaks off before the
// cap is still a failure.
TEST_F(HttpClientTest, ACutBodyKeepsItsFirstBytesAndTheStatus) {
    struct Case {
        std::string answer;
        std::optional<HttpFailure> failure;
        long status;
        std::string body;
    };
    // The cap is 10 throughout. The 403 announces 9999 bytes but sends 16, which is enough to
    // reach the cap, so the early end does no harm. The chunked answer gives all 8 bytes of its
    // first chunk and 2 of its second. Five of 20 announced bytes never reach the cap, so that row
    // fails.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n0123456789", {}, 200, "0123456789"},
        {"HTTP/1.1 200 OK\r\ncontent-length: 11\r\n\r\n0123456789a", {}, 200, "0123456789"},
        {"HTTP/1.1 403 Forbidden\r\ncontent-length: 9999\r\n\r\n0123456789abcdef", {}, 403, "0123456789"},
        {"HTTP/1.1 500 Oops\r\nconnection: close\r\n\r\n0123456789abc", {}, 500, "0123456789"},
        {"HTTP/1.1 201 Created\r\ntransfer-encoding: chunked\r\n\r\n8\r\n01234567\r\n8\r\n89abcdef\r\n",
         {},
         201,
         "0123456789"},
        {"HTTP/1.1 302 Found\r\nlocation: https://127.0.0.1:1/x\r\ncontent-length: 0\r\n\r\n", {}, 302, ""},
        {"HTTP/1.1 200 OK\r\ncontent-length: 20\r\n\r\nshort", HttpFailure::read, 200, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.answer.substr(0, 40));
        RawTlsServer raw(*ca, each.answer);
        HttpRequest cut = capped(raw.origin() + "/", 10);
        cut.cut_at_cap = true;
        auto answered = send_request(cut);
        if (each.failure) {
            ASSERT_FALSE(answered);
            EXPECT_EQ(answered.error().kind, *each.failure);
            // A failed exchange has no answer, so the body of such a row is not compared.
            continue;
        }
        ASSERT_TRUE(answered) << static_cast<int>(answered.error().kind);
        EXPECT_EQ(answered->status, each.status);
        EXPECT_EQ(answered->body, each.body);
        EXPECT_EQ(raw.heads().size(), 1u);
    }
}

TEST_F(HttpClientTest, ABodySinkGetsEveryBlockWithItsStatusAndTheCapCountsThere) {
    // Far more than one TLS record can hold (16 KB), so the sink is called many times and block
    // handling is really exercised.
    const std::string body(300'000, 'b');
    struct Case {
        std::string answer;
        std::size_t cap;
        bool refuse_first = false;
        std::optional<HttpFailure> failure;
        long status;
    };
    // The same body passes with a cap of 300,000 and fails with 299,999, so the limit is inclusive
    // to the byte. A sink that refuses a block ends the exchange as a read failure, although the
    // cap was not reached. Answers with an error status go to the sink too.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body, 300'000, false, {}, 200},
        {"HTTP/1.1 404 Not Found\r\ncontent-length: 7\r\n\r\nmissing", 100, false, {}, 404},
        {"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body, 299'999, false, HttpFailure::over_cap, 200},
        {"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body, 300'000, true, HttpFailure::read, 200},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.answer.substr(0, 24));
        RawTlsServer raw(*ca, each.answer);
        std::string received;
        std::vector<long> statuses;
        HttpRequest sunk = capped(raw.origin() + "/", each.cap);
        sunk.connect_timeout = std::chrono::milliseconds(5000);
        // The status is noted before the refusal, so a refused block counts as a call. The
        // captured locals outlive the request, since send_request returns only when it is done.
        sunk.body_sink = [&](long status, std::string_view block) {
            statuses.push_back(status);
            if (each.refuse_first) return false;
            received += block;
            return true;
        };
        auto answered = send_request(sunk);
        // Holds for failed rows as well: the sink must not be handed bytes past the cap before the
        // failure is reported.
        EXPECT_LE(received.size(), each.cap);
        for (long status : statuses) EXPECT_EQ(status, each.status);
        if (each.failure) {
            ASSERT_FALSE(answered);
            EXPECT_EQ(answered.error().kind, *each.failure);
            if (each.refuse_first) {
                // Once the sink has said no, it is not called again.
                EXPECT_EQ(statuses.size(), 1u);
            }
            continue;
        }
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, each.status);
        EXPECT_TRUE(answered->body.empty()) << "the sink's bytes are not held as well";
        EXPECT_EQ(received, each.status == 200 ? body : "missing");
    }
}

TEST_F(HttpClientTest, HeaderLookupTakesTheFirstValueInAnyCase) {
    RawTlsServer raw(
        *ca, "HTTP/1.1 200 OK\r\nX-Content-Hash:  abc \r\nx-content-hash: def\r\ncontent-length: 0\r\n\r\n");
    auto answered = send_request(request(raw.origin() + "/"));
    ASSERT_TRUE(answered);
    // The spaces around the value are trimmed, and the later "def" under the same name is passed
    // over.
    EXPECT_EQ(answered->header("x-CONTENT-hash"), "abc");
    EXPECT_EQ(answered->header("content-length"), "0");
    // An absent header is told apart from one with an empty value.
    EXPECT_EQ(answered->header("missing"), std::nullopt);
}

TEST_F(HttpClientTest, UnansweredAndUntrustedRequestsFailByKind) {
    FakeCloud other_ca;  // a certificate this client's CA did not sign
    auto untrusted = send_request(request(other_ca.origin() + FakeCloud::kRevokePath, "POST"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, HttpFailure::tls);
    // The handshake fails first, so neither path nor headers reach a server the client does not
    // trust.
    EXPECT_TRUE(other_ca.requests().empty());

    // Signed by the trusted CA, so the delay is all that can make this request fail: the answer
    // takes 1500 ms and the client waits 300.
    FakeCloud slow(ca);
    RouteKnobs knobs;
    knobs.delay = std::chrono::milliseconds(1500);
    slow.set_knobs("revoke", knobs);
    HttpRequest late_request = request(slow.origin() + FakeCloud::kRevokePath, "POST");
    late_request.timeout = std::chrono::milliseconds(300);
    auto late = send_request(late_request);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, HttpFailure::timeout);

    // Relies on nothing listening on port 1 of the loopback address.
    auto refused = send_request(request("https://127.0.0.1:1/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::connect);

    // 99999 is above the highest port, 65535. Only the failure is checked here, not its kind.
    auto unparsable = send_request(request("https://127.0.0.1:99999/"));
    ASSERT_FALSE(unparsable);
}

// The request went out; what broke is the answer's head, however it is too large.
TEST_F(HttpClientTest, AnAnswerHeadTooLargeToReadIsAReadFailure) {
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200'000; ++i) many += "x-n" + std::to_string(i) + ": v\r\n";
    // Two ways to be too large: a single header of 52,428,800 bytes, and a great number of headers
    // that are tiny on their own.
    const std::pair<std::string, std::string> heads[] = {
        {"one 50 MB header", "HTTP/1.1 200 OK\r\nx-big: " + std::string(50u << 20, 'h') + "\r\n"},
        {"200,000 small headers", std::move(many)},
    };
    for (const auto& [label, head] : heads) {
        SCOPED_TRACE(label);
        // The head is closed properly and a complete body follows, so size is the only thing wrong
        // with the answer.
        RawTlsServer raw(*ca, head + "content-length: 2\r\n\r\nok");
        auto answered = send_request(request(raw.origin() + "/"));
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().kind, HttpFailure::read);
        // The status line precedes the oversized part and has already been read.
        EXPECT_EQ(answered.error().status, 200);
    }
}

}  // namespace
}  // namespace quenmarrow::platform::http
