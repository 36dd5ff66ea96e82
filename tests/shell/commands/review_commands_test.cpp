// The review commands: which lists they answer and push, in which order, and
// what a refusal still pushes.
#include <gtest/gtest.h>

#include <string>

#include "cloud/sync/cloud_sync_scheduler.h"
#include "commands_fixture.h"
#include "support/staged_cloud_download.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using json = nlohmann::json;
using std::chrono::milliseconds;

constexpr std::string_view kNotFound =
    R"({"code":"NOT_FOUND","message":"The requested Quenmarrow item is no longer available.","recoverable":true})";

class ReviewCommands : public CommandsFixture {
protected:
    std::string call(std::string_view name, const json& args = json::object()) {
        return h.call(name, args.dump());
    }
    void review(const std::string& id, const std::string& kind, const std::string& skill_id,
                const std::string& details = "{}") {
        sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES ('" + id +
            "', '" + kind + "', '" + skill_id + "', '" + details + "', 'open', '2026-01-01T00:00:00+00:00')");
    }
    std::vector<std::string> open_reviews() {
        return rows("SELECT id FROM review_items WHERE status = 'open' ORDER BY id");
    }
    // A revision staged as the cloud download leaves it.
    staging::StagedCloudSkill download(const std::string& skill_md, models::CloudImportSource source) {
        return testing::stage_cloud_download(*h.service, h.dir / ("download-" + std::to_string(++downloads_)),
                                             {{"SKILL.md", skill_md}}, std::move(source));
    }
    std::shared_ptr<cloud::sync::CloudSyncScheduler> share_scheduler() {
        auto scheduler = std::make_shared<cloud::sync::CloudSyncScheduler>();
        // Only a library load heeds a running pass; these wakes never wait.
        scheduler->activity->pass_started();
        h.state->manage(scheduler);
        return scheduler;
    }

private:
    int downloads_ = 0;
};

TEST_F(ReviewCommands, RefreshPushesTheListItAnswersEvenWhenNothingChanged) {
    import_skill("alpha");
    const std::string answer = call("refresh_review");
    ASSERT_TRUE(value_of(answer).is_array()) << answer;
    ASSERT_EQ(events(), std::vector<std::string>{"reviews"});
    EXPECT_EQ(json::parse(event_text(0))["items"], value_of(answer));
    EXPECT_EQ(call("list_review_items"), answer);
    EXPECT_EQ(events().size(), 1u) << "the list read pushes nothing";
}

TEST(ReviewCommandsWithoutLibrary, RefreshIsRefusedAndPushesNothing) {
    testing::CommandHarness h;
    EXPECT_EQ(h.call("refresh_review"), mapped("Choose a Quenmarrow Library first"));
    EXPECT_EQ(json::parse(h.call("refresh_review"))["error"]["code"], "LIBRARY_UNAVAILABLE");
    EXPECT_TRUE(h.sink->texts().empty());
}

TEST_F(ReviewCommands, OnlyAFailureReportIsDismissed) {
    const std::string skill = import_skill("alpha");
    review("failed-1", "update_failed", skill);
    review("edit-1", "external_change", skill);
    forget_events();
    const std::string answer = call("dismiss_review", {{"reviewId", "failed-1"}});
    ASSERT_TRUE(value_of(answer).is_array()) << answer;
    for (const auto& item : value_of(answer)) EXPECT_NE(item["id"], "failed-1");
    ASSERT_EQ(new_events(), std::vector<std::string>{"reviews"});
    EXPECT_EQ(json::parse(h.sink->texts().back().second)["items"], value_of(answer));

    forget_events();
    EXPECT_EQ(
        call("dismiss_review", {{"reviewId", "edit-1"}}),
        CommandHarness::error(R"({"code":"VALIDATION","message":"This review needs a decision; it cannot be )"
                              R"(dismissed.","recoverable":true})"));
    EXPECT_EQ(call("dismiss_review", {{"reviewId", "missing"}}), CommandHarness::error(kNotFound));
    EXPECT_EQ(new_events(), std::vector<std::string>{});
    EXPECT_EQ(open_reviews(), std::vector<std::string>{"edit-1"});
}

TEST_F(ReviewCommands, KeepingARevisionOfAnotherReasonStillPushesTheListAndTheState) {
    const std::string skill = import_skill("alpha");
    review("pinned-1", "update_review", skill,
           R"({"reason":"pinned","reviewToken":"0123456789abcdef0123456789abcdef"})");
    forget_events();
    EXPECT_EQ(call("keep_installed_revision",
                   {{"reviewId", "pinned-1"}, {"reviewToken", "0123456789abcdef0123456789abcdef"}}),
              CommandHarness::error(kNotFound));
    EXPECT_EQ(new_events(), (std::vector<std::string>{"reviews", "inventory:cloud_pin_released"}));
}

TEST_F(ReviewCommands, AnOutdatedTokenIsStaleAndThePushedListCarriesTheCurrentOne) {
    const std::string skill = import_skill("alpha");
    const std::string recorded(32, 'a');
    review("naming-1", "update_review", skill, R"({"reason":"naming","reviewToken":")" + recorded + R"("})");
    const std::string stale_text =
        mapped("This skill or its copies changed after you reviewed the update. Review it again.");
    // The token of the review as the last pushed list shows it.
    auto pushed_token = [&] {
        const json items = json::parse(h.sink->texts().at(h.sink->texts().size() - 2).second)["items"];
        EXPECT_EQ(items.size(), 1u) << items;
        return items.empty() ? std::string() : items[0]["details"]["reviewToken"].get<std::string>();
    };
    auto keep = [&](const std::string& token) {
        return call("keep_installed_revision", {{"reviewId", "naming-1"}, {"reviewToken", token}});
    };
    forget_events();
    const std::string stale = keep(std::string(32, 'b'));
    EXPECT_EQ(stale, stale_text);
    EXPECT_EQ(json::parse(stale)["error"]["code"], "PLAN_STALE");
    ASSERT_EQ(new_events(), (std::vector<std::string>{"reviews", "inventory:cloud_pin_released"}));
    EXPECT_EQ(pushed_token(), recorded);
    // The hand-made review recorded no state: the first retry refreshes it, the next one is decided on it.
    EXPECT_EQ(keep(recorded), stale_text);
    EXPECT_EQ(keep(pushed_token()), mapped("The installed revision is not a cloud revision"))
        << "past the token and the state, this skill's revision is a local one";
}

TEST_F(ReviewCommands, ARetryWithThePushedTokenKeepsTheInstalledCloudRevision) {
    // Installed from the cloud and placed, as a download and the page do it.
    std::vector<staging::StagedCloudSkill> first{
        download("---\nname: pdf\n---\nv1\n", testing::cloud_source("rev-1", 1))};
    auto imported = h.service->prepare_cloud_import(std::move(first), {});
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_TRUE(h.service->confirm_plan(imported->id));
    const auto links = h.service->local_cloud_links().value();
    ASSERT_EQ(links.size(), 1u);
    const std::string skill = links[0].skill_id;
    const std::string installed = links[0].current_revision_hash.value_or("");
    const json placed =
        value_of(call("prepare_placement",
                      {{"skillId", skill}, {"targets", {{{"kind", "agent"}, {"agentId", "claude"}}}}}));
    ASSERT_TRUE(h.service->confirm_plan(placed["id"].get<std::string>()));

    // The next cloud revision renames the skill, so its update waits for a decision.
    const auto renamed = download("---\nname: pdf-tools\n---\nv2\n", testing::cloud_source("rev-2", 2));
    auto change = h.service->naming_shown(installed, renamed.content_path);
    ASSERT_TRUE(change && *change) << (change ? "no name change" : change.error().message());
    reviews::UpdateReviewRequest request{{"rev-2", renamed.manifest.content_hash, 2},
                                         1,
                                         skill,
                                         "org-1",
                                         "cs-1",
                                         "pdf-tools",
                                         "naming",
                                         renamed.content_path,
                                         false};
    ASSERT_TRUE(h.service->open_update_review(request));
    h.service->discard_staging(renamed.content_path.parent_path());

    const json listed = value_of(call("list_review_items"));
    ASSERT_EQ(listed.size(), 1u) << listed;
    const std::string id = listed[0]["id"];
    auto keep = [&](const std::string& token) {
        return call("keep_installed_revision", {{"reviewId", id}, {"reviewToken", token}});
    };
    forget_events();
    EXPECT_EQ(keep(std::string(32, '0')),
              mapped("This skill or its copies changed after you reviewed the update. Review it again."));
    ASSERT_EQ(new_events(), (std::vector<std::string>{"reviews", "inventory:cloud_pin_released"}));
    const json pushed = json::parse(event_text(h.sink->texts().size() - 2))["items"];
    ASSERT_EQ(pushed.size(), 1u) << pushed;
    const std::string token = pushed[0]["details"]["reviewToken"];
    EXPECT_EQ(rows("SELECT pinned_revision_id IS NULL FROM cloud_links"), std::vector<std::string>{"1"});

    forget_events();
    const std::string kept = keep(token);
    EXPECT_EQ(kept, CommandHarness::ok("[]"));
    ASSERT_EQ(new_events(), (std::vector<std::string>{"reviews", "inventory:cloud_pin_released"}));
    const std::size_t n = h.sink->texts().size();
    EXPECT_EQ(json::parse(event_text(n - 2)), json::parse(R"({"items":[],"reviewCount":0})"));
    const json state = json::parse(event_text(n - 1))["state"];
    EXPECT_EQ(state, json::parse(quenmarrow::json::write_text(h.service->app_state().value())));
    ASSERT_EQ(state["skills"].size(), 1u) << state;
    EXPECT_EQ(state["skills"][0]["cloud"]["pinnedRevisionId"], "rev-1");
    EXPECT_EQ(rows("SELECT pinned_revision_id FROM cloud_links"), std::vector<std::string>{"rev-1"});
    EXPECT_EQ(rows("SELECT status FROM review_items"), std::vector<std::string>{"resolved"});
    EXPECT_EQ(keep(token), CommandHarness::error(kNotFound)) << "a kept review is decided";
}

TEST_F(ReviewCommands, UnpinningALocalSkillIsRefusedWithoutAWake) {
    auto scheduler = share_scheduler();
    const std::string local = import_skill("alpha");
    forget_events();
    EXPECT_EQ(call("unpin_cloud_revision", {{"skillId", local}}),
              mapped("Only downloaded skills can be unpinned"));
    EXPECT_EQ(new_events(), std::vector<std::string>{});
    EXPECT_FALSE(scheduler->wake->wait_for(milliseconds(0)));

    const std::string linked = import_skill("beta");
    link(linked);
    sql("UPDATE cloud_links SET pinned_revision_id = 'r1' WHERE skill_id = '" + linked + "'");
    forget_events();
    const std::string answer = call("unpin_cloud_revision", {{"skillId", linked}});
    ASSERT_TRUE(value_of(answer).contains("skills")) << answer;
    EXPECT_EQ(new_events(), (std::vector<std::string>{"inventory:cloud_pin_released", "reviews"}));
    EXPECT_EQ(rows("SELECT pinned_revision_id IS NULL FROM cloud_links"), std::vector<std::string>{"1"});
    EXPECT_TRUE(scheduler->wake->wait_for(milliseconds(0)));
    EXPECT_FALSE(scheduler->wake->wait_for(milliseconds(0))) << "woken once";
}

TEST_F(ReviewCommands, SavingAnEditThatChangedAgainIsStale) {
    const std::string skill = import_skill("alpha");
    const json placed =
        value_of(call("prepare_placement",
                      {{"skillId", skill}, {"targets", {{{"kind", "agent"}, {"agentId", "claude"}}}}}));
    const std::string copy = placed["operations"][0]["destination"];
    ASSERT_TRUE(h.service->confirm_plan(placed["id"].get<std::string>()));
    testing::write_file(copy + "/SKILL.md", "---\nname: alpha\n---\nEdited once\n");
    const json items = value_of(call("refresh_review"));
    ASSERT_EQ(items.size(), 1u) << items;
    const std::string id = items[0]["id"];
    const std::string token = items[0]["details"]["reviewToken"];
    testing::write_file(copy + "/SKILL.md", "---\nname: alpha\n---\nEdited twice\n");
    forget_events();
    EXPECT_EQ(
        call("save_external_change", {{"reviewId", id}, {"reviewToken", token}}),
        mapped("This copy changed after you reviewed it. Review the new differences, then choose again."));
    EXPECT_EQ(json::parse(
                  call("save_external_change", {{"reviewId", id}, {"reviewToken", token}}))["error"]["code"],
              "PLAN_STALE");
    EXPECT_EQ(new_events(), (std::vector<std::string>{"reviews", "reviews"}));
    EXPECT_EQ(rows("SELECT count(*) FROM change_plans WHERE status = 'prepared'"),
              std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace quenmarrow::shell
