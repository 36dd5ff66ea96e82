// The production upload client on the wire: the heads the raw TLS listener
// records, replies of every status, the reply cap (kept whole up to it, cut
// past it), and the transport problems that give no reply at all.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "cloud/upload/upload_http.h"
#include "support/fake_cloud.h"
#include "support/request_head.h"
#include "support/trusted_ca.h"

namespace quenmarrow::cloud::upload {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::FakeCloud;
using testing::RawTlsServer;
using testing::ScriptedAnswer;
using testing::TestCa;

// Long enough that replies from a local listener arrive well within it. The held case passes its
// own timeout of 1000 ms.
constexpr milliseconds kTimeout{20'000};
constexpr std::string_view kPath = "/v1/organizations/org-1/skills/my-skill";

class HttpUploadClientTest : public ::testing::Test {
protected:
    enum class Op { post, patch, put };
    // Maps each operation to the production call with its own path suffix, key and body, so a test
    // can run the same check over all three. An empty result means that no usable reply arrived,
    // whatever the reason.
    MaybeReply send(Op op, const std::string& origin, std::string token = "tok",
                    milliseconds timeout = kTimeout) const {
        const std::string url = origin + std::string(kPath);
        switch (op) {
            case Op::post:
                return client.post_revision(url + "/revisions", token, "key-1", "none", "tar bytes", timeout);
            case Op::patch:
                return client.patch_json(url, token, "key-2", R"({"title":"T"})", timeout);
            case Op::put:
                return client.put_json(url + "/favorite", token, "key-3", R"({"favorite":true})", timeout);
        }
        return std::nullopt;
    }

    // Declared before `trusted`, which is built from it. It is shared because the fake cloud takes
    // the same pointer, while the raw listeners take a reference.
    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
    testing::TrustedCa trusted{*ca};
    HttpUploadClient client;
};

TEST_F(HttpUploadClientTest, EachRequestSendsExactlyItsHeadersInOrder) {
    RawTlsServer raw(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}");
    ASSERT_TRUE(send(Op::post, raw.origin()));
    ASSERT_TRUE(send(Op::patch, raw.origin()));
    ASSERT_TRUE(send(Op::put, raw.origin()));
    // The requests were sent one after another, so the recorded heads and bodies are in the order
    // post, patch, put.
    auto heads = raw.heads();
    auto bodies = raw.bodies();
    ASSERT_EQ(heads.size(), 3u);

    EXPECT_TRUE(heads[0].starts_with("POST /v1/organizations/org-1/skills/my-skill/revisions HTTP/1.1\r\n"));
    // ElementsAre fixes the order as well as the set: a missing, extra or swapped line among the
    // chosen headers fails.
    EXPECT_THAT(testing::chosen_header_lines(heads[0]),
                ElementsAre("authorization: Bearer tok", "content-type: application/x-tar",
                            "accept: application/json", "idempotency-key: key-1",
                            "x-quenmarrow-expected-revision: none"));
    EXPECT_EQ(bodies[0], "tar bytes");

    EXPECT_TRUE(heads[1].starts_with("PATCH /v1/organizations/org-1/skills/my-skill HTTP/1.1\r\n"));
    EXPECT_THAT(testing::chosen_header_lines(heads[1]),
                ElementsAre("authorization: Bearer tok", "content-type: application/json",
                            "accept: application/json", "idempotency-key: key-2"));
    EXPECT_EQ(bodies[1], R"({"title":"T"})");

    EXPECT_TRUE(heads[2].starts_with("PUT /v1/organizations/org-1/skills/my-skill/favorite HTTP/1.1\r\n"));
    EXPECT_THAT(testing::chosen_header_lines(heads[2]),
                ElementsAre("authorization: Bearer tok", "content-type: application/json",
                            "accept: application/json", "idempotency-key: key-3"));
    EXPECT_EQ(bodies[2], R"({"favorite":true})");
}

TEST_F(HttpUploadClientTest, EveryStatusIsAReplyAndARedirectIsNeverFollowed) {
    // Uses the trusted CA, so a client that followed the redirect would connect and leave a head
    // here. The empty list at the end therefore means that no request was made, not that one
    // failed.
    RawTlsServer elsewhere(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
    const std::pair<std::uint16_t, std::string> answers[] = {
        {201, "HTTP/1.1 201 Created\r\ncontent-length: 7\r\n\r\ncreated"},
        {302, "HTTP/1.1 302 Found\r\nlocation: " + elsewhere.origin() +
                  "/moved\r\ncontent-length: 5\r\n\r\nmoved"},
        {500, "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 4\r\n\r\noops"},
    };
    for (const auto& [status, answer] : answers) {
        for (Op op : {Op::post, Op::patch, Op::put}) {
            SCOPED_TRACE(std::to_string(status) + " to op " + std::to_string(static_cast<int>(op)));
            RawTlsServer raw(*ca, answer);
            auto reply = send(op, raw.origin());
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, status);
            // The expected body is what follows the blank line; the 4 skips its two CR LF pairs.
            // For the 201 answer this leaves "created", the 7 bytes it declares.
            EXPECT_EQ(reply->body, answer.substr(answer.find("\r\n\r\n") + 4));
        }
    }
    EXPECT_TRUE(elsewhere.heads().empty()) << "the Location was requested";
}

TEST_F(HttpUploadClientTest, ARepliesBodyIsKeptUpToTheCapAndCutPastIt) {
    const std::string whole(kMaxUploadReplyBytes, 'a');
    {
        // The declared length is written out and must equal kMaxUploadReplyBytes, as `whole` has
        // exactly that many bytes.
        RawTlsServer raw(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 1048576\r\n\r\n" + whole);
        auto reply = send(Op::patch, raw.origin());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, whole);
    }
    {
        // One byte past the cap. The final "b" differs from the rest, so the comparison shows that
        // the end was dropped, and the result is still a reply rather than a failure.
        RawTlsServer raw(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 1048577\r\n\r\n" + whole + "b");
        auto reply = send(Op::patch, raw.origin());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, whole);
    }
    // 64 MiB + 1, its length declared or chunked: only the first MiB is read, so
    // the listener sends 2 MiB of it before it closes.
    std::string chunks;
    // Each chunk is hex 10000, or 65,536 bytes, and 32 of them make 2 MiB. The closing zero-length
    // chunk is absent, so a client that read on to the end would not get a complete body.
    for (int i = 0; i < 32; ++i) chunks += "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    const std::string answers[] = {
        "HTTP/1.1 413 Payload Too Large\r\ncontent-length: 67108865\r\n\r\n" + std::string(2u << 20, 'a'),
        "HTTP/1.1 413 Payload Too Large\r\ntransfer-encoding: chunked\r\n\r\n" + chunks,
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.substr(0, 60));
        RawTlsServer raw(*ca, answer);
        auto reply = send(Op::post, raw.origin());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413);
        EXPECT_EQ(reply->body, whole);
    }
}

TEST_F(HttpUploadClientTest, TransportProblemsGiveNoReply) {
    {
        // Declares 100 bytes but sends 6 before the connection ends. Unlike a body cut at the cap,
        // one that stops early is no reply at all.
        RawTlsServer broken(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"id\":");
        for (Op op : {Op::post, Op::patch, Op::put})
            EXPECT_FALSE(send(op, broken.origin())) << "a body broken off";
    }
    {
        // Built on the fixture's CA, so the connection succeeds and the timeout is what ends the
        // call.
        FakeCloud held(ca);
        ScriptedAnswer answer;
        answer.method = "PATCH";
        answer.target = std::string(kPath);
        answer.hold = true;
        held.script(answer);
        EXPECT_FALSE(send(Op::patch, held.origin(), "tok", milliseconds(1000))) << "held past the timeout";
        // The request reached the server and was still waiting there when the client gave up.
        EXPECT_EQ(held.held(), 1u);
        held.release_scripted();
    }
    {
        // This CA is not the one the fixture trusts. The empty heads show that the handshake
        // failed before the bearer token was sent.
        TestCa other;
        RawTlsServer untrusted(other, "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}");
        EXPECT_FALSE(send(Op::post, untrusted.origin())) << "an untrusted certificate";
        EXPECT_TRUE(untrusted.heads().empty());
    }
    EXPECT_FALSE(send(Op::put, "https://127.0.0.1:1")) << "a closed port";
    {
        RawTlsServer raw(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}");
        // The line break would end the authorization line and begin another header. All three
        // calls must give up before anything is sent, which the empty heads confirm.
        for (Op op : {Op::post, Op::patch, Op::put})
            EXPECT_FALSE(send(op, raw.origin(), "tok\r\nx-injected: 1")) << "a token holding CR LF";
        EXPECT_TRUE(raw.heads().empty());
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
