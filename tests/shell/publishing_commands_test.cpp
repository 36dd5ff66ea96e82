// The publishing-queue commands through the real router and table: what each
// refuses before anything is queued, the rows written, the one "cloud_upload"
// push before the answer and the one outbox pass after each success.
#include <gmock/gmock.h>

#include "cloud/cloud_auth.h"
#include "models/domain_error_dto.h"
#include "support/command_harness.h"
#include "support/library_skill_rows.h"
#include "support/scripted_outbox_pass.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lets a test name just the plain service message and compare it with the full error envelope.
std::string mapped(std::string_view message) {
    return CommandHarness::error(models::domain_error_text(command_error(message)));
}

std::string ids_json(const std::vector<std::string>& ids) { return nlohmann::json(ids).dump(); }

class PublishingCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Default parts mean signed out, so the successes below also show that an explicit publish
        // can be queued without a session.
        h.state->manage(std::make_shared<cloud::CloudAuth>(cloud::CloudAuthParts{}));
        // Shared as OutboxPass while the fixture keeps the scripted object, so runs can be counted
        // afterwards.
        h.state->manage<OutboxPass>(pass);
        h.choose_library();
        // u1 and u2 can be published. l1 is already linked to the cloud and serves as the skill
        // that must be refused or left out.
        testing::committed_skill(h.library, "u1", "First Skill", "h1");
        testing::committed_skill(h.library, "u2", "Second Skill", "h2");
        testing::committed_skill(h.library, "l1", "Linked Skill", "h3");
        testing::cloud_link(h.library, "l1", "org-l", "linked-skill");
    }
    std::string publish(const std::string& args) { return h.call("publish_skills", args); }
    std::string publish_ids(const std::vector<std::string>& ids) {
        return publish(R"({"skillIds":)" + ids_json(ids) + "}");
    }
    std::string set_slug(const std::string& skill_id, const std::string& slug) {
        // Built as a JSON object, so quotes or control characters in a slug are escaped and cannot
        // break the arguments.
        return h.call("set_cloud_upload_slug", nlohmann::json{{"skillId", skill_id}, {"slug", slug}}.dump());
    }
    // Lets every started pass finish; answers how many ran.
    std::size_t passes() {
        // Stopping the runtime is final for the test. Commands that should start a pass have to
        // come before this call; reads and refusals still work after it.
        h.runtime->shutdown();
        return pass->runs();
    }
    std::vector<std::string> rows() { return testing::outbox_rows(h.library); }
    std::string state_text() { return json::write_text(h.service->app_state().value()); }
    // Checks the rows, the pushes and the passes together. It stops the runtime through passes, so
    // it belongs at the end of a test.
    void expect_no_change() {
        EXPECT_THAT(rows(), IsEmpty());
        EXPECT_THAT(h.sink->texts(), IsEmpty());
        EXPECT_EQ(passes(), 0u);
    }
    // The one push: "cloud_upload" with the state the call answered.
    void expect_one_push(const nlohmann::json& answered_state) {
        auto events = h.sink->events();
        // The assertion leaves this helper when the count is wrong, which keeps events[0] from
        // being read out of an empty list.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "inventory://changed");
        EXPECT_EQ(events[0].second["reason"], "cloud_upload");
        EXPECT_EQ(events[0].second["state"], answered_state);
    }

    CommandHarness h;
    std::shared_ptr<testing::ScriptedOutboxPass> pass = std::make_shared<testing::ScriptedOutboxPass>();
};

TEST_F(PublishingCommands, RefusesTheChoiceBeforeAnythingIsQueued) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"skillIds":[]})", "Choose at least one skill to upload"},
        {R"({"skillIds":)" + ids_json(std::vector<std::string>(201, "u1")) + "}",
         "Too many skills in one upload"},
        {R"({"skillIds":["u1"],"organizationId":""})", "Choose a cloud organization"},
        {R"({"skillIds":["u1"],"organizationId":"-a"})", "Choose a cloud organization"},
        {R"({"skillIds":["u1"],"organizationId":"org\u0000"})", "Choose a cloud organization"},
        {R"({"skillIds":["u1"],"organizationId":")" + std::string(256, 'a') + "\"}",
         "Choose a cloud organization"},
        {R"({"skillIds":["u1","l1"]})", "Only local skills that are not in the cloud yet can be uploaded"},
        {R"({"skillIds":["u1","nobody"]})",
         "Only local skills that are not in the cloud yet can be uploaded"},
    };
    // All cases share one library, so the single check afterwards covers every refusal, including
    // that u1 was not queued in part.
    for (const auto& [args, message] : cases) EXPECT_EQ(publish(args), mapped(message)) << args;
    expect_no_change();
}

TEST_F(PublishingCommands, AnIdTwiceIsQueuedOnceAndPushedBeforeTheAnswer) {
    // Unlike the 201 copies refused above, a short list with a repeated id is accepted and reduced
    // to one entry.
    const auto answer = nlohmann::json::parse(publish_ids({"u1", "u1"}));
    ASSERT_TRUE(answer["ok"]) << answer.dump();
    EXPECT_EQ(answer["value"]["queuedSkillIds"], nlohmann::json::parse(R"(["u1"])"));
    EXPECT_EQ(answer["value"].begin().key(), "queuedSkillIds");
    expect_one_push(answer["value"]["state"]);
    EXPECT_THAT(rows(), ElementsAre("u1|h1|NULL|first-skill|pending|0|NULL"));
    EXPECT_EQ(passes(), 1u);

    // The queued row takes u1 off the unpublished list, and a second publish is refused for the
    // same reason. Neither call needs the runtime that passes has just stopped.
    const auto listed = nlohmann::json::parse(h.call("list_unpublished_skills"));
    ASSERT_EQ(listed["value"].size(), 1u);
    EXPECT_EQ(listed["value"][0]["id"], "u2");
    EXPECT_EQ(publish_ids({"u1"}), mapped("Only local skills that are not in the cloud yet can be uploaded"));
}

TEST_F(PublishingCommands, OrganizationAbsentNullOrGivenUnchanged) {
    ASSERT_TRUE(nlohmann::json::parse(publish(R"({"skillIds":["u1"],"organizationId":null})"))["ok"]);
    // Covers the punctuation an organization id may hold after its first character. The row must
    // carry the text exactly as given, while the null above is stored as NULL.
    ASSERT_TRUE(nlohmann::json::parse(publish(R"({"skillIds":["u2"],"organizationId":"a1_.:~-"})"))["ok"]);
    EXPECT_THAT(rows(), ElementsAre("u1|h1|NULL|first-skill|pending|0|NULL",
                                    "u2|h2|a1_.:~-|second-skill|pending|0|NULL"));
    // Each successful publish starts its own pass; the two are not merged.
    EXPECT_EQ(passes(), 2u);
}

TEST_F(PublishingCommands, ListsOnlySkillsWithContentAndNoLinkOrRow) {
    testing::discovered_skill(h.library, "d1", "Discovered");
    const auto listed = nlohmann::json::parse(h.call("list_unpublished_skills"));
    std::vector<std::string> ids;
    for (const auto& skill : listed["value"]) ids.push_back(skill["id"]);
    // d1 is left out because it was only discovered, and l1 because it is linked.
    EXPECT_THAT(ids, ElementsAre("u1", "u2"));
    EXPECT_THAT(h.sink->texts(), IsEmpty());
}

TEST_F(PublishingCommands, SlugNeedsItsRuleAndAQueuedRow) {
    EXPECT_EQ(h.call("set_cloud_upload_slug"),
              CommandHarness::rejected("invalid args `skillId` for command `set_cloud_upload_slug`: command "
                                       "set_cloud_upload_slug missing required key skillId"));
    // Refused for an uppercase letter, a leading hyphen and a length of 81. No row exists for u1
    // here either, so getting this message shows that the slug rule is checked before the row is
    // looked up.
    for (const auto& slug : std::vector<std::string>{"Abc", "-a", std::string(81, 'a')})
        EXPECT_EQ(set_slug("u1", slug),
                  mapped("Use lowercase letters, digits and hyphens for the cloud name"))
            << slug;
    // A valid slug passes the rule and only then fails on the missing row.
    EXPECT_EQ(set_slug("u1", "name"), mapped("This skill has no pending upload"));
    expect_no_change();
}

TEST_F(PublishingCommands, SlugOfAFailedRowMakesItPendingAndStartsAPass) {
    // Queued through the service and not the command, which adds no push and no pass to the counts
    // checked below.
    ASSERT_TRUE(h.service->enqueue_cloud_uploads({{"u1", std::string("org")}}));
    testing::run_sql_script(testing::library_database(h.library),
                            "UPDATE cloud_outbox SET status = 'failed', attempts = 1, last_error = 'taken'");
    // Only the first slug finds the row failed; the next two rename a row that is already pending.
    // A trailing hyphen, a leading digit and a double hyphen are all accepted.
    for (const std::string slug : {"a-", "1a", "a--b"}) {
        const auto answer = set_slug("u1", slug);
        EXPECT_EQ(answer, CommandHarness::ok(state_text())) << slug;
    }
    // The last slug wins. The status returns to pending and the error is cleared, but the attempt
    // count stays at 1.
    EXPECT_THAT(rows(), ElementsAre("u1|h1|org|a--b|pending|1|NULL"));
    auto events = h.sink->events();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& [name, payload] : events) EXPECT_EQ(payload["reason"], "cloud_upload");
    // Only the last push is compared, because the earlier ones carry the state as it was before
    // the later renames.
    EXPECT_EQ(events.back().second["state"], nlohmann::json::parse(state_text()));
    EXPECT_EQ(passes(), 3u);
}

}  // namespace
}  // namespace quenmarrow::shell
