// confirm_change_plan with the scripted dialog: the dialog's two answers, the
// events and the answer of a confirmation, and the uploads a confirmed plan
// queues signed out and signed in, including a queueing that fails.
#include "shell/plan_confirmation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands_fixture.h"
#include "platform/sys/hooks.h"
#include "shell/isolated_test_mode.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using json = nlohmann::json;
namespace hooks = platform::sys::hooks;

// Plans are prepared through the service and confirmed through the command, with the dialog's
// answer queued beforehand. The tests then follow the result through the plan's stored status, the
// pushed events, the outbox rows and the number of upload passes. Since passes() shuts the runtime
// down, it comes last in a test. Skills imported by the fixture are confirmed on the service
// directly and so leave no outbox row of their own.
class PlanConfirmation : public CommandsFixture {
protected:
    std::string confirm(const std::string& plan_id, std::optional<bool> answer) {
        if (answer) h.dialogs->queue_confirm(*answer);
        return h.call("confirm_change_plan", json{{"planId", plan_id}}.dump());
    }
    std::vector<std::string> outbox() {
        // An unlinked skill has no organization, and joining a NULL would make the whole row NULL,
        // so a dash takes its place: "id pending -" against "id pending org".
        return rows(
            "SELECT skill_id || ' ' || status || ' ' || ifnull(organization_id, '-') FROM cloud_outbox");
    }
    // The flock calls that confirming one plan makes.
    int flocks_of_a_confirmation() {
        // The plan is prepared before the recording starts, so that only the locks of the
        // confirmation are counted.
        const std::string plan = prepare_import("calibration");
        hooks::ScopedHooks scoped;
        hooks::start_recording();
        EXPECT_TRUE(h.service->confirm_plan(plan));
        int count = 0;
        for (const auto& record : hooks::recorded_calls()) count += record.call == platform::sys::Call::flock;
        return count;
    }
};

TEST_F(PlanConfirmation, TheIsolatedTestModeRefusesWithoutADialog) {
    share_cloud();
    const std::string plan = prepare_import("alpha");
    ::setenv("QUENMARROW_TEST_MODE", "1", 1);
    // The variable is set around this one call only, so that later tests in the same process do
    // not run in the isolated mode.
    const std::string answer = confirm(plan, true);
    ::unsetenv("QUENMARROW_TEST_MODE");
    EXPECT_EQ(answer, CommandHarness::error(models::domain_error_text(native_dialogs_disabled())));
    EXPECT_EQ(json::parse(answer)["error"]["field"], "source");
    EXPECT_EQ(status(plan), "prepared");
    EXPECT_TRUE(h.dialogs->shown().empty());
}

TEST_F(PlanConfirmation, DecliningCancelsOnceAndPushesNothing) {
    share_cloud();
    const std::string plan = prepare_import("alpha");
    // Declining is a normal answer with a null value and not an error.
    EXPECT_EQ(confirm(plan, false), CommandHarness::ok("null"));
    EXPECT_EQ(status(plan), "cancelled");
    const auto shown = h.dialogs->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "confirm");
    EXPECT_EQ(shown[0].title, "Confirm Quenmarrow Change");
    EXPECT_EQ(shown[0].message,
              "Quenmarrow will apply the reviewed filesystem operations in this change plan.");
    EXPECT_EQ(confirm(plan, false), mapped("Only a prepared change plan can be cancelled"));
    EXPECT_EQ(status(plan), "cancelled");
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(PlanConfirmation, AcceptingAppliesAnswersThePushedStateAndRefusesASecondTime) {
    share_cloud();
    const std::string plan = prepare_import("alpha");
    const std::string answer = confirm(plan, true);
    EXPECT_EQ(answer.rfind(R"({"ok":true,"value":{"plan":{"id":)", 0), 0u) << answer;
    EXPECT_EQ(value_of(answer)["plan"]["status"], "completed");
    EXPECT_EQ(status(plan), "completed");
    ASSERT_EQ(events(), (std::vector<std::string>{"inventory:change_plan_completed", "reviews"}));
    const std::string pushed = event_text(0);
    // The text starts with {"state": which is 9 characters, and the state ends before the last
    // ,"reason". For {"state":{},"reason":"x"} the comma is at 11, so 11 - 9 = 2 characters
    // remain, {}. Searching from the end keeps a "reason" key inside the state from cutting it
    // short.
    const std::string state_text = pushed.substr(9, pushed.rfind(",\"reason\"") - 9);
    EXPECT_TRUE(answer.ends_with(",\"state\":" + state_text + "}}"))
        << "the pushed state is the answered one";
    EXPECT_EQ(outbox(), std::vector<std::string>{}) << "signed out, a new skill is not uploaded";
    EXPECT_EQ(value_of(answer)["state"]["skills"][0]["uploadStatus"], "none");

    forget_events();
    // The message differs from the one for a second refusal because the dialog is asked first, and
    // its answer decides whether the plan is applied or cancelled.
    EXPECT_EQ(confirm(plan, true), mapped("Change plan has already been handled"));
    EXPECT_EQ(status(plan), "completed");
    // A failed confirmation still pushes the reviews, unlike a failed cancellation, which pushes
    // nothing.
    EXPECT_EQ(new_events(), std::vector<std::string>{"reviews"});
    EXPECT_EQ(passes(), 0);
}

TEST_F(PlanConfirmation, SignedInANewSkillIsQueuedAndTheStateReadAfterwards) {
    share_cloud(true);
    const std::string plan = prepare_import("alpha");
    const std::string answer = confirm(plan, true);
    const json skills = value_of(answer)["state"]["skills"];
    ASSERT_EQ(skills.size(), 1u) << answer;
    EXPECT_EQ(skills[0]["uploadStatus"], "pending") << "the state read after the queueing";
    EXPECT_EQ(outbox(), std::vector<std::string>{skills[0]["id"].get<std::string>() + " pending -"});
    EXPECT_EQ(events(), (std::vector<std::string>{"inventory:change_plan_completed", "reviews"}));
    EXPECT_EQ(passes(), 1);
}

TEST_F(PlanConfirmation, ALinkedSkillIsQueuedOnceAndCloudImportsNotAtAll) {
    share_cloud(true);
    const std::string skill = import_skill("alpha");
    link(skill);
    // The plan is built by hand and passed straight to after_plan_confirmed, since it needs the
    // same skill twice in one plan.
    models::ChangePlan plan;
    plan.id = "synthetic";
    plan.status = models::ChangePlanStatus::Completed;
    models::CommitImport commit;
    commit.skill_id = skill;
    plan.operations = {commit, commit};
    auto state = h.service->app_state();
    ASSERT_TRUE(state);
    after_plan_confirmed(h.app, h.service, h.state->get<cloud::CloudAuth>(), {plan, *state});
    // Two commits of one skill give one row, and the organization in it comes from the link made
    // above.
    EXPECT_EQ(outbox(), std::vector<std::string>{skill + " pending org"});

    const std::string other = import_skill("beta");
    commit.skill_id = other;
    // Setting the cloud source is enough to mark the import, even with its fields left at their
    // defaults.
    commit.cloud = models::CloudImportSource{};
    plan.operations = {commit};
    after_plan_confirmed(h.app, h.service, h.state->get<cloud::CloudAuth>(), {plan, *state});
    EXPECT_EQ(outbox().size(), 1u) << "an import from the cloud catalog is not uploaded back";
    // The first call started the one pass; the second queued nothing and so started none.
    EXPECT_EQ(passes(), 1);
}

TEST_F(PlanConfirmation, AFailedQueueingLeavesTheConfirmationStanding) {
    share_cloud(true);
    // The failure has to hit the queueing and not the confirmation, so the confirmation's own
    // locks are counted first. If it makes 3 flock calls, the 4th is the first one of the
    // queueing.
    const int flocks = flocks_of_a_confirmation();
    ASSERT_GT(flocks, 0);
    // Preparing comes before the hooks are set, because its own locks would otherwise be counted
    // and move the failure to an earlier step.
    const std::string plan = prepare_import("alpha");
    hooks::ScopedHooks scoped;
    hooks::fail_call({platform::sys::Call::flock, ""}, flocks + 1, EIO);
    ::testing::internal::CaptureStderr();
    const std::string answer = confirm(plan, true);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(value_of(answer)["plan"]["status"], "completed") << answer;
    EXPECT_EQ(status(plan), "completed");
    // Only the fixed part of the message is searched for, as the text after the colon comes from
    // the system error.
    EXPECT_NE(printed.find("Quenmarrow could not queue a cloud upload: Could not lock library execution: "),
              std::string::npos)
        << printed;
    EXPECT_EQ(outbox(), std::vector<std::string>{});
    // With no row queued there is nothing to upload, so no pass is started although the user is
    // signed in.
    EXPECT_EQ(passes(), 0);
}

}  // namespace
}  // namespace quenmarrow::shell
