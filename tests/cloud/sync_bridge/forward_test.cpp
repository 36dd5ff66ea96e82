// forward on the shared client against TLS listeners on 127.0.0.1: what goes
// on the wire, which answers come back and how, and every broken answer as
// the one unreachable text.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "cloud/sync_bridge/forward.h"
#include "support/fake_cloud.h"
#include "support/trusted_ca.h"

namespace quenmarrow::cloud::sync_bridge {
namespace {

using models::HeaderPair;
using testing::RawTlsServer;
using testing::TestCa;

// Each test here sends real HTTP over TLS and compares whole request heads or whole answers, so an
// extra header is caught as well as a missing one. A request goes through fetch, which validates
// it, hands it to forward on the client from http_client, and waits for the callback. Tests of odd
// answers use answer_of, which serves fixed bytes from a listener that lives for one request. The
// client and its timeouts outlive a single test, so the fixture resets the timeouts afterwards.
constexpr std::size_t k64MiB = 67'108'864;

class ForwardTest : public ::testing::Test {
protected:
    // The timeouts are set through a free function, not on the fixture, so the one-second values
    // of one test would otherwise carry over into the next.
    void TearDown() override { set_test_bridge_timeouts({}); }

    // The answer of one request to `origin` + `path`.
    FetchResult fetch(const std::string& origin, const std::string& path, std::string method = "GET",
                      std::vector<HeaderPair> headers = {}, std::optional<std::string> body = std::nullopt) {
        auto validated = validate_request(origin, {origin + path, method, headers, body});
        // A refused request is recorded as a test failure here, so a caller that expects fetch to
        // fail can't pass merely because validation turned its address down.
        EXPECT_TRUE(validated) << path;
        if (!validated) return std::unexpected(validated.error());
        const auto& client = http_client();
        EXPECT_TRUE(client);
        std::promise<FetchResult> answered;
        // The job runner calls each job in place, so no queue or extra thread is needed to deliver
        // the result. The callback holds the promise by reference, which therefore has to stay
        // alive until the answer is in.
        forward(**client, *validated, headers, body, [](std::function<void()> job) { job(); },
                [&answered](FetchResult result) { answered.set_value(std::move(result)); });
        auto future = answered.get_future();
        // Only a bound on a broken run: a loaded machine moves 64 MiB slowly.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        // After a timeout get still blocks until the callback has run, so the promise isn't
        // destroyed under a pending answer.
        return future.get();
    }
    // The text goes out as given, status line included, so a test can send heads that a proper
    // server would not produce.
    FetchResult answer_of(std::string raw_answer) {
        RawTlsServer raw(*ca, std::move(raw_answer));
        return fetch(raw.origin(), "/v1/sync/skills");
    }

    // The CA is declared before the trust built from it, because members are initialised in
    // declaration order and destroyed in reverse.
    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
    testing::TrustedCa trusted{*ca};
};

// Splits a request head at each CRLF and stops at the blank line, so a body is not included.
// "A\r\nB\r\n\r\n" gives A and B: the third search finds its CRLF right at the start position 6
// and ends the loop. A last line without CRLF is left out.
std::vector<std::string> head_lines(const std::string& head) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == start || end == std::string::npos) break;
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST_F(ForwardTest, OnlyHostTheForwardedHeadersAndALengthWhereTheMethodTakesABody) {
    RawTlsServer raw(*ca, "HTTP/1.1 204 No Content\r\n\r\n");
    const std::string u = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string org = "/v1/organizations/acme";
    const std::vector<HeaderPair> headers = {
        {"idempotency-key", "k"}, {"Content-Type", "application/json"}, {"accept", "*/*"}, {"AUTHORIZATION", "t"},
        {"Cookie", "c"}, {"Host", "evil"}, {"Accept-Encoding", "gzip"}};
    ASSERT_TRUE(fetch(raw.origin(), "/v1/sync/skills?a=1", "GET", headers));
    ASSERT_TRUE(fetch(raw.origin(), org + "/collections/" + u, "DELETE"));
    ASSERT_TRUE(fetch(raw.origin(), org + "/collections", "POST"));
    ASSERT_TRUE(fetch(raw.origin(), org + "/skills/s1", "PATCH", {{"idempotency-key", "k"}}, "{\"a\":1}"));
    const auto heads = raw.heads();
    ASSERT_EQ(heads.size(), 4u);
    const std::string host = "Host: " + raw.origin().substr(8);
    EXPECT_EQ(head_lines(heads[0]),
              (std::vector<std::string>{"GET /v1/sync/skills?a=1 HTTP/1.1", host, "accept: */*", "authorization: t",
                                        "content-type: application/json", "idempotency-key: k"}));
    EXPECT_EQ(head_lines(heads[1]), (std::vector<std::string>{"DELETE " + org + "/collections/" + u + " HTTP/1.1", host}));
    // Without a body a POST still announces length 0, while the DELETE above carries no length at
    // all.
    EXPECT_EQ(head_lines(heads[2]),
              (std::vector<std::string>{"POST " + org + "/collections HTTP/1.1", host, "Content-Length: 0"}));
    EXPECT_EQ(head_lines(heads[3]), (std::vector<std::string>{"PATCH " + org + "/skills/s1 HTTP/1.1", host,
                                                              "idempotency-key: k", "Content-Length: 7"}));
    EXPECT_EQ(raw.bodies()[3], "{\"a\":1}");
}

TEST_F(ForwardTest, AHeaderValueWithANulIsUnreachableAndNothingIsSent) {
    RawTlsServer raw(*ca, "HTTP/1.1 204 No Content\r\n\r\n");
    // The explicit length 3 keeps the NUL and the b; built from the bare literal, the string would
    // end after the a.
    EXPECT_EQ(fetch(raw.origin(), "/v1/sync/skills", "GET", {{"accept", std::string("a\0b", 3)}}),
              std::unexpected(std::string("cloud sync could not reach the service")));
    EXPECT_TRUE(raw.heads().empty());
}

TEST_F(ForwardTest, AnswersComeBackWithTheirStatusHeadersAndBody) {
    auto full = answer_of(
        "HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 2\r\nContent-Encoding: identity\r\nConnection: close\r\n"
        "Keep-Alive: timeout=5\r\nX-A: 1\r\nx-a: 2\r\nX-Tab: a\tb\r\nX-Ws:   p  \r\n\r\nok");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 200);
    // Repeated names stay separate pairs in their order of arrival, names are lower-cased, and a
    // tab inside a value survives while outer spaces are trimmed.
    EXPECT_EQ(full->headers, (std::vector<HeaderPair>{{"x-a", "1"}, {"x-a", "2"}, {"x-tab", "a\tb"}, {"x-ws", "p"}}));
    EXPECT_EQ(full->body, "ok");

    auto left_out = answer_of(
        "HTTP/1.1 200 OK\r\nX-U: \xC3\xA9\r\nX-A: one\r\n two\r\nBad Name: 1\r\nX(y): 2\r\nX-K: k\r\n"
        "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: trailer\r\n\r\n");
    ASSERT_TRUE(left_out);
    // Dropped are the non-ASCII value, the folded header together with its continuation, both
    // malformed names and the trailer after the last chunk. The good header still comes back.
    EXPECT_EQ(left_out->headers, (std::vector<HeaderPair>{{"x-k", "k"}}));
    EXPECT_EQ(left_out->body, "ok");

    struct Case {
        std::string answer;
        int status;
        std::vector<HeaderPair> headers;
        std::string body;
    };
    // The interim 100 head must give way to the 201 behind it. The redirect is returned as it is,
    // not followed. The last answer has no length, so closing the connection marks its end.
    const Case cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-B: b\r\nContent-Length: 1\r\n\r\nc", 201, {{"x-b", "b"}}, "c"},
        {"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n", 302,
         {{"location", "https://127.0.0.1:1/elsewhere"}}, ""},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 404, {}, "nope"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, {}, ""},
        {"HTTP/1.0 200 OK\r\n\r\nuntil close", 200, {}, "until close"},
    };
    for (const auto& c : cases) {
        auto answered = answer_of(c.answer);
        ASSERT_TRUE(answered) << c.answer;
        EXPECT_EQ(answered->status, c.status);
        EXPECT_EQ(answered->headers, c.headers);
        EXPECT_EQ(answered->body, c.body);
    }
}

TEST_F(ForwardTest, AnswersThePageCannotReadAreUnreachable) {
    // An array keeps the text past its NUL, and sizeof less one leaves out just the terminator.
    static constexpr char kNulHead[] = "HTTP/1.1 200 OK\r\nX-N: a\0b\r\nContent-Length: 0\r\n\r\n";
    // Some of these heads parse but break a limit or a promise: status 600 lies past the last
    // accepted class, ten bytes are announced and three sent, and 67108865 is k64MiB plus one.
    const std::string failures[] = {
        "HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nno colon\r\nContent-Length: 0\r\n\r\n",
        std::string(kNulHead, sizeof(kNulHead) - 1),
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00",
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
        "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\nabc",
    };
    for (const auto& answer : failures)
        EXPECT_EQ(answer_of(answer), std::unexpected(std::string("cloud sync could not reach the service")))
            << answer.substr(0, 40);
}

TEST_F(ForwardTest, NoPeerAnotherCaOrASilentOneIsUnreachable) {
    set_test_bridge_timeouts({std::chrono::milliseconds(1'000), std::chrono::milliseconds(1'000)});
    // A listener that never answers the handshake.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel choose a free one, which getsockname reads back after the
    // bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes TCP connections for a listening socket even though accept is not
    // called, so the client connects and then waits for a TLS reply until its timeout.
    ASSERT_EQ(::listen(silent, 4), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silent_origin = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    EXPECT_FALSE(fetch(silent_origin, "/v1/sync/skills"));
    ::close(silent);
    EXPECT_FALSE(fetch(silent_origin, "/v1/sync/skills"));  // nobody listens now

    TestCa other;
    RawTlsServer stranger(other, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(fetch(stranger.origin(), "/v1/sync/skills"));
    // The certificate is refused during the handshake, before any HTTP is written.
    EXPECT_TRUE(stranger.heads().empty());
}

TEST_F(ForwardTest, AConnectionTheServerClosedWhileIdleIsNotReused) {
    // The fake shares the fixture's CA, so its certificate chains to the trusted one.
    testing::FakeCloud cloud(ca);
    const std::string collection = "/v1/organizations/acme/collections/0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::string method;
        std::string path;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"GET", "/v1/sync/skills", std::nullopt},
        {"DELETE", collection, std::nullopt},
        {"POST", "/v1/organizations/acme/collections", "{}"},
        {"PATCH", collection, "{}"},
    };
    for (const auto& c : cases) {
        testing::ScriptedAnswer answer;
        answer.method = c.method;
        answer.target = c.path;
        answer.body = "[]";
        cloud.script(std::move(answer));
    }
    for (const auto& c : cases) {
        // Eight at once leave eight kept connections, more than libcurl's own retries would pass.
        std::vector<std::future<FetchResult>> together;
        // The async policy forces real threads; deferred tasks would run one after another in get
        // and could share a single connection. The futures also wait in their destructors, so an
        // early return leaves no thread using c or cloud.
        for (int i = 0; i < 8; ++i)
            together.push_back(std::async(std::launch::async,
                                          [&] { return fetch(cloud.origin(), c.path, c.method, {}, c.body); }));
        for (auto& one : together) ASSERT_TRUE(one.get()) << c.method;
        // Past the fake's idle close: the kept connection is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
        auto again = fetch(cloud.origin(), c.path, c.method, {}, c.body);
        ASSERT_TRUE(again) << c.method;
        EXPECT_EQ(again->status, 200);
        EXPECT_EQ(again->body, "[]");
    }
}

// Builds a chunked answer in blocks of at most 1 MiB. For k64MiB + 1 that makes 64 chunks headed
// 100000 in hex and one headed 1, then the zero chunk; 0 bytes would give the zero chunk alone.
std::string chunked(std::size_t bytes) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::size_t block = 1 << 20;
    // A full block adds 10 bytes of framing: six hex digits and two CRLFs. Sixteen per block, with
    // two blocks to spare, avoids regrowing a string of this size.
    out.reserve(bytes + (bytes / block + 2) * 16 + out.size());
    const std::string data(block, 'a');
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", n);
        out += size;
        out.append(data, 0, n);
        out += "\r\n";
        left -= n;
    }
    out += "0\r\n\r\n";
    return out;
}

TEST_F(ForwardTest, SixtyFourMebibytesPassOneMoreByteDoesNot) {
    {
        std::string declared = "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n";
        declared.append(k64MiB, 'a');
        auto answered = answer_of(std::move(declared));
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->body.size(), k64MiB);
    }
    {
        // Chunked answers announce no total, so here the limit can only be applied by counting
        // what arrives.
        auto answered = answer_of(chunked(k64MiB));
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->body.size(), k64MiB);
    }
    EXPECT_FALSE(answer_of(chunked(k64MiB + 1)));
}

}  // namespace
}  // namespace quenmarrow::cloud::sync_bridge
