// resolve_metadata_conflict through the real router, on a conflict that an
// outbox pass opened against the fake cloud: what each decision pushes and
// answers, the pass it starts, and failures that push nothing.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "publishing_commands_fixture.h"
#include "shell/cloud_outbox_pass.h"

namespace quenmarrow::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using cloud::upload::testing_support::kTeam;

// Each test starts with one open conflict, whose id is in review, and with a real outbox pass that
// the command can start.
class ResolveMetadataConflictCommand : public PublishingCommandsTest {
protected:
    void SetUp() override {
        PublishingCommandsTest::SetUp();
        h.state->manage<OutboxPass>(std::make_shared<CloudOutboxPass>());
        cloud.linked("l1");
        auto skill = cloud.fake.skill(kTeam, "linked").value();
        // The cloud copy moves on before the local change is queued, so the pass below meets a
        // newer version and opens a review instead of pushing.
        skill.metadata_version = 5;
        skill.title = "Renamed elsewhere";
        cloud.fake.put_skill(kTeam, skill);
        cloud.queue("l1");
        ASSERT_TRUE(cloud.run());
        const auto open = cloud.query("SELECT id FROM review_items WHERE status = 'open'");
        ASSERT_EQ(open.size(), 1u);
        review = open.front();
    }
    // Returns the router's raw answer, compared as text.
    std::string resolve(const std::string& id, const std::string& choice) {
        return h.call("resolve_metadata_conflict",
                      nlohmann::json{{"reviewId", id}, {"choice", choice}}.dump());
    }
    std::string review;
};

TEST_F(ResolveMetadataConflictCommand, TakingTheCloudPushesTheChangeThenTheReviews) {
    EXPECT_EQ(resolve(review, "take_cloud"), testing::CommandHarness::ok("null"));
    // The order matters: the inventory change goes out before the review list.
    ASSERT_THAT(events(), ElementsAre("inventory:metadata_changed", "reviews"));
    // The only open review was just settled, so the pushed list is empty.
    EXPECT_EQ(h.sink->events()[1].second["items"], nlohmann::json::array());
    EXPECT_THAT(cloud.query("SELECT display_name FROM skill_catalog_metadata WHERE skill_id = 'l1'"),
                ElementsAre("Renamed elsewhere"));
}

TEST_F(ResolveMetadataConflictCommand, KeepingMinePushesAndTheStartedPassFinishesTheRow) {
    EXPECT_EQ(resolve(review, "keep_mine"), testing::CommandHarness::ok("null"));
    EXPECT_THAT(cloud.query("SELECT status FROM review_items"), ElementsAre("resolved"));
    // The pass runs on after the command has answered, so its effect is polled for.
    EXPECT_TRUE(eventually([&] { return cloud.row("l1") == "gone"; })) << cloud.row("l1");
    // The local title has replaced "Renamed elsewhere" in the cloud.
    EXPECT_EQ(cloud.fake.skill(kTeam, "linked")->title, "Linked");
}

TEST_F(ResolveMetadataConflictCommand, AFailedDecisionPushesNothing) {
    EXPECT_EQ(resolve("other", "keep_mine"), mapped("This review is not an open metadata conflict"));
    // A server error is reported as being offline, just like an unreachable cloud.
    cloud.fake.set_knobs("organizations", {.status = 500, .body = {}, .redirect = {}});
    EXPECT_EQ(resolve(review, "keep_mine"), mapped("Offline: the cloud library could not be reached"));
    // Covers both failures above, the unknown id and the server error.
    EXPECT_THAT(events(), IsEmpty());
    // The review stays open, so the decision can be made again later.
    EXPECT_THAT(cloud.query("SELECT status FROM review_items"), ElementsAre("open"));
}

}  // namespace
}  // namespace quenmarrow::shell
