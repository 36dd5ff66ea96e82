// The background outbox pass and the queueing after a confirmed plan, over a
// real library: what a pass pushes or prints, the shared values it needs, and
// which skills a completed plan queues signed in and out.
#include "shell/outbox_pass.h"

#include <gmock/gmock.h>

#include "cloud/cloud_auth.h"
#include "shell/queue_after_confirm.h"
#include "support/command_harness.h"
#include "support/library_skill_rows.h"
#include "support/memory_secret_store.h"
#include "support/scripted_outbox_pass.h"

namespace quenmarrow::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScriptedOutboxPass;

// Default parts carry neither a configuration nor a stored token, which is enough for code that
// only asks whether someone is signed in.
std::shared_ptr<cloud::CloudAuth> signed_out() {
    return std::make_shared<cloud::CloudAuth>(cloud::CloudAuthParts{});
}

// Differs from signed_out by a configuration and a store that already holds a refresh token. The
// queue tests rely on that difference alone.
std::shared_ptr<cloud::CloudAuth> signed_in() {
    auto store = std::make_shared<testing::MemorySecretStore>();
    store->refresh_token = "refresh";
    cloud::CloudAuthParts parts;
    parts.config = cloud::make_cloud_config("https://api.quenmarrow.test", "https://app.quenmarrow.test");
    parts.store = store;
    return std::make_shared<cloud::CloudAuth>(std::move(parts));
}

class OutboxPassTask : public ::testing::Test {
protected:
    // The library has to exist before a pass runs, because a successful pass with handled entries
    // pushes the state read from it.
    void SetUp() override { h.choose_library(); }
    std::shared_ptr<ScriptedOutboxPass> share_pass(Result<std::size_t> answer) {
        auto pass = std::make_shared<ScriptedOutboxPass>(std::move(answer));
        // The explicit type registers the double as OutboxPass. Deduction would register it as
        // ScriptedOutboxPass.
        h.state->manage<OutboxPass>(pass);
        return pass;
    }
    // Runs one pass to its end and answers what it printed.
    std::string run_pass() {
        ::testing::internal::CaptureStderr();
        // The pass runs in the background, so shutdown must come before the captured text is read
        // or the output could be missed. The runtime stays stopped, so a test can call run_pass
        // only once.
        spawn_outbox_pass(h.app);
        h.runtime->shutdown();
        return ::testing::internal::GetCapturedStderr();
    }
    // Joins each event name and its reason with a space. A payload without a reason leaves the
    // part after the space empty and does not throw.
    std::vector<std::string> event_reasons() {
        std::vector<std::string> reasons;
        for (const auto& [name, payload] : h.sink->events())
            reasons.push_back(name + " " + payload.value("reason", ""));
        return reasons;
    }
    testing::CommandHarness h;
};

TEST_F(OutboxPassTask, WithoutASharedPassNothingHappens) {
    h.state->manage(signed_out());
    EXPECT_EQ(run_pass(), "");
    EXPECT_THAT(h.sink->texts(), IsEmpty());
}

TEST_F(OutboxPassTask, WithoutAuthOrServiceThePassIsNotRun) {
    // The scripted answer of 2 would cause a push if the pass ran, so silence here comes from the
    // missing CloudAuth and not from an idle pass.
    auto pass = share_pass(std::size_t{2});
    EXPECT_EQ(run_pass(), "");
    EXPECT_EQ(pass->runs(), 0u);
    EXPECT_THAT(h.sink->texts(), IsEmpty());
}

TEST_F(OutboxPassTask, APassThatHandledNothingPushesNothing) {
    h.state->manage(signed_out());
    auto pass = share_pass(std::size_t{0});
    EXPECT_EQ(run_pass(), "");
    // One recorded flag means exactly one run, and its value shows that the background pass does
    // not ask for a retry.
    EXPECT_THAT(pass->retry_flags(), ElementsAre(false));
    EXPECT_THAT(h.sink->texts(), IsEmpty());
}

TEST_F(OutboxPassTask, APassThatHandledEntriesPushesTheStateOnce) {
    h.state->manage(signed_out());
    auto pass = share_pass(std::size_t{2});
    EXPECT_EQ(run_pass(), "");
    EXPECT_THAT(pass->retry_flags(), ElementsAre(false));
    // Two handled entries still give a single push: the state is sent per pass, not per entry.
    EXPECT_THAT(event_reasons(), ElementsAre("inventory://changed cloud_upload"));
    EXPECT_EQ(h.sink->events()[0].second["state"],
              nlohmann::json::parse(json::write_text(h.service->app_state().value())));
}

TEST_F(OutboxPassTask, AFailedPassPrintsItsErrorAndPushesNothing) {
    h.state->manage(signed_out());
    // Auth is shared, so the pass does run and its failure reaches stderr with the prefix and a
    // newline.
    share_pass(fail("boom"));
    EXPECT_EQ(run_pass(), "Quenmarrow cloud upload pass failed: boom\n");
    EXPECT_THAT(h.sink->texts(), IsEmpty());
}

// Starts with two committed skills: "new" has no cloud link, while "linked" belongs to org-l under
// the name linked-skill.
class QueueAfterConfirm : public ::testing::Test {
protected:
    void SetUp() override {
        h.choose_library();
        testing::committed_skill(h.library, "new", "New Skill", "h1");
        testing::committed_skill(h.library, "linked", "Linked Skill", "h2");
        testing::cloud_link(h.library, "linked", "org-l", "linked-skill");
    }
    // Builds a completed plan with one import per id. Ids are not checked, so tests can pass
    // duplicates or a skill that does not exist.
    static models::ChangePlan completed(std::vector<std::string> imported) {
        models::ChangePlan plan{"p", "import", models::ChangePlanStatus::Completed, {}, "t"};
        for (auto& id : imported) {
            models::CommitImport op;
            op.skill_id = std::move(id);
            plan.operations.push_back(op);
        }
        return plan;
    }
    testing::CommandHarness h;
};

TEST_F(QueueAfterConfirm, SignedOutQueuesOnlyLinkedSkills) {
    // Queueing nothing is a success that answers false, so the result and the value inside it are
    // checked separately.
    auto queued = queue_after_confirm(h.app, signed_out(), h.service, completed({"new"}));
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_FALSE(*queued);
    EXPECT_THAT(testing::outbox_rows(h.library), IsEmpty());

    queued = queue_after_confirm(h.app, signed_out(), h.service, completed({"new", "linked", "linked"}));
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_TRUE(*queued);
    // A row reads skill, content hash, organization, cloud name, status, attempts and last error.
    // The id given twice yields one row, and the organization and name come from the link.
    EXPECT_THAT(testing::outbox_rows(h.library), ElementsAre("linked|h2|org-l|linked-skill|pending|0|NULL"));
}

TEST_F(QueueAfterConfirm, SignedInQueuesANewSkillWithoutOrganization) {
    auto queued = queue_after_confirm(h.app, signed_in(), h.service, completed({"new"}));
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_TRUE(*queued);
    // Without a link the organization stays NULL and the cloud name is made from the title: "New
    // Skill" becomes new-skill.
    EXPECT_THAT(testing::outbox_rows(h.library), ElementsAre("new|h1|NULL|new-skill|pending|0|NULL"));
}

TEST_F(QueueAfterConfirm, RequestsThatQueueNothingAnswerFalse) {
    // The skill is gone by the time the rows are written.
    auto queued = queue_after_confirm(h.app, signed_in(), h.service, completed({"vanished"}));
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_FALSE(*queued);
}

TEST_F(QueueAfterConfirm, AJobTheStoppedRuntimeDropsFailsTheStep) {
    // Stopped before the call, so the queueing job is dropped. That must surface as an error,
    // since answering false would look like a plan with nothing to upload.
    h.runtime->shutdown();
    auto queued = queue_after_confirm(h.app, signed_in(), h.service, completed({"new"}));
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().message(), "Cloud upload task failed");
    EXPECT_THAT(testing::outbox_rows(h.library), IsEmpty());
}

}  // namespace
}  // namespace quenmarrow::shell
