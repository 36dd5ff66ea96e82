/*
 * Checks how update reviews are read from stored JSON text, how their details are written back,
 * and when a presented review token is accepted. The reading tests start from one complete text
 * and remove or replace single keys, which separates required fields from those that have
 * defaults. The writing test feeds its output to the reader, so the two sides must agree on keys
 * and nulls. The token test works on review items built in memory and needs no database.
 */
#include "reviews/update_review_record.h"

#include <gtest/gtest.h>

#include <string>

namespace quenmarrow::reviews {
namespace {

const std::string kHash(64, 'a');

// A text with every key the tests touch, including some the reader ignores. The raw string is
// interrupted twice to insert kHash, so the candidate and installed hashes are equal.
json::Value complete() {
    return json::Value::parse(R"({
      "candidate": {"contentHash": ")" +
                              kHash + R"(", "revisionId": "rev-2", "version": 2},
      "chosenRevision": true, "cloudSkillId": "cs-1",
      "declaredName": {"candidate": "new", "installed": "old"},
      "destinations": [{"agentId": "claude", "hash": null, "localEdits": true, "path": "/a/pdf",
                        "placementId": "p-1"}],
      "diff": null, "installedHash": ")" +
                              kHash + R"(", "installedRevisionId": "rev-1",
      "installedRevisionVersion": 1, "installedVersion": 1, "localHash": "local",
      "organizationId": "org", "pinnedRevisionId": null, "reason": "content", "reviewToken": "tok",
      "skillId": "skill", "slug": "pdf", "summary": "s"})");
}

// Takes its value by copy, so the caller's stays whole, and returns text because that is what the
// reader accepts. Removing a second key therefore means parsing the result again.
std::string without(json::Value value, const char* key) {
    value.erase(key);
    return value.dump();
}
std::string with(json::Value value, const char* key, json::Value member) {
    value[key] = std::move(member);
    return value.dump();
}
// The version sits inside the candidate object, out of reach of with(), which sets top-level keys.
std::string with_version(json::Value version) {
    auto value = complete();
    value["candidate"]["version"] = std::move(version);
    return value.dump();
}

TEST(UpdateReviewRecord, ReadsStoredTexts) {
    auto record = read_update_review_record(complete().dump(), "review-1").value();
    EXPECT_EQ(record.review_id, "review-1");
    EXPECT_EQ(record.reason, "content");
    EXPECT_TRUE(record.chosen_revision);
    EXPECT_EQ(record.candidate, (UpdateCandidate{"rev-2", kHash, 2}));
    EXPECT_EQ(record.review_token, "tok");
    // The expected value lists the installed name first, while the JSON has the candidate first; a
    // reader that went by position would swap them.
    EXPECT_EQ(record.declared_name_change(), (models::DeclaredNameChange{"old", "new"}));
    // The null hash of the destination and the null pinnedRevisionId both read as empty optionals,
    // not as empty strings.
    EXPECT_EQ(
        record.state,
        (models::LocalUpdateState{
            kHash, "local", {{"p-1", "claude", "/a/pdf", std::nullopt, true}}, std::nullopt, "rev-1", 1}));

    // Each error is a fragment the message must contain. The slug may be left out but not be null,
    // whereas the candidate's version may be null. 2^63 is 9223372036854775808, one more than a
    // signed 64-bit integer holds. The text with skillId twice also lacks the other required
    // fields, so the duplicate has to be reported before them. It is written by hand because
    // with() replaces a key and cannot repeat it.
    struct Case {
        const char* label;
        std::string text;
        std::string error;  // empty: reads
    } cases[] = {
        {"no reason", without(complete(), "reason"), ""},
        {"no slug", without(complete(), "slug"), ""},
        {"no token", without(complete(), "reviewToken"), ""},
        {"no candidate", without(complete(), "candidate"), "missing field `candidate`"},
        {"no skill, no organization",
         without(json::Value::parse(without(complete(), "skillId")), "organizationId"),
         "missing field `skillId`"},
        {"no local hash", without(complete(), "localHash"), "missing field `localHash`"},
        {"chosenRevision 1", with(complete(), "chosenRevision", 1), "invalid type"},
        {"slug null", with(complete(), "slug", nullptr), "invalid type"},
        {"version 3.5", with_version(3.5), "invalid type"},
        {"version 2^63", with_version(9223372036854775808ull), "invalid"},
        {"version null", with_version(nullptr), ""},
        {"skillId twice", R"({"skillId": "a", "skillId": "b"})", "duplicate field `skillId`"},
    };
    for (const auto& c : cases) {
        auto read = read_update_review_record(c.text, "r");
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.label << ": " << read.error().message();
        } else {
            ASSERT_FALSE(read) << c.label;
            EXPECT_NE(read.error().message().find(c.error), std::string::npos)
                << c.label << ": " << read.error().message();
        }
    }
    // With all three optional texts missing at once, each still falls back to an empty string.
    auto bare =
        read_update_review_record(
            without(json::Value::parse(without(json::Value::parse(without(complete(), "reason")), "slug")),
                    "reviewToken"),
            "r")
            .value();
    EXPECT_EQ(bare.reason, "");
    EXPECT_EQ(bare.slug, "");
    EXPECT_EQ(bare.review_token, "");
    // A version left out and a version of null must read alike, as no version.
    auto versionless = complete();
    versionless["candidate"].erase("version");
    EXPECT_EQ(read_update_review_record(versionless.dump(), "r")->candidate.version, std::nullopt);
    EXPECT_EQ(read_update_review_record(with_version(nullptr), "r")->candidate.version, std::nullopt);

    // A declaredName of the wrong type does not make the record unreadable; it just yields no name
    // change. A null one leaves the field itself empty.
    EXPECT_EQ(read_update_review_record(with(complete(), "declaredName", 7), "r")->declared_name_change(),
              std::nullopt);
    EXPECT_EQ(read_update_review_record(with(complete(), "declaredName", nullptr), "r")->declared_name,
              std::nullopt);
    // Keys the record does not know are ignored whatever they hold.
    auto odd = complete();
    // These three keys hold a string, null and a number in complete(). Other types are put in
    // their place to show that the reader does not check them.
    odd["summary"] = json::Value::array();
    odd["diff"] = 5;
    odd["installedVersion"] = "x";
    EXPECT_TRUE(read_update_review_record(odd.dump(), "r"));
}

// The keys must come out sorted by their bytes: "candidate", "chosenRevision" and "cloudSkillId"
// differ first in their second letter, a before h before l. The exact fragments also fix that the
// text has no spaces and that a missing version is written as null, not dropped.
TEST(UpdateReviewRecord, WritesDetailsInByteOrder) {
    UpdateReviewDetails details;
    details.candidate = {"rev-2", kHash, std::nullopt};
    details.destinations = {{"p-1", "claude", "/a/pdf", kHash, false}};
    const auto text = update_review_details(details).dump();
    EXPECT_LT(text.find("\"candidate\""), text.find("\"chosenRevision\""));
    EXPECT_LT(text.find("\"chosenRevision\""), text.find("\"cloudSkillId\""));
    EXPECT_NE(
        text.find(R"("candidate":{"contentHash":")" + kHash + R"(","revisionId":"rev-2","version":null})"),
        std::string::npos);
    EXPECT_NE(text.find(R"([{"agentId":"claude","hash":")" + kHash +
                        R"(","localEdits":false,"path":"/a/pdf","placementId":"p-1"}])"),
              std::string::npos);
    EXPECT_EQ(text.find("reviewToken"), std::string::npos);
    // As many keys as complete() has without its reviewToken: 18 less one.
    EXPECT_EQ(update_review_details(details).size(), 17u);
    // What the writer stores, the record reads back.
    EXPECT_EQ(read_update_review_record(text, "r")->candidate, details.candidate);
}

TEST(ReviewTokens, MatchOnlyOpenReviewsByExactBytes) {
    // Builds a review whose details lack the reviewToken key altogether when no token is given. It
    // is wrapped in an optional because the function under test also accepts the absence of a
    // review.
    auto review = [](std::optional<std::string> token, std::string status = "open") {
        models::ReviewItem item;
        item.id = "r";
        item.kind = "update_review";
        item.status = std::move(status);
        if (token) item.details["reviewToken"] = *token;
        return std::optional(item);
    };
    const std::string token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    struct Case {
        const char* label;
        std::optional<models::ReviewItem> review;
        std::optional<std::string> presented;
        bool matches;
    } cases[] = {
        {"equal", review(token), token, true},
        {"other case", review(token), "0F1E2D3C4B5A69788796A5B4C3D2E1F0", false},
        {"trailing space", review(token), token + " ", false},
        {"none stored", review(std::nullopt), token, false},
        {"none presented", review(token), std::nullopt, false},
        {"resolved review", review(token, "resolved"), token, false},
        {"no review", std::nullopt, token, false},
    };
    // An equal token is not enough: the resolved review carries the same bytes and is refused. The
    // comparison neither folds case nor trims, and a token missing on one side does not match.
    for (const auto& c : cases) EXPECT_EQ(review_token_matches(c.review, c.presented), c.matches) << c.label;
}

}  // namespace
}  // namespace quenmarrow::reviews
