// The fake cloud's write routes, driven by a plain HTTPS client: the model's
// rules (new skills, expected revisions, metadata versions, favourites), the
// answers a replayed or concurrent idempotency key gets, every knob, and what
// the catalog and bundle routes then serve. Its hash of an upload must equal
// the product writer's manifest hash, computed by another reader.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "cloud/upload/bundle_writer.h"
#include "support/bundle_writer.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace quenmarrow::testing {
namespace {

using Json = nlohmann::json;

const std::string kOrg = "org-team";

// Compares against the 8-4-4-4-12 shape: hyphens exactly where the shape has them, hex digits of
// either case elsewhere. The length check comes first so that both strings can be indexed
// together; "org-team" fails there, 8 characters against 36. The version and variant digits are
// not looked at.
bool is_uuid(const std::string& text) {
    static const std::string shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '-' ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// `replied` separates a request that got no HTTP response from one that got any status at all.
// Without a reply the other fields keep their defaults, so a status of 0 means the same thing.
struct Answer {
    bool replied = false;
    int status = 0;
    std::string body;
    std::string location;
};

class FakeWrites : public ::testing::Test {
protected:
    // Each test starts with an open organization, a two-file folder and that folder packed by the
    // product's own packer. The packer's hash is the value the fake has to reach by itself. A
    // fatal failure here keeps the test body from running with an empty bundle.
    void SetUp() override {
        cloud.open_organization(kOrg);
        testing::make_dirs(source / "docs");
        testing::write_file(source / "SKILL.md", "---\nname: demo\n---\n");
        // Longer than one 512-byte tar block, so the content takes two blocks with 324 bytes of
        // padding. A reader that counted the padding as content would get another hash.
        testing::write_file(source / "docs/a.md", std::string(700, 'a'));
        auto packed = cloud::upload::pack_bundle(source.path());
        ASSERT_TRUE(packed.has_value());
        bundle = packed->bytes;
        hash = packed->content_hash;
    }

    // Empty arguments have a meaning: an empty key or expected revision leaves its header out, and
    // an empty bearer stands for the fixture's issued token. Each call opens its own client, so a
    // test may send from two threads at once without sharing a connection.
    Answer send(const std::string& method, const std::string& path, const std::string& key, const std::string& body,
                const std::string& expected = "", const std::string& bearer = "") {
        httplib::SSLClient client("127.0.0.1", cloud.port());
        // The fake's certificate comes from its own test CA, so verification can only succeed with
        // that CA file loaded.
        client.set_ca_cert_path(cloud.ca().ca_file().c_str());
        client.enable_server_certificate_verification(true);
        // Bounds the wait for a held reply. After ten seconds without data the call ends as an
        // Answer with `replied` false instead of hanging the test.
        client.set_read_timeout(10, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + (bearer.empty() ? token : bearer)}};
        if (!key.empty()) headers.emplace("Idempotency-Key", key);
        if (!expected.empty()) headers.emplace("x-quenmarrow-expected-revision", expected);
        const char* type = method == "POST" ? "application/x-tar" : "application/json";
        // Any method other than POST and PATCH goes out as PUT.
        auto result = method == "POST"    ? client.Post(path.c_str(), headers, body, type)
                      : method == "PATCH" ? client.Patch(path.c_str(), headers, body, type)
                                          : client.Put(path.c_str(), headers, body, type);
        if (!result) return {};
        return {true, result->status, result->body, result->get_header_value("Location")};
    }
    // Sends the same bundle every time, so two revisions made through it share a content hash and
    // differ by id and version. `expected` is "none" for a new skill, or the id of the revision it
    // should follow.
    Answer upload(const std::string& slug, const std::string& expected, const std::string& key) {
        return send("POST", FakeCloud::revisions_path(kOrg, slug), key, bundle, expected);
    }
    Answer patch(const std::string& slug, const std::string& body, const std::string& key) {
        return send("PATCH", FakeCloud::skill_path(kOrg, slug), key, body);
    }
    // Reads the skill through the catalog route rather than from the fake's memory, so it also
    // tests how the skill is rendered. A failed request or an unlisted slug gives a null Json. The
    // checks are EXPECTs because a fatal assertion cannot be used in a function that returns a
    // value.
    Json skill_json(const std::string& slug) {
        httplib::SSLClient client("127.0.0.1", cloud.port());
        client.set_ca_cert_path(cloud.ca().ca_file().c_str());
        auto result = client.Get(("/v1/organizations/" + kOrg + "/skills").c_str(),
                                 httplib::Headers{{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(result);
        if (!result) return {};
        EXPECT_EQ(result->status, 200) << result->body;
        const Json listed = Json::parse(result->body);
        for (const auto& skill : listed["skills"])
            if (skill["slug"] == slug) return skill;
        return {};
    }
    // A skill that does not exist counts as zero revisions, so callers need no separate check.
    std::size_t revisions(const std::string& slug) {
        auto skill = cloud.skill(kOrg, slug);
        return skill ? skill->revisions.size() : 0;
    }

    // Must stay above `token`: members are initialized in declaration order, and the token is
    // issued by this object.
    FakeCloud cloud;
    std::string token = cloud.issue_access_token();
    TempDir source;
    std::string bundle, hash;
};

TEST_F(FakeWrites, AFirstUploadMakesASkillTheCatalogAndBundleRouteServe) {
    auto answer = upload("demo", "none", "key-1");
    ASSERT_TRUE(answer.replied);
    ASSERT_EQ(answer.status, 201) << answer.body;
    const Json revision = Json::parse(answer.body);
    EXPECT_TRUE(is_uuid(revision["id"])) << answer.body;
    EXPECT_TRUE(is_uuid(revision["skillId"])) << answer.body;
    EXPECT_EQ(revision["organizationId"], kOrg);
    EXPECT_EQ(revision["version"], 1);
    EXPECT_EQ(revision["contentHash"], hash);

    const Json skill = skill_json("demo");
    EXPECT_EQ(skill["id"], revision["skillId"]);
    // Compares the whole object, so an extra or missing key in the catalog entry fails as well as
    // a wrong value.
    EXPECT_EQ(skill["currentRevision"], (Json{{"id", revision["id"]}, {"version", 1}, {"contentHash", hash}}));
    // An upload alone leaves the metadata version at 0; the PATCH route is what raises it.
    EXPECT_EQ(skill["metadataVersion"], 0);
    EXPECT_EQ(skill["favorite"], false);

    httplib::SSLClient client("127.0.0.1", cloud.port());
    client.set_ca_cert_path(cloud.ca().ca_file().c_str());
    // The download address is built from the revision id in the upload's answer, which ties the
    // two routes together. The served bytes must equal the sent ones, not merely hash alike.
    auto served = client.Get(FakeCloud::bundle_path(revision["id"]).c_str(),
                             httplib::Headers{{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, bundle);
    EXPECT_EQ(served->get_header_value("x-quenmarrow-content-hash"), hash);
    EXPECT_EQ(cloud.uploaded_bundle(revision["id"]), bundle);

    // Names the current revision as the expected one, so it is accepted as version 2 of the same
    // skill even though its bytes are unchanged.
    auto next = upload("demo", revision["id"], "key-2");
    ASSERT_EQ(next.status, 201);
    EXPECT_EQ(Json::parse(next.body)["version"], 2);
    EXPECT_EQ(Json::parse(next.body)["skillId"], revision["skillId"]);
}

TEST_F(FakeWrites, ConflictKinds) {
    // The revision id is kept for the "no such skill any more" row, which needs a real id that
    // belongs to a different slug.
    const std::string first = Json::parse(upload("taken", "none", "seed").body)["id"];
    cloud.put_skill(kOrg, {.slug = "gone", .title = "Gone", .deleted = true});
    // Raises the metadata version of "taken" from 0 to 1, so that the row expecting version 0 is
    // out of date.
    ASSERT_EQ(patch("taken", R"({"title":"T"})", "seed-patch").status, 200);
    // The request sits in a function so that it is sent inside the loop, under its own trace, and
    // after all the setup above.
    struct Row {
        std::string name;
        std::function<Answer()> send;
        std::string error;
    };
    // The expected revision decides how a missing slug is read. With "none" it would be a new
    // skill, but with a revision id the caller believes the skill exists, so the answer is
    // skill_deleted. The keys all differ, so no row can receive another row's stored answer.
    const std::vector<Row> rows = {
        {"slug taken", [&] { return upload("taken", "none", "k1"); }, "slug_taken"},
        {"another revision expected", [&] { return upload("taken", "0f8fad5b-d9cb-469f-a165-70867728950e", "k2"); },
         "revision_conflict"},
        {"deleted skill", [&] { return upload("gone", "none", "k3"); }, "skill_deleted"},
        {"no such skill any more", [&] { return upload("missing", first, "k4"); }, "skill_deleted"},
        {"another metadata version", [&] { return patch("taken", R"({"expectedMetadataVersion":0})", "k5"); },
         "metadata_conflict"},
        {"metadata of a deleted skill", [&] { return patch("gone", R"({"title":"x"})", "k6"); }, "skill_deleted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto answer = row.send();
        ASSERT_TRUE(answer.replied);
        EXPECT_EQ(answer.status, 409);
        EXPECT_EQ(answer.body, Json({{"error", row.error}}).dump());
    }
    // The refused writes left no trace: one revision from the seed upload, and metadata version 1
    // from the seed patch.
    EXPECT_EQ(revisions("taken"), 1u);
    EXPECT_EQ(cloud.skill(kOrg, "taken")->metadata_version, 1);
}

TEST_F(FakeWrites, MetadataAndFavouritesAreAppliedAndRendered) {
    ASSERT_EQ(upload("demo", "none", "up").status, 201);
    auto first = patch("demo",
                       R"({"category":"Writing","description":"Writes.","notes":null,"packName":"Tools",)"
                       R"("publisherName":"Acme","tags":["a","b"],"title":"My Skill"})",
                       "m1");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"metadataVersion":1})");
    // Leaves out most of the fields sent before. The description, category and tags checked below
    // must survive, so an absent key means "keep", while the title is replaced.
    auto second = patch("demo", R"({"artwork":"sun","expectedMetadataVersion":1,"title":"Renamed"})", "m2");
    EXPECT_EQ(second.body, R"({"metadataVersion":2})");
    auto favourite = send("PUT", FakeCloud::favorite_path(kOrg, "demo"), "f1", R"({"favorite":true})");
    EXPECT_EQ(favourite.status, 200);

    const Json skill = skill_json("demo");
    EXPECT_EQ(skill["title"], "Renamed");
    EXPECT_EQ(skill["description"], "Writes.");
    EXPECT_EQ(skill["category"], "Writing");
    EXPECT_EQ(skill["tags"], Json::array({"a", "b"}));
    EXPECT_EQ(skill["artwork"], "sun");
    // The first patch sent notes as null, and the catalog leaves the key out rather than rendering
    // a null.
    EXPECT_FALSE(skill.contains("notes"));
    // Two patches make version 2. The favourite was set after them and does not count as a
    // metadata change.
    EXPECT_EQ(skill["metadataVersion"], 2);
    EXPECT_EQ(skill["favorite"], true);
    EXPECT_EQ(skill["publisher"]["name"], "Acme");
    EXPECT_TRUE(is_uuid(skill["publisher"]["id"]));
    EXPECT_EQ(skill["pack"]["name"], "Tools");
    // The pack points at the publisher made from the same patch, so both names must lead to one
    // publisher id.
    EXPECT_EQ(skill["pack"]["publisherId"], skill["publisher"]["id"]);
    EXPECT_EQ(skill["pack"]["sortOrder"], 0);

    EXPECT_EQ(send("PUT", FakeCloud::favorite_path(kOrg, "nobody"), "f2", R"({"favorite":true})").status, 404);
}

TEST_F(FakeWrites, AKeySeenBeforeGetsItsStoredAnswerAndAHeldOneIsInProgress) {
    auto first = upload("demo", "none", "same");
    // "demo" exists by now, so handling this afresh would give a 409 slug_taken. Getting the first
    // answer back shows that the key is looked up before the rules are applied.
    auto again = upload("demo", "none", "same");
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(revisions("demo"), 1u);
    auto conflict = upload("demo", "none", "other");
    auto conflict_again = upload("demo", "none", "other");
    EXPECT_EQ(conflict_again.status, 409);
    EXPECT_EQ(conflict_again.body, conflict.body);

    // Holds one metadata request, so the first patch to arrive is kept waiting and later ones are
    // not.
    cloud.set_write_knobs("metadata", {.hold = 1});
    // Needs its own thread, because the call blocks until the fake lets the request go.
    auto held = std::async(std::launch::async, [&] { return patch("demo", R"({"title":"x"})", "patch-key"); });
    // The second patch may be sent only once the first is known to be held. Otherwise either of
    // them could be the held one, and the call below could block.
    ASSERT_TRUE(cloud.wait_for_held_writes(1));
    auto busy = patch("demo", R"({"title":"x"})", "patch-key");
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, R"({"error":"idempotency_in_progress"})");
    // Only the one request is held; another key goes through.
    EXPECT_EQ(patch("demo", R"({"title":"y"})", "patch-other").status, 200);
    // Has to come before `held.get()`, which would otherwise wait until the client's read timeout.
    cloud.release_writes();
    EXPECT_EQ(held.get().status, 200);
    // One step for the held patch and one for "patch-other"; the request answered as in progress
    // added none.
    EXPECT_EQ(cloud.skill(kOrg, "demo")->metadata_version, 2);
}

TEST_F(FakeWrites, ForcedAnswersChangeNothing) {
    for (int status : {401, 403, 404, 408, 413, 429, 500, 503, 201, 302}) {
        SCOPED_TRACE(status);
        // The forced status is used for one request and then spent, so each round sets it again.
        // The list includes 201: even a forced success must not create the skill.
        cloud.set_write_knobs("upload", {.status = status, .times = 1});
        auto answer = upload("demo", "none", "forced-" + std::to_string(status));
        ASSERT_TRUE(answer.replied);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.body, R"({"error":"forced"})");
        if (status == 302) {
            EXPECT_EQ(answer.location, cloud.origin() + "/v1/elsewhere");
        }
        EXPECT_FALSE(cloud.skill(kOrg, "demo").has_value());
    }
    EXPECT_EQ(cloud.count("/v1/elsewhere"), 0u);
    // `times` spent: the same key is now applied.
    EXPECT_EQ(upload("demo", "none", "forced-500").status, 201);

    // One byte more than 1 MiB. This plain client has to receive all of it, which shows that the
    // fake itself does not shorten a large reply.
    const std::string big(1'048'577, 'x');
    cloud.set_write_knobs("metadata", {.status = 200, .body = big});
    EXPECT_EQ(patch("demo", "{}", "big").body.size(), big.size());
    EXPECT_EQ(cloud.skill(kOrg, "demo")->metadata_version, 0);
}

TEST_F(FakeWrites, ALostReplyIsAppliedAndReplayed) {
    cloud.set_write_knobs("upload", {.lost = true, .times = 1});
    EXPECT_FALSE(upload("demo", "none", "lost").replied);
    ASSERT_EQ(revisions("demo"), 1u);
    auto replay = upload("demo", "none", "lost");
    ASSERT_EQ(replay.status, 201);
    // The caller never saw the first answer, yet the replay names the revision that request
    // created, so a retry with the same key finds its result without uploading twice.
    EXPECT_EQ(Json::parse(replay.body)["id"], cloud.skill(kOrg, "demo")->revisions.back().id);
    EXPECT_EQ(revisions("demo"), 1u);

    // Here the connection breaks during the reply. The client reports no reply, as with a lost
    // one, although the favourite has been stored.
    cloud.set_write_knobs("favorite", {.broken_off = true});
    EXPECT_FALSE(send("PUT", FakeCloud::favorite_path(kOrg, "demo"), "half", R"({"favorite":true})").replied);
    EXPECT_TRUE(cloud.skill(kOrg, "demo")->favorite);
}

TEST_F(FakeWrites, RequestsWithoutAnIssuedBearerOrAKeyAreRefused) {
    auto stranger = send("POST", FakeCloud::revisions_path(kOrg, "demo"), "k", bundle, "none", "access-999.e30.sig");
    EXPECT_EQ(stranger.status, 401);
    auto keyless = upload("demo", "none", "");
    EXPECT_EQ(keyless.status, 400);
    // Carries a valid token and key, so the 400 comes from the body, which cannot be read as a
    // bundle.
    auto unreadable = send("POST", FakeCloud::revisions_path(kOrg, "demo"), "junk", std::string(700, 'j'), "none");
    EXPECT_EQ(unreadable.status, 400);
    EXPECT_FALSE(cloud.skill(kOrg, "demo").has_value());
    // Refused requests are recorded too, so a test that counts writes has to include them.
    EXPECT_EQ(cloud.writes().size(), 3u);
}

TEST_F(FakeWrites, TheTreeHashOfTheTestWritersBundleMatchesThePackedFolder) {
    auto files = bundle::files_of(source.path());
    // Packs the same folder with the test writer instead of the product's. Only the hashes are
    // compared, so the two archives need not be equal byte for byte.
    EXPECT_EQ(libarchive_tree_hash(bundle::pack(files)), hash);
    EXPECT_FALSE(libarchive_tree_hash("not a bundle").has_value());
}

}  // namespace
}  // namespace quenmarrow::testing
