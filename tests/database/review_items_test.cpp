// Review items: refresh-or-insert with the token rules, keyed reviews, the
// listing and its conversion error, the resolve rules, the literal key-prefix
// test, and the SQL-made tokens.
#include <gtest/gtest.h>

#include "common/uuid.h"
#include "database/library_database.h"
#include "support/database_fixture.h"

namespace quenmarrow::database {
namespace {

using json::Value;
using testing::LibraryRoot;
using testing::query_rows;

// Takes the value without checking, so the text must be valid JSON. Tests that need broken details
// store them through insert instead.
Value parse(const char* text) { return json::parse_value(text).value(); }

// Accepts exactly 32 lowercase hex digits. This tells the tokens made in SQL from those of
// open_review, which are UUID texts of 36 characters with hyphens.
bool is_hex_token(const std::string& token) {
    return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Gives each test a new library with two skills, 's' and 'u', and one placement 'p' of 's'. The
// tests use either the review methods of the database or insert, which writes a row directly.
class ReviewItems : public ::testing::Test {
protected:
    // The parent rows must exist first, because review_items refers to skills and placements by
    // foreign key.
    void SetUp() override {
        auto opened = LibraryDatabase::open(root.path());
        ASSERT_TRUE(opened) << opened.error().message();
        db.emplace(std::move(opened).value());
        ASSERT_TRUE(db->connection().execute_batch(R"sql(
            INSERT INTO skills (id, title, created_at, updated_at) VALUES ('s', 'S', 't', 't'), ('u', 'U', 't', 't');
            INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at)
              VALUES ('p', 's', 'claude', 'global', '/x', 'managed_copy', 't', 't');
        )sql"));
    }
    // EXPECT does not stop the helper, so an empty listing returns a default item instead of
    // reading past the end of the vector.
    models::ReviewItem only_review() {
        auto reviews = db->list_reviews().value();
        EXPECT_EQ(reviews.size(), 1u);
        return reviews.empty() ? models::ReviewItem{} : reviews[0];
    }
    // Keeps the order of list_reviews, newest created_at first. Tests whose rows share a timestamp
    // sort the result before comparing.
    std::vector<std::string> open_ids() {
        std::vector<std::string> ids;
        auto reviews = db->list_reviews().value();
        for (const auto& review : reviews) ids.push_back(review.id);
        return ids;
    }
    // Writes the row directly, past the token and refresh rules of open_review. That allows fixed
    // ids, resolved rows and details that are not JSON. The skill is 's' and the placement stays
    // NULL.
    void insert(const char* id, const char* kind, const char* details, const char* status = "open",
                const char* created = "2025-01-01T00:00:00+00:00") {
        ASSERT_TRUE(db->connection().execute(
            "INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES (?1, ?2, 's', ?3, "
            "?4, ?5)",
            id, kind, details, status, created));
    }
    // root is declared before db, so db is destroyed first and the file is closed before its
    // folder goes.
    LibraryRoot root;
    std::optional<LibraryDatabase> db;
};

TEST_F(ReviewItems, EqualDetailsKeepTheTokenAndChangedDetailsGetANewOne) {
    const std::optional<std::string> skill = "s", placement = "p";
    // The first opening with these details inserts the row and adds a UUID token to them.
    ASSERT_TRUE(db->open_review("local_changes", skill, placement, parse(R"({"path":"/x","hash":"a"})"), "T1"));
    auto first = only_review();
    auto token = review_token(first.details);
    ASSERT_TRUE(token);
    EXPECT_TRUE(common::is_uuid_text(*token));

    // Keys in another order, and a caller-supplied token: the stored token stays.
    ASSERT_TRUE(db->open_review("local_changes", skill, placement,
                                parse(R"({"reviewToken":"mine","hash":"a","path":"/x"})"), "T2"));
    auto same = only_review();
    EXPECT_EQ(same.id, first.id);
    EXPECT_EQ(review_token(same.details), token);
    // The second call at T2 changed nothing, so the row still shows the time of its first opening.
    EXPECT_EQ(same.created_at, "T1");

    // Now hash goes from "a" to "b". The row keeps its id but needs a new token, because the old
    // one was given out for other details.
    ASSERT_TRUE(db->open_review("local_changes", skill, placement, parse(R"({"path":"/x","hash":"b"})"), "T3"));
    auto changed = only_review();
    EXPECT_EQ(changed.id, first.id);
    auto fresh = review_token(changed.details);
    ASSERT_TRUE(fresh);
    // A UUID text has 32 hex digits and four hyphens, 36 characters in all.
    EXPECT_EQ(fresh->size(), 36u);
    EXPECT_NE(fresh, token);
    // Comparing the whole object shows that the token is the one member added to the caller's
    // details.
    EXPECT_EQ(changed.details, parse(("{\"path\":\"/x\",\"hash\":\"b\",\"reviewToken\":\"" + *fresh + "\"}").c_str()));
}

// A token needs both a kind that uses them and an object to hold it. The last two cases each break
// one of these conditions, and their details must come back as they were given.
TEST_F(ReviewItems, TokensOnlyForTokenKindsWithObjectDetails) {
    struct Case {
        const char* kind;
        const char* details;
        bool gets_uuid_token;
    } cases[] = {
        {"update_review", R"({"a":1})", true},
        {"external_change", R"({"a":1})", true},
        {"update_failed", R"({"reviewToken":"given"})", false},
        {"local_changes", R"([1,2])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(db->open_review(c.kind, "u", std::nullopt, parse(c.details), "T"));
        auto reviews = db->list_reviews().value();
        // Looks the review up by kind, so the check does not depend on its place in the listing.
        auto it = std::find_if(reviews.begin(), reviews.end(), [&](auto& r) { return r.kind == c.kind; });
        ASSERT_NE(it, reviews.end());
        auto token = review_token(it->details);
        if (c.gets_uuid_token) {
            ASSERT_TRUE(token);
            EXPECT_TRUE(common::is_uuid_text(*token));
        } else {
            EXPECT_EQ(it->details, parse(c.details));
        }
        // Closes the review, so the next case starts with none open.
        ASSERT_TRUE(db->resolve_review(it->id, "T"));
    }
}

// T1 and T3 share kind, skill and an absent placement, so T3 refreshes the row of T1. T2 names
// placement 'p' and gets a row of its own, which leaves two open reviews after three calls.
TEST_F(ReviewItems, IdentityIsKindSkillAndPlacementWithNullMatchingNull) {
    ASSERT_TRUE(db->open_review("local_changes", "s", std::nullopt, parse(R"({"a":1})"), "T1"));
    ASSERT_TRUE(db->open_review("local_changes", "s", "p", parse(R"({"a":1})"), "T2"));
    ASSERT_TRUE(db->open_review("local_changes", "s", std::nullopt, parse(R"({"a":2})"), "T3"));
    auto reviews = db->list_reviews().value();
    ASSERT_EQ(reviews.size(), 2u);
    EXPECT_EQ(reviews[0].placement_id, "p");  // newest first: T2 before T1
    // This is the row opened at T1, now with the details from T3. It sorts last because a refresh
    // keeps created_at.
    EXPECT_EQ(reviews[1].details["a"], 2);

    // A resolved review is not refreshed: opening again inserts a new row.
    ASSERT_TRUE(db->resolve_review(reviews[1].id, "T4"));
    // For a resolved review the call succeeds with no value. It is not an error.
    EXPECT_EQ(db->get_review(reviews[1].id).value(), std::nullopt);
    ASSERT_TRUE(db->open_review("local_changes", "s", std::nullopt, parse(R"({"a":2})"), "T5"));
    EXPECT_EQ(db->list_reviews().value().size(), 2u);
    // The table holds three rows although two are open: the resolved one, the one for 'p' and the
    // one inserted at T5.
    EXPECT_EQ(query_rows(root.database_path(), "SELECT count(*) FROM review_items"), std::vector<std::string>{"3"});
}

TEST_F(ReviewItems, KeyedReviewsRefreshInsteadOfDuplicating) {
    ASSERT_TRUE(db->open_keyed_review("rollback_conflict", "s", "leftover:/a", parse(R"({"n":1})"), "T1"));
    // The same kind and key find the row of T1 although no skill is given. The details are
    // replaced, while the skill 's' and the time T1 stay, as the checks below show.
    ASSERT_TRUE(db->open_keyed_review("rollback_conflict", std::nullopt, "leftover:/a", parse(R"({"n":2})"), "T2"));
    ASSERT_TRUE(db->open_keyed_review("rollback_conflict", "s", "leftover:/b", parse(R"({"n":3})"), "T3"));
    auto reviews = db->list_reviews().value();
    ASSERT_EQ(reviews.size(), 2u);
    // The key is stored as a member of the details beside the caller's own, and that is where the
    // next call looks for it.
    EXPECT_EQ(reviews[1].details, parse(R"({"key":"leftover:/a","n":2})"));
    EXPECT_EQ(reviews[1].skill_id, "s");
    EXPECT_EQ(reviews[1].created_at, "T1");
    EXPECT_EQ(review_token(reviews[1].details), std::nullopt);

    // Details that are not an object carry no key, so they are never found again.
    ASSERT_TRUE(db->open_keyed_review("rollback_conflict", "s", "refused:/c", parse("[1]"), "T4"));
    ASSERT_TRUE(db->open_keyed_review("rollback_conflict", "s", "refused:/c", parse("[1]"), "T5"));
    // The two keyed rows from before plus one for each of the two array openings make four.
    EXPECT_EQ(db->list_reviews().value().size(), 4u);
}

TEST_F(ReviewItems, DetailsThatDoNotParseBreakTheListing) {
    insert("bad", "update_review", "{broken");
    auto reviews = db->list_reviews();
    ASSERT_FALSE(reviews);
    // rfind with position 0 tests only the start of the message. The part after the comma comes
    // from the parser and is left open.
    EXPECT_EQ(reviews.error().message().rfind("Conversion error from type Text at index: 4, ", 0), 0u)
        << reviews.error().message();
    // Here the result itself is an error, unlike the empty success that get_review returns for a
    // resolved review.
    EXPECT_FALSE(db->get_review("bad"));
    // open_review treats them as changed details and replaces them.
    ASSERT_TRUE(db->open_review("update_review", "s", std::nullopt, parse(R"({"a":1})"), "T"));
    // only_review also checks that a single row is left, so the broken one was replaced and not
    // joined by a second.
    EXPECT_TRUE(review_token(only_review().details));
}

// Only a chosenRevision of true protects an update review. The value false and a missing member
// are both resolved, and a review of another kind is not touched.
TEST_F(ReviewItems, ResolveUpdateReviewsKeepsChosenRevisions) {
    insert("chosen", "update_review", R"({"chosenRevision":true})");
    insert("not-chosen", "update_review", R"({"chosenRevision":false})");
    insert("plain", "update_review", R"({})");
    insert("other-kind", "update_failed", R"({})");
    ASSERT_TRUE(db->resolve_update_reviews("s", "update_review", "T"));
    auto open = open_ids();
    // The four rows share the default timestamp, so their listing order is not something to rely
    // on.
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, (std::vector<std::string>{"chosen", "other-kind"}));
}

// The rows get created_at "1" to "7", which fixes the listing order. Ids are lower case and
// candidates upper case, so the test can tell whether a review was reached by its id or by its
// candidate.
TEST_F(ReviewItems, ResolveLibraryLocalChangesByCandidate) {
    insert("none", "local_changes", R"({})", "open", "1");
    insert("c", "local_changes", R"({"candidateRevisionId":"C"})", "open", "2");
    insert("d", "local_changes", R"({"candidateRevisionId":"D"})", "open", "3");
    insert("e-listed", "local_changes", R"({"candidateRevisionId":"E"})", "open", "4");
    insert("numeric", "local_changes", R"({"candidateRevisionId":5})", "open", "5");
    insert("other-kind", "external_change", R"({})", "open", "6");
    // The insert helper leaves the placement NULL, so this row is written directly. The values
    // follow the column order of the table, with placement 'p' in fourth place and resolved_at
    // NULL at the end.
    ASSERT_TRUE(db->connection().execute(
        "INSERT INTO review_items VALUES ('placed', 'local_changes', 's', 'p', '{}', 'open', '7', NULL)"));
    // Resolves 'none' and 'numeric', which hold no text candidate, 'c' for its matching candidate,
    // and 'e-listed' by its id. What stays is 'd' with another candidate, 'placed' with a
    // placement, and 'other-kind'.
    ASSERT_TRUE(db->resolve_library_local_changes("s", "C", {"e-listed"}, "T"));
    EXPECT_EQ(open_ids(), (std::vector<std::string>{"placed", "other-kind", "d"}));

    // Without a candidate, any recorded candidate keeps its review unless listed.
    ASSERT_TRUE(db->resolve_library_local_changes("s", std::nullopt, {}, "T"));
    EXPECT_EQ(db->list_reviews().value().size(), 3u);
    // The candidate "D" protected this review in the call before. Naming its id resolves it all
    // the same, which takes the count from three to two.
    ASSERT_TRUE(db->resolve_library_local_changes("s", std::nullopt, {"d"}, "T"));
    EXPECT_EQ(db->list_reviews().value().size(), 2u);
}

// In an SQL LIKE pattern, '%' and '_' are wildcards and ASCII letters match in either case. The
// cases are chosen so that such a pattern would give wrong answers: "backup:/lib/a%" would match
// the stored key, but as literal text it does not.
TEST_F(ReviewItems, KeyPrefixIsLiteralAndSeesResolvedReviews) {
    insert("a", "rollback_conflict", R"({"key":"backup:/lib/a_b/100%"})", "resolved");
    insert("b", "rollback_conflict", R"({"key":"changed:/x"})");
    insert("c", "metadata_conflict", R"({"key":"kept:/y"})");
    insert("d", "number_key", R"({"key":12345})");
    insert("e", "number_key", R"({"key":["12"]})");
    struct Case {
        const char* kind;
        const char* prefix;
        bool expected;
    } cases[] = {
        {"rollback_conflict", "backup:", true},
        {"rollback_conflict", "backup:/lib/a_b/100%", true},
        {"rollback_conflict", "backup:/lib/a%", false},
        {"rollback_conflict", "backup:/lib/a_c", false},
        {"rollback_conflict", "backup:/lib/_", false},
        {"rollback_conflict", "BACKUP:", false},
        {"rollback_conflict", "kept:", false},
        {"metadata_conflict", "kept:", true},
        {"rollback_conflict", "changed:/x/longer", false},
        {"number_key", "12", false},  // only a text member is a key
        {"number_key", "[", false},
    };
    // The stored key "backup:/lib/a_b/100%" belongs to a resolved review and must still be found,
    // also when the prefix is the whole key. A prefix longer than the key does not match.
    for (const auto& c : cases)
        EXPECT_EQ(db->has_review_key_prefix(c.kind, c.prefix).value(), c.expected) << c.kind << " " << c.prefix;
}

TEST_F(ReviewItems, MetadataConflictOpenSeesOnlyOpenReviews) {
    insert("m", "metadata_conflict", "{}", "resolved");
    // One resolved review exists at this point and does not count. After the second insert the
    // answer is true for 's', while 'u' still has none.
    EXPECT_FALSE(db->metadata_conflict_open("s", "metadata_conflict").value());
    insert("n", "metadata_conflict", "{}");
    EXPECT_TRUE(db->metadata_conflict_open("s", "metadata_conflict").value());
    EXPECT_FALSE(db->metadata_conflict_open("u", "metadata_conflict").value());
}

TEST_F(ReviewItems, EnsureAndRotateMakeHexTokens) {
    insert("plain", "rollback_conflict", R"({"a":1})");
    insert("resolved", "local_changes", R"({})", "resolved");

    // True means that a token was added. The second call below returns false and leaves the token
    // as it is, so the call can be repeated.
    EXPECT_TRUE(db->ensure_review_token("plain").value());
    auto token = review_token(db->get_review("plain").value()->details);
    ASSERT_TRUE(token);
    EXPECT_TRUE(is_hex_token(*token));
    EXPECT_FALSE(db->ensure_review_token("plain").value());
    EXPECT_EQ(review_token(db->get_review("plain").value()->details), token);
    // A resolved review gets no token, although its details are an object without one.
    EXPECT_FALSE(db->ensure_review_token("resolved").value());
    // An empty token never matches a presented one, so it counts as none.
    insert("empty", "update_review", R"({"reviewToken":""})");
    EXPECT_TRUE(db->ensure_review_token("empty").value());
    // The value_or turns a missing token into an empty text, which fails the hex test without
    // reading an empty optional.
    EXPECT_TRUE(is_hex_token(review_token(db->get_review("empty").value()->details).value_or("")));

    // Rotation replaces a token that is already there, where ensure_review_token would keep it.
    ASSERT_TRUE(db->rotate_review_token("plain"));
    auto rotated = review_token(db->get_review("plain").value()->details);
    ASSERT_TRUE(rotated);
    EXPECT_TRUE(is_hex_token(*rotated));
    EXPECT_NE(rotated, token);
    // An id without a row is a success that changes nothing.
    ASSERT_TRUE(db->rotate_review_token("missing"));

    // Details that are not JSON are skipped by both.
    insert("broken", "local_changes", "nope");
    EXPECT_FALSE(db->ensure_review_token("broken").value());
    ASSERT_TRUE(db->rotate_review_token("broken"));
    EXPECT_EQ(query_rows(root.database_path(), "SELECT details_json FROM review_items WHERE id = 'broken'"),
              std::vector<std::string>{"nope"});
}

// A member of the wrong type, a missing member and details that are not an object all give no
// token. None of them is an error, so callers need not check the shape of the details first.
TEST(ReviewToken, OnlyATextMemberOfAnObjectIsAToken) {
    struct Case {
        const char* details;
        std::optional<std::string> token;
    } cases[] = {
        {R"({"reviewToken":"abc"})", "abc"},
        {R"({"reviewToken":5})", std::nullopt},
        {R"({"reviewToken":null})", std::nullopt},
        {R"({"other":"abc"})", std::nullopt},
        {R"(["reviewToken"])", std::nullopt},
        {R"("abc")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(review_token(json::parse_value(c.details).value()), c.token) << c.details;
}

}  // namespace
}  // namespace quenmarrow::database
