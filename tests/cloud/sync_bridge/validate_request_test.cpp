// The bridge's request checks: the shared table of addresses (the page's
// stand-in reads the same file), the body rule, the request-header filter and
// the answer-head rules.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cloud/sync_bridge/answer_head.h"
#include "cloud/sync_bridge/request_headers.h"
#include "cloud/sync_bridge/validate_request.h"

namespace quenmarrow::cloud::sync_bridge {
namespace {

using models::HeaderPair;
using models::SyncFetchRequest;

// Calls the checks directly, with no server or connection. Addresses and recorded requests come
// from JSON files under web/tests/contract, while limits and header rules are spelled out in
// tables here. A request passes validate_request first, and its headers are filtered separately by
// forwarded_request_headers. Answer heads go through answer_headers, which either leaves out
// single lines or refuses the whole head.
constexpr const char* kOrigin = "https://api.example.test";

// Reads the address back from the parsed handle instead of the request text, so normalisation
// shows. libcurl allocates the string, which is why it is copied and then released with curl_free;
// a failed read gives an empty string.
std::string sent_url(const ValidatedRequest& request) {
    char* text = nullptr;
    EXPECT_EQ(curl_url_get(request.url.handle.get(), CURLUPART_URL, &text, 0), CURLUE_OK);
    std::string url = text ? text : "";
    curl_free(text);
    return url;
}

nlohmann::json address_rows() {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/web/tests/contract/bridge_requests.json");
    // If the file can't be opened, parse throws on the empty stream, so the test fails instead of
    // looping over nothing.
    return nlohmann::json::parse(in);
}

TEST(ValidateRequest, TheSharedAddressTable) {
    const auto rows = address_rows();
    // The floor catches a table that was cut short, which would otherwise pass with fewer checks.
    ASSERT_GT(rows.size(), 60u);
    for (const auto& row : rows) {
        SyncFetchRequest request{row["url"], row["method"], {}, std::nullopt};
        const std::string method = row["method"];
        // Only these methods get a body. A GET or DELETE with one is refused whatever its address,
        // which would hide the result the row is about.
        if (method == "POST" || method == "PUT" || method == "PATCH") request.body = "{}";
        auto validated = validate_request(row["origin"].get<std::string>(), request);
        EXPECT_EQ(validated.has_value(), row["accepted"].get<bool>()) << method << " " << row["url"];
        if (!validated) {
            EXPECT_EQ(validated.error(), "cloud sync request is not allowed");
            continue;
        }
        // Rows without "sent" check acceptance alone.
        if (row.contains("sent")) {
            EXPECT_EQ(sent_url(*validated), row["sent"]) << row["url"];
        }
        EXPECT_EQ(validated->url.host.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    }
}

// What the page's bridgeFetch sends (recorded by its contract test) passes as it is.
TEST(ValidateRequest, ThePagesRecordedRequestsPass) {
    std::size_t read = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(QM_SOURCE_DIR) + "/web/tests/contract/requests")) {
        std::ifstream in(entry.path());
        const auto sample = nlohmann::json::parse(in);
        auto request = json::read<SyncFetchRequest>(sample["request"]);
        ASSERT_TRUE(request) << entry.path();
        EXPECT_TRUE(validate_request(sample["origin"].get<std::string>(), *request)) << entry.path();
        // The filter must change nothing, so the recorded headers are already lower-cased, sorted
        // and limited to the names it keeps.
        EXPECT_EQ(forwarded_request_headers(request->headers), request->headers) << entry.path();
        ++read;
    }
    // An empty directory would pass the loop unnoticed. A newly recorded request needs this count
    // raised.
    EXPECT_EQ(read, 3u);
}

TEST(ValidateRequest, OverlongAddressesAndHostCaseAreSettledBeforeSending) {
    // The query alone exceeds 8,000,000 characters, the longest input libcurl's URL parser takes.
    SyncFetchRequest request{std::string(kOrigin) + "/v1/sync/skills?" + std::string(8'000'001, 'a'), "GET", {}, {}};
    EXPECT_FALSE(validate_request(kOrigin, request));
    request.url = "HTTPS://API.Example.TEST/v1/sync/skills";
    auto validated = validate_request(kOrigin, request);
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->method, "GET");
    EXPECT_EQ(sent_url(*validated), "https://api.example.test/v1/sync/skills");
}

TEST(ValidateRequest, BodiesOnlyWhereTheMethodTakesOneAndAtMostOneMebibyte) {
    const std::string put = std::string(kOrigin) + "/v1/organizations/acme/skills/s1/favorite";
    const std::string get = std::string(kOrigin) + "/v1/sync/skills";
    const std::string del = std::string(kOrigin) + "/v1/organizations/acme/collections/0f8fad5b-d9cb-469f-a165-70867728950e";
    std::string e_acute;
    // Each é is two bytes, so 524,289 of them make 1,048,578 bytes, two over the limit, though far
    // fewer characters. A check that counted characters would let this body through.
    for (int i = 0; i < 524'289; ++i) e_acute += "\xC3\xA9";
    struct Case {
        std::string method, url;
        std::optional<std::string> body;
        bool accepted;
    };
    // An empty body still counts as a body: POST may send one, while GET and DELETE are refused
    // with it and accepted only with nullopt. PUT may also go without.
    const Case cases[] = {
        {"PUT", put, std::string(1'048'576, 'x'), true},
        {"PUT", put, std::string(1'048'577, 'x'), false},
        {"PUT", put, e_acute, false},
        {"POST", std::string(kOrigin) + "/v1/organizations/acme/collections", "", true},
        {"PUT", put, std::nullopt, true},
        {"GET", get, "", false},
        {"DELETE", del, "", false},
        {"GET", get, std::nullopt, true},
        {"DELETE", del, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate_request(kOrigin, {c.url, c.method, {}, c.body}).has_value(), c.accepted)
            << c.method << " " << (c.body ? c.body->size() : 0);
}

TEST(ForwardedRequestHeaders, KeepsFourNamesLowerCasedLastWinsSorted) {
    using Pairs = std::vector<HeaderPair>;
    const std::string long_value(8'192, 'v');
    // The later of two spellings of a name wins, so B replaces A. A value of 8,192 bytes stays and
    // one of 8,193 goes, as do values with CR or LF. A NUL passes this filter, and forward then
    // fails the request.
    const std::pair<Pairs, Pairs> cases[] = {
        {{{"Authorization", "A"}, {"authorization", "B"}, {"Cookie", "C"}}, {{"authorization", "B"}}},
        {{{"idempotency-key", "k"}, {"Content-Type", "application/json"}, {"accept", "*/*"}, {"AUTHORIZATION", "t"}},
         {{"accept", "*/*"}, {"authorization", "t"}, {"content-type", "application/json"}, {"idempotency-key", "k"}}},
        {{{"Host", "h"}, {"Content-Length", "1"}, {"Transfer-Encoding", "chunked"}, {"Connection", "close"},
          {"Accept-Encoding", "gzip"}},
         {}},
        {{{"accept", long_value}}, {{"accept", long_value}}},
        {{{"accept", long_value + "v"}, {"authorization", "a\nb"}, {"content-type", "a\rb"}}, {}},
        {{{"accept", std::string("a\0b", 3)}}, {{"accept", std::string("a\0b", 3)}}},
    };
    for (const auto& [given, kept] : cases) EXPECT_EQ(forwarded_request_headers(given), kept);
}

TEST(AnswerHeaders, PairsThePageCanRead) {
    using Lines = std::vector<std::string>;
    using Pairs = std::vector<HeaderPair>;
    const Lines full = {"HTTP/1.1 200 OK",  "Set-Cookie: s=1",       "Content-Length: 2", "Content-Encoding: gzip",
                        "Connection: keep-alive", "Keep-Alive: timeout=5", "Transfer-Encoding: chunked",
                        "X-A: 1",           "x-a: 2",                "X-Tab: a\tb",       "X-Ws:   p  "};
    EXPECT_EQ(answer_headers(full), (Pairs{{"x-a", "1"}, {"x-a", "2"}, {"x-tab", "a\tb"}, {"x-ws", "p"}}));
    // One bad line costs only its own header, so x-k survives in each row. A folded header is
    // dropped whole, not kept with its first half.
    const std::pair<Lines, Pairs> left_out[] = {
        {{"HTTP/1.1 200 OK", "X-U: \xC3\xA9", "X-K: k"}, {{"x-k", "k"}}},
        {{"HTTP/1.1 200 OK", "X-R: a\rb", "X-K: k"}, {{"x-k", "k"}}},
        {{"HTTP/1.1 200 OK", "X-A: one", " two", "X-K: k"}, {{"x-k", "k"}}},
        {{"HTTP/1.1 200 OK", "Bad Name: 1", "X(y): 2", "X-K: k"}, {{"x-k", "k"}}},
    };
    for (const auto& [lines, pairs] : left_out) EXPECT_EQ(answer_headers(lines), pairs) << lines[1];
    // A line without a colon or with a NUL refuses the entire head, unlike the cases above. The
    // length 8 keeps the NUL and the b after it in the string.
    EXPECT_FALSE(answer_headers({"HTTP/1.1 200 OK", "no colon here"}));
    EXPECT_FALSE(answer_headers({"HTTP/1.1 200 OK", std::string("X-N: a\0b", 8)}));
    for (std::string_view name : {"set-cookie", "connection", "keep-alive", "content-length", "content-encoding",
                                  "transfer-encoding"})
        EXPECT_FALSE(returned_header(name));
    EXPECT_TRUE(returned_header("location"));
}

}  // namespace
}  // namespace quenmarrow::cloud::sync_bridge
