// The reviewed-decision binding: its token check against the open review, the
// expected cloud hash, and the operation it adds to a plan.
#include "service/forced_placement.h"

#include <gtest/gtest.h>

#include "reviews/review_fixture.h"

namespace quenmarrow::service {
namespace {

// Builds the two sides that must agree: a decision in memory and the stored review it refers to.
// Both use review-1, and a review that is open with token-1 matches the decision, so each test can
// change one thing and see the check fail.
class ForcedPlacementTest : public reviews::ReviewFixture {
protected:
    // Each hash repeats its own letter so that mixed-up fields show. The expected local hash is
    // that of the copy at placement-1, 'c', and not the state's local hash, 'b'.
    ForcedPlacement decision() const {
        ForcedPlacement forced;
        forced.state.installed_hash = std::string(64, 'a');
        forced.state.local_hash = std::string(64, 'b');
        forced.state.destinations.push_back({"placement-1", "claude", "/x/pdf", std::string(64, 'c'), true});
        forced.state.pinned_revision_id = "rev-pin";
        forced.review_id = "review-1";
        forced.placement_id = "placement-1";
        forced.review_token = "token-1";
        forced.expected_local_hash = std::string(64, 'c');
        return forced;
    }
    // Without a token the details are an empty object, so the key is missing and not just empty.
    // The id is fixed, so a test that adds several reviews deletes the old one first.
    void review(const std::string& status, const std::optional<std::string>& token) {
        const std::string details = token ? "{\"reviewToken\":\"" + *token + "\"}" : "{}";
        sql("INSERT INTO review_items (id, kind, details_json, status, created_at) VALUES ('review-1', "
            "'local_changes', '" +
            details + "', '" + status + "', 't');");
    }
};

// Without a revision candidate both the revision id and the version stay unset, while the hash is
// still filled in. The declared name and the pin outcome are left empty in both forms.
TEST_F(ForcedPlacementTest, BindingCarriesTheReviewAndACopyOfTheReviewedState) {
    auto forced = decision();
    auto without = forced.binding("pdf", std::string(64, 'd'), std::nullopt);
    EXPECT_EQ(without.skill_id, "pdf");
    EXPECT_EQ(without.review_id, "review-1");
    EXPECT_EQ(without.review_token, "token-1");
    EXPECT_EQ(without.candidate_hash, std::string(64, 'd'));
    EXPECT_EQ(without.candidate_revision_id, std::nullopt);
    EXPECT_EQ(without.candidate_version, std::nullopt);
    EXPECT_EQ(without.reviewed, forced.state);
    EXPECT_EQ(without.declared_name, std::nullopt);
    EXPECT_EQ(without.pin_outcome, std::nullopt);

    auto with = forced.binding("pdf", std::string(64, 'd'), RevisionCandidate{"rev-7", 7});
    EXPECT_EQ(with.candidate_revision_id, "rev-7");
    EXPECT_EQ(with.candidate_version, 7);
    // Changed only after the binding was made: the binding still shows 'b', so it holds a copy and
    // does not follow the decision.
    forced.state.local_hash = "changed later";
    EXPECT_EQ(with.reviewed.local_hash, std::string(64, 'b'));
    EXPECT_EQ(with.declared_name, std::nullopt);
    EXPECT_EQ(with.pin_outcome, std::nullopt);
}

// All four ways to fail give the same message, so the caller does not learn which one it was.
TEST_F(ForcedPlacementTest, TokenHoldsOnlyForTheOpenReviewWithTheSameToken) {
    struct Case {
        const char* name;
        // No status means that no row is inserted. This differs from a missing token, where the
        // row exists without one.
        std::optional<std::string> status;  // none: no review at all
        std::optional<std::string> token;
        bool holds;
    };
    const Case cases[] = {
        {"no review", std::nullopt, std::nullopt, false},
        {"resolved", "resolved", "token-1", false},
        {"no token", "open", std::nullopt, false},
        {"another token", "open", "token-2", false},
        {"the same", "open", "token-1", true},
    };
    for (const auto& c : cases) {
        // Removes the previous case's row, so each case is judged by its own review alone.
        sql("DELETE FROM review_items;");
        if (c.status) review(*c.status, c.token);
        auto checked = decision().check_token(db());
        EXPECT_EQ(outcome(checked), c.holds ? "ok" : std::string(kReviewedCopyChanged)) << c.name;
    }
}

// The full check covers the cloud hash on top of the token. With the review open and the token
// right, only the hash can decide the three cases.
TEST_F(ForcedPlacementTest, CheckComparesTheExpectedCloudHash) {
    review("open", "token-1");
    const std::string current(64, 'e');
    struct Case {
        std::optional<std::string> expected;
        bool holds;
    };
    // An absent expected hash means that the cloud state is not compared at all. A given one must
    // equal the current hash.
    for (const auto& c : {Case{std::nullopt, true}, Case{current, true}, Case{std::string(64, 'f'), false}}) {
        auto forced = decision();
        forced.expected_cloud_hash = c.expected;
        EXPECT_EQ(outcome(forced.check(db(), current)), c.holds ? "ok" : std::string(kReviewedCopyChanged))
            << c.expected.value_or("absent");
    }
    // The decision used next expects no cloud hash, so its failure can come only from the review
    // no longer being open.
    sql("UPDATE review_items SET status = 'resolved';");
    EXPECT_EQ(outcome(decision().check(db(), current)), kReviewedCopyChanged);
}

}  // namespace
}  // namespace quenmarrow::service
