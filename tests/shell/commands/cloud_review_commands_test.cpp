// The Review screen's cloud decisions through the real router against the
// HTTPS fake: the arguments the landed readers refuse before anything runs,
// the review list pushed around a decision, and a stale token's rejection.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cloud_commands_fixture.h"
#include "shell/cloud_sync_host.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using Events = std::vector<std::string>;

// pinned_review() fills review, token and hash, so a test must call it before relying on them or
// on the default id of apply().
class CloudReviewCommands : public CloudCommandsFixture {
protected:
    // Every revision declares the same name and differs only in its body, so a review opened for
    // one is about content and not about a rename.
    Published revision(const std::string& body) {
        const std::string folder = new_source("skill");
        testing::write_file(folder + "/SKILL.md", "---\nname: skill\n---\n" + body + "\n");
        return served("skill", folder);
    }
    // "skill" installed at one revision and pinned there; the catalog offers another; the check opens its review.
    void pinned_review() {
        const auto older = revision("one");
        const auto newer = revision("two");
        // Both revisions are listed, the older so that it can be installed and the newer so that
        // it can become the candidate.
        set_revisions("org-a", "skill", {{older, "skill", "org-a"}, {newer, "skill", "org-a"}});
        add_skill("org-a", "skill", "A title", older);
        ASSERT_EQ(status_of(h.call("install_cloud_revision", install_args("skill", older))), "completed");
        // The older entry is taken out before the newer is added, so the catalog lists the skill
        // once, at its newer revision.
        skills["org-a"].clear();
        add_skill("org-a", "skill", "A title", newer);
        sql("UPDATE cloud_links SET pinned_revision_id = '" + older.revision_id + "'");
        h.call("check_cloud_updates");
        // The three values are joined by spaces and split again by the stream below, so none of
        // them may contain a space.
        const auto found = rows("SELECT id || ' ' || json_extract(details_json, '$.reviewToken') || ' ' || "
                                "json_extract(details_json, '$.candidate.contentHash') FROM review_items "
                                "WHERE kind = 'update_review' AND status = 'open'");
        ASSERT_EQ(found.size(), 1u);
        std::istringstream words(found[0]);
        words >> review >> token >> hash;
        // Drops the events of the setup itself, so a test sees only those of its own decision.
        forget_events();
    }
    // consent is spliced in as raw JSON, which lets a test pass an object, an array or a malformed
    // shape. An empty id means the review opened by pinned_review().
    std::string apply(const std::string& consent, const std::string& id = "") {
        return h.call("apply_update_review",
                      R"({"reviewId":")" + (id.empty() ? review : id) + R"(","consent":)" + consent + "}");
    }
    std::string resolve(const std::string& id, const std::string& choice, const std::string& review_token) {
        return h.call("resolve_local_change", nlohmann::json{{"reviewId", id},
                                                             {"choice", choice},
                                                             {"reviewToken", review_token}}
                                                  .dump());
    }
    std::string review, token, hash;
};

TEST_F(CloudReviewCommands, ApplyingAReviewPushesTheReviewsEitherWay) {
    pinned_review();
    // The hash is right and only the token is wrong, so the refusal must come from the token.
    const auto stale = apply(nlohmann::json{{"reviewToken", "other"}, {"candidateHash", hash}}.dump());
    // rfind with position 0 matches only at the start, so this checks that the status text begins
    // with "rejected".
    EXPECT_EQ(status_of(stale).rfind("rejected", 0), 0u) << stale;
    EXPECT_NE(stale.find("This update changed since you reviewed it. Review it again."), std::string::npos)
        << stale;
    EXPECT_EQ(new_events(), Events{"reviews"});

    forget_events();
    // The same consent as an array, token first and hash second. It also shows that the refused
    // attempt left the review open under the same token.
    const auto prepared = apply(nlohmann::json::array({token, hash}).dump());
    EXPECT_EQ(status_of(prepared), "prepared") << prepared;
    EXPECT_EQ(value_of(prepared)["kind"], "cloud_update");
    EXPECT_EQ(new_events(), Events{"reviews"});
}

TEST_F(CloudReviewCommands, TheReadersRefuseBeforeAnythingRuns) {
    const auto requests = fake.requests().size();
    // No review "r" exists, so the complaint about the third array element shows that the
    // arguments were read before any review was looked up.
    EXPECT_EQ(apply(R"(["t","h","x"])", "r"),
              CommandHarness::rejected("invalid args `consent` for command `apply_update_review`: invalid length "
                                         "3, expected fewer elements in array"));
    EXPECT_EQ(resolve("r", "KEEP_MINE", "t"),
              CommandHarness::rejected("invalid args `choice` for command `resolve_local_change`: unknown variant "
                                         "`KEEP_MINE`, expected `keep_mine` or `take_cloud`"));
    // No event at all, unlike a refusal inside the command, which pushes the reviews.
    EXPECT_EQ(new_events(), Events{});
    EXPECT_EQ(fake.requests().size(), requests);
}

TEST_F(CloudReviewCommands, ARefusedLocalChangeShowsTheReviewsThenTheRejection) {
    const auto requests = fake.requests().size();
    // An id of 100,001 characters passes the argument readers and is refused by the command
    // itself, so the reviews are pushed though nothing was requested from the fake.
    const auto refused = resolve(std::string(100001, 'a'), "keep_mine", "t");
    EXPECT_EQ(refused, CommandHarness::error(
                           R"({"code":"VALIDATION","message":"The selected source is not a valid, supported skill.","field":"source","recoverable":true})"));
    EXPECT_EQ(new_events(), Events{"reviews"});
    EXPECT_EQ(fake.requests().size(), requests);
}

TEST_F(CloudReviewCommands, ALocalChangeDecisionPushesOnlyOnFailure) {
    pinned_review();
    // The skill placed, its copy edited, then the update taken: the copy is left for Review.
    const auto local = rows("SELECT skill_id FROM cloud_links").at(0);
    // The pin is lifted so that the update can be prepared for this skill instead of waiting in
    // Review.
    sql("UPDATE cloud_links SET pinned_revision_id = NULL");
    auto placed = h.service->prepare_placement(local, {models::PlacementTargetAgent{"claude"}});
    ASSERT_TRUE(placed) << placed.error().message();
    ASSERT_TRUE(h.service->confirm_plan(placed->id));
    const auto copy = rows("SELECT path FROM placements WHERE skill_id = '" + local + "'").at(0);
    // The extra file makes the placed copy differ from what was placed, so confirming the update
    // opens a local_changes review for it.
    testing::write_file(copy + "/notes.md", "mine\n");
    const auto update = h.call("apply_cloud_updates", R"({"cloudSkillIds":"all"})");
    ASSERT_EQ(status_of(update), "prepared") << update;
    ASSERT_TRUE(h.service->confirm_plan(value_of(update)["id"].get<std::string>()));
    const auto found = rows("SELECT id || ' ' || json_extract(details_json, '$.reviewToken') FROM review_items "
                            "WHERE kind = 'local_changes' AND status = 'open' AND placement_id IS NOT NULL");
    ASSERT_EQ(found.size(), 1u);
    std::istringstream words(found[0]);
    std::string id, review_token;
    words >> id >> review_token;

    forget_events();
    EXPECT_EQ(resolve(id, "keep_mine", "stale"),
              error_object("PLAN_STALE",
                           "This copy changed after you reviewed it. Review the new differences, then choose again."));
    EXPECT_EQ(new_events(), Events{"reviews"});
    forget_events();
    // The stale attempt must not close the review or change its token, since the same id and token
    // are accepted here. Success announces nothing.
    EXPECT_EQ(status_of(resolve(id, "keep_mine", review_token)), "prepared");
    EXPECT_EQ(new_events(), Events{});
}

TEST_F(CloudReviewCommands, APassBesideAReviewedUpdateRenewsAStaleTokenOnce) {
    using namespace std::chrono_literals;
    fake.set_expires_in(31);  // renewed 30 s before it expires: each token is fresh for one second
    pinned_review();
    // Set before the token goes stale, so the one renewal yields a token that lasts for the rest
    // of the test.
    fake.set_expires_in(3600);
    std::this_thread::sleep_for(1100ms);
    // The slow token route keeps the renewal open for 300 ms, time for the pass and the command to
    // meet on it.
    fake.set_knobs("token", {.status = {}, .delay = 300ms, .body = {}, .redirect = {}});
    // Taken after the setup, which may have renewed tokens itself, so the difference below counts
    // only what follows.
    const auto renewals = fake.count(testing::FakeCloud::kTokenPath);

    // The host takes the application's CloudAuth, so both wait on one renewal.
    const auto host = cloud_sync_host(h.app);
    // Starts as a failure, so a pass that never stored its result cannot look like a success.
    cloud::sync::PassResult pass = fail("not run");
    std::thread background([&] { pass = host.run_pass(); });
    const auto prepared = apply(nlohmann::json::array({token, hash}).dump());
    // The thread writes pass, so it may be read only after the join.
    background.join();

    EXPECT_EQ(fake.count(testing::FakeCloud::kTokenPath) - renewals, 1u);
    ASSERT_TRUE(pass) << pass.error().message();
    EXPECT_EQ(*pass, cloud::sync::AutoUpdateOutcome::Unchanged) << "signed in, the pinned update left for Review";
    EXPECT_EQ(status_of(prepared), "prepared") << prepared;
}

}  // namespace
}  // namespace quenmarrow::shell
