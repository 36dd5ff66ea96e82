// Catalog reads on the wire: the status mapping, headers, timeout, trust and
// body cap of the production client against the fake, and the decoding of the
// three bodies through get_json.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cloud/catalog/get_json.h"
#include "support/fake_cloud.h"
#include "support/trusted_ca.h"

namespace quenmarrow::cloud::catalog {
namespace {

using namespace std::chrono;
using testing::FakeCloud;
using testing::RawTlsServer;
using testing::RouteKnobs;
using testing::TestCa;

// Stands in for the cloud with fixed bytes, or a read that throws.
class FixedHttp final : public CatalogHttp {
public:
    // With throws set, the body is never returned, so its text does not matter.
    explicit FixedHttp(std::string body, bool throws = false) : body_(std::move(body)), throws_(throws) {}
    // The URL and token are ignored, so decoding tests can pass made-up ones without any network
    // access. Each answered read also checks that get_json asks for a timeout of exactly ten
    // seconds; a throwing read leaves before that check.
    CatalogResult<std::string> get_bearer(std::string_view, std::string_view,
                                          milliseconds timeout) const override {
        if (throws_) throw std::runtime_error("broken");
        EXPECT_EQ(timeout, seconds(10));
        return body_;
    }

private:
    std::string body_;
    bool throws_;
};

// Shortens the case tables. An absent status or body stays unset in the knobs, which differs from
// setting a zero or an empty string.
RouteKnobs knobs(std::optional<int> status, std::optional<std::string> body = std::nullopt,
                 bool truncated = false) {
    RouteKnobs out;
    out.status = status;
    out.body = std::move(body);
    out.truncated = truncated;
    return out;
}

class CatalogHttpTest : public ::testing::Test {
protected:
    // Makes a new client for each request, so nothing held by one client object carries over
    // between cases.
    CatalogResult<std::string> get(const std::string& url, const std::string& token,
                                   milliseconds timeout = seconds(5)) {
        return HttpCatalogClient().get_bearer(url, token, timeout);
    }

    // Must stay declared before trusted, which is built from *ca: members are initialized in
    // declaration order and destroyed in reverse. The tests give the same authority to their
    // servers so that the client accepts them.
    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
    testing::TrustedCa trusted{*ca};
};

TEST_F(CatalogHttpTest, StatusesMapToBodyRefusedOrUnavailable) {
    FakeCloud fake(ca);
    std::string token = fake.issue_access_token();
    std::string url = organizations_url(fake.origin());
    // Sets no status of its own, so a failure in this case is labelled 0 in the loop below.
    RouteKnobs redirect;
    redirect.redirect = fake.origin() + "/elsewhere";
    struct Case {
        RouteKnobs knobs;
        CatalogResult<std::string> expected;
    };
    // Any of the tried 2xx codes returns the body, even an empty one; 401 and 403 mean Refused; a
    // redirect, 404 and 500 mean Unavailable. The last case shows that a cut-off body outranks the
    // status: a 401 whose body does not arrive whole is Unavailable, not Refused.
    const std::vector<Case> cases = {
        {knobs(200, "x"), "x"},
        {knobs(204), ""},
        {knobs(299, "y"), "y"},
        {knobs(401, "{}"), catalog_fail(CatalogError::Refused)},
        {knobs(403), catalog_fail(CatalogError::Refused)},
        {redirect, catalog_fail(CatalogError::Unavailable)},
        {knobs(404), catalog_fail(CatalogError::Unavailable)},
        {knobs(500, "{}"), catalog_fail(CatalogError::Unavailable)},
        {knobs(401, std::string(4000, 'x'), true), catalog_fail(CatalogError::Unavailable)},
    };
    for (const auto& each : cases) {
        fake.set_knobs("organizations", each.knobs);
        EXPECT_EQ(get(url, token), each.expected) << each.knobs.status.value_or(0);
    }
    // The redirect target was never asked for, so the client reports the redirect itself and the
    // bearer does not travel to another address.
    EXPECT_EQ(fake.count("/elsewhere"), 0u);
    // A bearer the fake never issued.
    fake.set_knobs("organizations", {});
    // With the knobs reset, the fake answers by the token itself: the unknown one is refused, and
    // the issued one gets the empty list on the same URL.
    EXPECT_EQ(get(url, "made-up"), catalog_fail(CatalogError::Refused));
    EXPECT_EQ(get(url, token), R"({"organizations":[]})");
}

TEST_F(CatalogHttpTest, SendsExactlyTheBearerAndAcceptHeadersInOrder) {
    // A raw server is used because the test needs the request head exactly as sent, with header
    // order and spelling intact.
    RawTlsServer raw(*ca, "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}");
    EXPECT_EQ(get(raw.origin() + "/v1/me/organizations", "tok-1"), "{}");
    auto heads = raw.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET /v1/me/organizations HTTP/1.1\r\n")) << heads[0];
    std::vector<std::string> lines;
    // Starts after the request line, which was checked above; the 2 skips its CR and LF.
    std::size_t start = heads[0].find("\r\n") + 2;
    while (start < heads[0].size()) {
        std::size_t end = heads[0].find("\r\n", start);
        std::string line = heads[0].substr(start, end - start);
        if (line.empty()) break;
        // The host header is left out because its value depends on the address the server got;
        // both spellings are accepted.
        if (!line.starts_with("host:") && !line.starts_with("Host:")) lines.push_back(line);
        start = end + 2;
    }
    // Comparing the whole list also fails on an additional header, such as a user agent, and on a
    // changed order.
    EXPECT_EQ(lines, (std::vector<std::string>{"authorization: Bearer tok-1", "accept: application/json"}));
}

TEST_F(CatalogHttpTest, TimeoutAndForeignCertificateAreUnavailable) {
    FakeCloud fake(ca);
    std::string token = fake.issue_access_token();
    RouteKnobs slow;
    // The answer comes after 2.5 seconds while the client may wait only one. Finishing in under
    // 2.4 seconds therefore proves that the client gave up by itself and did not wait for the late
    // answer.
    slow.delay = milliseconds(2500);
    fake.set_knobs("organizations", slow);
    auto before = steady_clock::now();
    EXPECT_EQ(get(organizations_url(fake.origin()), token, seconds(1)),
              catalog_fail(CatalogError::Unavailable));
    EXPECT_LT(steady_clock::now() - before, milliseconds(2400));

    // This server has its own authority, which the fixture does not trust. The token is one it
    // issued itself, so the certificate is the only reason left for the failure.
    FakeCloud stranger(std::make_shared<TestCa>());
    EXPECT_EQ(get(organizations_url(stranger.origin()), stranger.issue_access_token()),
              catalog_fail(CatalogError::Unavailable));
    // No request arrived, so the connection was dropped before the bearer was sent.
    EXPECT_EQ(stranger.catalog_requests(), 0u);
}

TEST_F(CatalogHttpTest, BodiesAreCappedAt64MiBDeclaredOrNot) {
    // The two bodies lie on either side of the limit: the first has exactly the largest accepted
    // size, the second one byte more.
    const std::string exact(kMaxCatalogBodyBytes, 'a');
    const std::string over(kMaxCatalogBodyBytes + 1, 'a');
    auto declared = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Without a content length, the body ends when the connection closes. The client cannot reject
    // it from the headers and has to count the bytes as they arrive.
    auto undeclared = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body;
    };
    {
        RawTlsServer raw(*ca, declared(exact));
        // Large bodies get 30 seconds in place of the default five, so that a slow transfer is not
        // mistaken for the size limit, since both give Unavailable.
        auto body = get(raw.origin() + "/x", "t", seconds(30));
        ASSERT_TRUE(body.has_value());
        // Only the size is compared, so a failure does not print the whole body.
        EXPECT_EQ(body->size(), kMaxCatalogBodyBytes);
    }
    for (const auto& answer : {declared(over), undeclared(over)}) {
        RawTlsServer raw(*ca, answer);
        EXPECT_EQ(get(raw.origin() + "/x", "t", seconds(30)), catalog_fail(CatalogError::Unavailable));
    }
}

// Runs the text through the same get_json path as a real read, with FixedHttp in place of the
// network.
template <class Body>
CatalogResult<Body> decode(const std::string& text) {
    CatalogHttpHandle http = std::make_shared<FixedHttp>(text);
    return get_json<Body>(http, "https://api.test/x", "t");
}

// Also checks the kind of failure: a body that cannot be decoded must be Unavailable and never
// Refused, which would blame the session.
template <class Body>
bool readable(const std::string& text) {
    auto body = decode<Body>(text);
    EXPECT_TRUE(body || body.error() == CatalogError::Unavailable);
    return body.has_value();
}

TEST(CatalogJson, EmptyNullAndCutOffBodiesFailEveryBodyType) {
    // Each text is tried against all three types. "null" is valid JSON but no body, and the
    // cut-off lists begin with complete elements, so a reader that kept what it had parsed so far
    // would be caught.
    for (const std::string text :
         {"", "null", R"({"organizations":[{"id":"a","role":"member"},)",
          R"({"skills":[{"id":"a","title":"t","favorite":true},)", R"({"revisions":[)"}) {
        EXPECT_FALSE(readable<OrganizationListBody>(text)) << text;
        EXPECT_FALSE(readable<SkillListBody>(text)) << text;
        EXPECT_FALSE(readable<RevisionListBody>(text)) << text;
    }
}

TEST(CatalogJson, OrganizationBodies) {
    // Only id and role are required; the two optional fields stay absent and the flag becomes
    // false.
    auto minimal = decode<OrganizationListBody>(R"({"organizations":[{"id":"o1","role":"member"}]})");
    ASSERT_TRUE(minimal.has_value());
    ASSERT_EQ(minimal->organizations.size(), 1u);
    EXPECT_EQ(minimal->organizations[0],
              (OrganizationBody{"o1", std::nullopt, std::nullopt, models::OrganizationRole::Member, false}));
    // Leaving a key out is not the same as sending null: personal may be missing but not null.
    // Roles must match exactly, so "Owner" fails, a known key may not repeat even with the same
    // value, and an array in place of an object is rejected at both levels.
    for (const std::string text : {R"({"organizations":[{"id":"o1","role":"member","personal":null}]})",
                                   R"({"organizations":[{"id":"o1","role":"guest"}]})",
                                   R"({"organizations":[{"id":"o1","role":"Owner"}]})",
                                   R"({"organizations":[["o1",null,null,"member",false]]})",
                                   R"({"organizations":[{"id":"o1","role":"member","name":1}]})",
                                   R"({"organizations":[{"id":"o1","role":"owner","role":"owner"}]})",
                                   R"({"organizations":null})", R"([[]])"})
        EXPECT_FALSE(readable<OrganizationListBody>(text)) << text;
}

// The element under test goes in third, after two valid ones, so a failure shows that one bad
// skill makes the whole list unreadable and is not just skipped.
std::string skill_list(const std::string& third) {
    return R"({"skills":[{"id":"a","title":"A","favorite":false},{"id":"b","title":"B","favorite":true},)" +
           third + "]}";
}

TEST(CatalogJson, SkillBodies) {
    auto minimal = decode<SkillListBody>(skill_list(R"({"id":"c","title":"C","favorite":true})"));
    ASSERT_TRUE(minimal.has_value());
    ASSERT_EQ(minimal->skills.size(), 3u);
    CloudSkill expected;
    expected.id = "c";
    expected.title = "C";
    expected.favorite = true;
    EXPECT_EQ(minimal->skills[2], expected);

    // A revision may lack its id but not its contentHash; the list below holds the opposite case,
    // with an id and no hash, which fails.
    const std::string revision_without_id =
        R"({"id":"c","title":"C","favorite":true,"currentRevision":{"contentHash":"h","version":3}})";
    auto without_id = decode<SkillListBody>(skill_list(revision_without_id));
    ASSERT_TRUE(without_id.has_value());
    EXPECT_EQ(without_id->skills[2].current_revision, (CloudRevision{std::nullopt, 3, "h"}));

    // Numbers must be written as plain integers: 1e3 fails although it equals 1000, and so do 1.5
    // and the string "2". The sortOrder 9223372036854775808 is one above the largest signed 64-bit
    // value. Tags and sources may be left out but not null, and a nested publisher needs its name
    // as well as its id.
    for (
        const std::string third : {
            R"({"id":"c","title":"C"})",
            R"({"id":"c","title":"C","favorite":true,"tags":null})",
            R"({"id":"c","title":"C","favorite":true,"sources":null})",
            R"({"id":"c","title":"C","favorite":true,"metadataVersion":1.5})",
            R"({"id":"c","title":"C","favorite":true,"metadataVersion":1e3})",
            R"({"id":"c","title":"C","favorite":true,"metadataVersion":"2"})",
            R"({"id":"c","title":"C","favorite":true,"pack":{"id":"p","name":"P","publisherId":"q","sortOrder":9223372036854775808}})",
            R"({"id":"c","title":"C","favorite":true,"currentRevision":{"id":"r"}})",
            R"({"id":"c","title":"C","favorite":true,"favorite":true})",
            R"({"id":"c","title":"C","favorite":true,"publisher":{"id":"p"}})",
            R"({"id":"c","title":"C","favorite":true,"sources":[{"agent":null}]})",
            R"({"id":"c","title":"C","favorite":"yes"})",
        })
        EXPECT_FALSE(readable<SkillListBody>(skill_list(third))) << third;
}

TEST(CatalogJson, UnknownKeysAreSkippedAtEveryLevelEvenRepeated) {
    // Unknown keys may repeat, even with different types as "extra" does here, while a repeated
    // known key fails. The values next to them must still arrive intact, including the negative
    // sortOrder.
    auto skills = decode<SkillListBody>(
        R"({"x":1,"x":[2],"skills":[{"id":"c","title":"C","favorite":false,"extra":{"deep":[1,2]},"extra":null,)"
        R"("publisher":{"id":"p","name":"P","u":1},"pack":{"id":"k","name":"K","publisherId":"p","sortOrder":-2,"u":1},)"
        R"("sources":[{"agent":"codex","u":1,"u":2}],"currentRevision":{"contentHash":"h","u":true},"tags":["t"],)"
        R"("metadataVersion":7}]})");
    ASSERT_TRUE(skills.has_value());
    const CloudSkill& skill = skills->skills.at(0);
    EXPECT_EQ(skill.publisher, (CloudPublisher{"p", "P"}));
    EXPECT_EQ(skill.pack, (CloudPack{"k", "K", "p", -2}));
    EXPECT_EQ(skill.sources, (std::vector<CloudSource>{{"codex"}}));
    EXPECT_EQ(skill.tags, (std::vector<std::string>{"t"}));
    EXPECT_EQ(skill.metadata_version, 7);

    auto organizations = decode<OrganizationListBody>(
        R"({"organizations":[{"id":"o","role":"admin","z":1,"z":2,"personal":true}],"z":0})");
    ASSERT_TRUE(organizations.has_value());
    EXPECT_TRUE(organizations->organizations.at(0).personal);

    // The version is missing and stays absent, while the same revision without contentHash is
    // rejected below.
    auto revisions = decode<RevisionListBody>(
        R"({"revisions":[{"id":"r","skillId":"s","organizationId":"o","contentHash":"h","q":1,"q":1}]})");
    ASSERT_TRUE(revisions.has_value());
    EXPECT_EQ(revisions->revisions.at(0), (RevisionBody{"r", "s", "o", std::nullopt, "h"}));
    EXPECT_FALSE(
        readable<RevisionListBody>(R"({"revisions":[{"id":"r","skillId":"s","organizationId":"o"}]})"));
}

TEST(CatalogJson, AReadThatThrowsIsUnavailable) {
    CatalogHttpHandle http = std::make_shared<FixedHttp>("", true);
    // The exception must not leave get_json; the caller sees the same error as for a failed
    // request.
    EXPECT_EQ(get_json<SkillListBody>(http, "https://api.test/x", "t").error(), CatalogError::Unavailable);
}

// Identifiers go into the path as they are: "o:1~x" keeps its colon and "my skill" its space.
// Nothing here encodes a slash or a space, so an identifier containing one changes the URL.
TEST(CatalogJson, UrlsInsertIdentifiersUnescapedAndErrorsHaveFixedTexts) {
    EXPECT_EQ(organizations_url("https://a"), "https://a/v1/me/organizations");
    EXPECT_EQ(skills_url("https://a", "o:1~x"), "https://a/v1/organizations/o:1~x/skills");
    EXPECT_EQ(revisions_url("https://a", "o", "my skill"),
              "https://a/v1/organizations/o/skills/my skill/revisions");
    EXPECT_EQ(display_text(CatalogError::Refused), "the cloud library rejected the signed-in session");
    EXPECT_EQ(display_text(CatalogError::Unavailable), "the cloud library could not be loaded");
}

}  // namespace
}  // namespace quenmarrow::cloud::catalog
