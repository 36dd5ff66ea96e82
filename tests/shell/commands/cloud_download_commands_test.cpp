// The download commands through the real router against the HTTPS fake: the
// preparation pushes its two events whatever happened, an install is applied
// and announced as a confirmed plan, and a failed install still shows the
// state it left.
#include <gtest/gtest.h>

#include <cerrno>

#include "cloud_commands_fixture.h"
#include "platform/sys/hooks.h"
#include "service/app_state_point.h"

namespace quenmarrow::shell {
namespace {

namespace hooks = platform::sys::hooks;
using testing::CommandHarness;
using Events = std::vector<std::string>;

const Events kPrepared{"inventory:cloud_download_prepared", "reviews"};
const Events kCompleted{"inventory:change_plan_completed", "reviews"};

class CloudDownloadCommands : public CloudCommandsFixture {
protected:
    std::string prepare(const std::vector<std::string>& ids) {
        return h.call("prepare_cloud_download", nlohmann::json{{"cloudSkillIds", ids}}.dump());
    }
    std::string install(const std::string& skill_id, const Published& revision,
                        const std::string& expected_hash = "") {
        return h.call("install_cloud_revision", install_args(skill_id, revision, expected_hash));
    }
};

TEST_F(CloudDownloadCommands, APreparationPushesItsEventsWhateverItsOutcome) {
    publish("org-a", "fresh");
    const auto held = publish("org-a", "held");
    set_revisions("org-a", "held", {{held, "held", "org-a"}});
    ASSERT_EQ(status_of(install("held", held)), "completed");

    struct Case {
        std::vector<std::string> ids;
        std::string answer;  // a status, or the whole envelope
    } cases[] = {
        // The page never sends an empty list; the table maps its text like any download refusal.
        {{},
         error_object("NETWORK",
                      "The GitHub skill could not be downloaded and validated.\",\"field\":\"sourceUrl")},
        {{"held"}, "completed"},
        {{"fresh"}, "prepared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        forget_events();
        const std::string envelope = prepare(c.ids);
        if (c.answer.starts_with("{"))
            EXPECT_EQ(envelope, c.answer);
        else
            EXPECT_EQ(status_of(envelope), c.answer) << envelope;
        EXPECT_EQ(new_events(), kPrepared);
    }
}

TEST_F(CloudDownloadCommands, AnInstallIsAnnouncedAsAConfirmedPlan) {
    // The catalog's current revision declares another name than the first one.
    const auto first = content("skill", "skill");
    const auto renamed = content("skill", "renamed");
    add_skill("org-a", "skill", "A title", renamed);
    set_revisions("org-a", "skill", {{first, "skill", "org-a"}, {renamed, "skill", "org-a"}});
    forget_events();
    const std::string envelope = install("skill", first);
    EXPECT_EQ(status_of(envelope), "completed") << envelope;
    EXPECT_EQ(value_of(envelope)["kind"], "import");
    EXPECT_EQ(new_events(), kCompleted);
    EXPECT_EQ(outbox_rows(), 0u) << "a cloud install publishes nothing";
    EXPECT_EQ(rows("SELECT downloaded_hash FROM cloud_links"), std::vector<std::string>{first.hash});

    // The renaming revision waits in Review, announced the same way.
    forget_events();
    EXPECT_EQ(status_of(install("skill", renamed)), "needs_review");
    EXPECT_EQ(new_events(), kCompleted);
    EXPECT_EQ(
        rows("SELECT json_extract(details_json, '$.reason') FROM review_items WHERE kind = 'update_review' "
             "AND status = 'open'"),
        std::vector<std::string>{"naming"});
    EXPECT_EQ(rows("SELECT downloaded_hash FROM cloud_links"), std::vector<std::string>{first.hash});
}

TEST_F(CloudDownloadCommands, AFailedInstallShowsTheStateItLeft) {
    const auto first = publish("org-a", "skill");
    set_revisions("org-a", "skill", {{first, "skill", "org-a"}});
    forget_events();
    EXPECT_EQ(install("skill", first, std::string(64, 'a')),
              error_object("NETWORK", "The cloud skill could not be downloaded and verified."));
    EXPECT_EQ(new_events(), kPrepared);
    EXPECT_EQ(rows("SELECT count(*) FROM cloud_links"), std::vector<std::string>{"0"});
}

// The state read after the install fails: the applied plan is answered and nothing announced.
TEST_F(CloudDownloadCommands, AnInstallWhoseStateCannotBeReadAnswersThePlanAlone) {
    const auto first = publish("org-a", "skill");
    set_revisions("org-a", "skill", {{first, "skill", "org-a"}});
    hooks::ScopedHooks scoped;
    hooks::start_recording(false);
    // The installation's own confirmation reads the state first.
    hooks::fail_at_point(std::string(service::kAppStateReadPoint), EIO, 2);
    forget_events();
    const std::string envelope = install("skill", first);
    EXPECT_EQ(status_of(envelope), "completed") << envelope;
    EXPECT_EQ(new_events(), Events{});
    int reads = 0;
    for (const auto& point : hooks::recorded_points()) reads += point.name == service::kAppStateReadPoint;
    EXPECT_EQ(reads, 2) << "no read after the failed one";
    EXPECT_EQ(rows("SELECT downloaded_hash FROM cloud_links"), std::vector<std::string>{first.hash});
    EXPECT_EQ(outbox->runs(), 0u);
}

}  // namespace
}  // namespace quenmarrow::shell
