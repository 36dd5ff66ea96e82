// The re-check of a bound decision, the recording of a same-content cloud
// revision under each pin decision, and the cloud-link list without a library.
#include <gtest/gtest.h>

#include <functional>

#include "plans/plan_fixture.h"
#include "service/forced_placement.h"

namespace quenmarrow::service {
namespace {

namespace fs = std::filesystem;

// Checks that a decision bound to a reviewed state is refused once that state or its token has
// moved, and that a cloud revision with unchanged content is recorded as the pin decision says.
// The fixture seeds one skill with two placements, an open review and a cloud link. `decision()`
// builds a decision that fits those rows, and `written()` turns the link and install rows into one
// string. The tests change one thing, call the service, and compare its answer and that string
// with what they expect.
class ReviewedDecisions : public plans::PlanFixture {
protected:
    // Has the shape of a content hash but differs from `hash`, the value SetUp stores, so putting
    // it in a row or a decision produces a mismatch.
    std::string other = std::string(64, 'e');

    void SetUp() override {
        PlanFixture::SetUp();
        // Two placements give the state two destinations; the cases below swap entries 0 and 1 and
        // change the hash of entry 1.
        placement("p-a", "pdf-tools", hash);
        placed_at("p-b", codex_copy(), "managed_copy", "codex");
        // The link starts at rev-1, version 1, unpinned, with its downloaded hash equal to the
        // content of the skill. The token in the review has to stay the same as the one in
        // `decision()`.
        sql("INSERT INTO review_items (id, kind, skill_id, placement_id, details_json, status, created_at) "
            "VALUES ('r-1', 'local_changes', 'pdf-tools', 'p-a', '{\"reviewToken\":\"tok\"}', 'open', 't');"
            "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug, cloud_revision_id, cloud_revision_hash, cloud_revision_version, "
            "downloaded_hash) VALUES ('pdf-tools', 'org', 'Org', 'team', 'cs', 'pdf-tools', 'rev-1', '" +
            hash + "', 1, '" + hash + "');");
    }

    // The state is read from the database on each call, so the result matches the rows as they are
    // at that moment. The ids and the token are literals repeated from SetUp.
    ForcedPlacement decision() {
        ForcedPlacement bound;
        bound.state = service->local_update_state(root, db(), "pdf-tools").value();
        bound.review_id = "r-1";
        bound.placement_id = "p-a";
        bound.review_token = "tok";
        return bound;
    }

    // The link's row and the install rows, as text.
    std::string written() {
        // Kept in a local so that the database outlives the statement prepared on its connection.
        auto database = db();
        // A NULL operand makes a whole SQL concatenation NULL, hence the coalesce calls that show
        // a missing value as '-'. A link pinned to rev-2 at version 2 with one install reads
        // "rev-2/2/rev-2/<hash>:rev-2:2". group_concat over no install rows is NULL too, and then
        // so is the whole column.
        auto statement = database.connection()
                             .prepare(
                                 "SELECT coalesce(cloud_revision_id, '-') || '/' || "
                                 "coalesce(cloud_revision_version, '-') || '/' || "
                                 "coalesce(pinned_revision_id, '-') || '/' || "
                                 "(SELECT group_concat(content_hash || ':' || cloud_revision_id || ':' || "
                                 "coalesce(cloud_revision_version, '-'), ',') FROM cloud_revision_installs) "
                                 "FROM cloud_links WHERE skill_id = 'pdf-tools'")
                             .value();
        EXPECT_TRUE(statement.step().value());
        return statement.any_text(0);
    }
};

// The untouched decision passes first, so each later refusal comes from the one thing that was
// changed.
TEST_F(ReviewedDecisions, TheStateAndTokenMustStillBeTheDecidedOnes) {
    EXPECT_EQ(outcome(service->check_reviewed_decision(decision(), "pdf-tools")), "ok");
    struct Case {
        std::string name;
        std::function<void(ForcedPlacement&)> change;
    };
    // Each entry spoils a single part of a fresh decision. The swap keeps both destinations intact
    // and changes only their order, which counts in the comparison as well.
    const std::vector<Case> cases = {
        {"a destination's hash", [&](ForcedPlacement& d) { d.state.destinations[1].hash = other; }},
        {"their order",
         [](ForcedPlacement& d) { std::swap(d.state.destinations[0], d.state.destinations[1]); }},
        {"the installed version", [](ForcedPlacement& d) { d.state.installed_revision_version = 7; }},
        {"another token", [](ForcedPlacement& d) { d.review_token = "old"; }},
    };
    for (const auto& c : cases) {
        auto bound = decision();
        // The changes index the destinations directly, so the count is asserted before any of them
        // runs.
        ASSERT_EQ(bound.state.destinations.size(), 2u);
        c.change(bound);
        EXPECT_EQ(outcome(service->check_reviewed_decision(bound, "pdf-tools")), kReviewedCopyChanged)
            << c.name;
    }
    // Here the decision stays as it was and the stored token changes, the reverse of the cases
    // above.
    auto bound = decision();
    sql("UPDATE review_items SET details_json = '{\"reviewToken\":\"rotated\"}';");
    EXPECT_EQ(outcome(service->check_reviewed_decision(bound, "pdf-tools")), kReviewedCopyChanged);
    // The decision is already stale at this point, yet the answer is about the identifier: "a.b"
    // is rejected for its dot before the state is compared.
    EXPECT_EQ(outcome(service->check_reviewed_decision(bound, "a.b")), "Invalid identifier");

    // With no settings file there is no library. The check reports that as an error, while the
    // list of links succeeds and is empty.
    auto unconfigured = QuenmarrowService::create(dir / "nowhere/settings.json", manager);
    EXPECT_EQ(outcome(unconfigured->check_reviewed_decision(bound, "pdf-tools")),
              "Choose a Quenmarrow Library first");
    auto links = unconfigured->local_cloud_links();
    ASSERT_TRUE(links) << links.error().message();
    EXPECT_TRUE(links->empty());
}

// Every case starts from the same link, applies its setup and then compares both the answer and
// the rows. An answer of "yes" does not imply a write: two of the `leave` cases accept the
// revision and change nothing.
TEST_F(ReviewedDecisions, SameContentRevisionUnderEachPinDecision) {
    struct Case {
        std::string name;
        std::string setup;
        std::string cloud_skill;
        std::string revision;
        // Without a version the link keeps its own, 1 in the case below, while the install row is
        // written with none and shows '-'.
        std::optional<std::int64_t> version;
        std::string content;  // empty: the current revision's hash
        // In the written rows `pin` sets the pinned revision to the given one and `clear` empties
        // it.
        PinDecision pin;
        std::string answer;  // "yes", "no" or the message
        std::string after;   // empty: nothing written
    };
    const std::string install = hash + ":";
    // The first three answer "no": the cloud skill is not the linked one, the download differs
    // from the content, or the content differs from the current revision. With `leave` the link
    // moves only if it is unpinned and the version is higher: from version 1, version 0 writes
    // nothing and version 2 gives "rev-2/2/-/".
    const std::vector<Case> cases = {
        {"no pointer", "", "unknown", "rev-2", 2, "", PinDecision::pin, "no", ""},
        {"other download", "UPDATE cloud_links SET downloaded_hash = '" + other + "';", "cs", "rev-2", 2, "",
         PinDecision::pin, "no", ""},
        {"other current", "UPDATE cloud_links SET downloaded_hash = '" + other + "';", "cs", "rev-2", 2,
         other, PinDecision::clear, "no", ""},
        {"pin another revision", "", "cs", "rev-2", 2, "", PinDecision::pin, "yes",
         "rev-2/2/rev-2/" + install + "rev-2:2"},
        {"clear another version", "UPDATE cloud_links SET pinned_revision_id = 'rev-1';", "cs", "rev-1", 3,
         "", PinDecision::clear, "yes", "rev-1/3/-/" + install + "rev-1:3"},
        {"pin this revision", "", "cs", "rev-1", 1, "", PinDecision::pin, "yes",
         "rev-1/1/rev-1/" + install + "rev-1:1"},
        {"this revision without version", "UPDATE cloud_links SET pinned_revision_id = 'rev-1';", "cs",
         "rev-1", std::nullopt, "", PinDecision::clear, "yes", "rev-1/1/-/" + install + "rev-1:-"},
        {"leave pinned", "UPDATE cloud_links SET pinned_revision_id = 'rev-1';", "cs", "rev-2", 2, "",
         PinDecision::leave, "yes", ""},
        {"leave, lower version", "", "cs", "rev-0", 0, "", PinDecision::leave, "yes", ""},
        {"leave, newer version", "", "cs", "rev-2", 2, "", PinDecision::leave, "yes",
         "rev-2/2/-/" + install + "rev-2:2"},
    };
    for (const auto& c : cases) {
        // The setup is appended after the reset, so it changes a known link. Deleting the installs
        // keeps rows of earlier cases out of the text.
        sql("DELETE FROM cloud_revision_installs; UPDATE cloud_links SET cloud_revision_id = 'rev-1', "
            "cloud_revision_version = 1, pinned_revision_id = NULL, downloaded_hash = '" +
            hash + "';" + c.setup);
        // Taken after the setup, so that only what the service writes counts as a difference.
        const auto before = written();
        auto answer = service->reconcile_same_content_revision_as_decided(
            "org", c.cloud_skill, c.revision, c.version, c.content.empty() ? hash : c.content, c.pin,
            nullptr);
        // A refusal to record is a successful result holding false, which is kept apart from an
        // error.
        EXPECT_EQ(answer ? (*answer ? "yes" : "no") : answer.error().message(), c.answer) << c.name;
        EXPECT_EQ(written(), c.after.empty() ? before : c.after) << c.name;
    }
}

TEST_F(ReviewedDecisions, AReviewedStateThatNoLongerHoldsRefuses) {
    ReviewedStates states{{"pdf-tools", decision().state}};
    // One destination fewer than the database holds, as if a copy had been added after the state
    // was prepared.
    states["pdf-tools"].destinations.pop_back();
    const auto before = written();
    EXPECT_EQ(
        outcome(service->reconcile_same_content_revision_as_decided("org", "cs", "rev-2", 2, hash,
                                                                    PinDecision::pin, &states)),
        "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it "
        "again.");
    EXPECT_EQ(written(), before);
    // The same call succeeds once the state is current, so the refusal above came from the
    // reviewed state and not from the revision.
    states["pdf-tools"] = decision().state;
    EXPECT_EQ(outcome(service->reconcile_same_content_revision_as_decided("org", "cs", "rev-2", 2, hash,
                                                                          PinDecision::pin, &states)),
              "ok");
}

}  // namespace
}  // namespace quenmarrow::service
