// spawn_outbox_pass over a counting pass: what it needs from the shared state,
// what each outcome of a pass pushes or prints, and the one pass of start-up.
#include "shell/outbox_pass.h"

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "shell/library_startup.h"

namespace quenmarrow::shell {
namespace {

using json = nlohmann::json;

// The pass runs in the background, so each test shuts the runtime down, directly or through
// passes(), before it reads the run count or the events. The counting pass stands in for the real
// upload, and its handled and failure fields must be set before the spawn.
class OutboxPassSpawn : public CommandsFixture {};

TEST_F(OutboxPassSpawn, NothingRunsWithoutASharedPass) {
    // CloudAuth is shared and only the pass is left out, so the missing pass alone explains why
    // nothing runs.
    h.state->manage(make_auth(false));
    spawn_outbox_pass(h.app);
    EXPECT_EQ(passes(), 0);
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(OutboxPassSpawn, OnlyAPassThatHandledEntriesPushesTheState) {
    share_cloud();
    spawn_outbox_pass(h.app);
    h.runtime->shutdown();
    EXPECT_EQ(pass->runs, 1);
    EXPECT_FALSE(pass->retried_failed) << "the background pass leaves failed rows alone";
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(OutboxPassSpawn, TwoHandledEntriesPushOneCloudUpload) {
    share_cloud();
    pass->handled = 2;
    spawn_outbox_pass(h.app);
    EXPECT_EQ(passes(), 1);
    ASSERT_EQ(events(), std::vector<std::string>{"inventory:cloud_upload"});
    // The state is compared as parsed JSON, so key order does not matter. The namespace is spelled
    // out because json alone means the nlohmann alias here.
    EXPECT_EQ(json::parse(event_text(0))["state"],
              json::parse(quenmarrow::json::write_text(h.service->app_state().value())));
}

TEST_F(OutboxPassSpawn, AFailedPassIsPrintedAndPushesNothing) {
    share_cloud();
    pass->failure = "boom";
    ::testing::internal::CaptureStderr();
    spawn_outbox_pass(h.app);
    // Shutting down before the captured text is read makes sure the background task has already
    // printed its message.
    h.runtime->shutdown();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quenmarrow cloud upload pass failed: boom\n");
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST(OutboxPassStartUp, StartUpSharesCloudAuthAndTheServiceAndStartsOnePass) {
    // The harness is told not to share the service, so finding it in the state later proves that
    // start-up shared it.
    testing::CommandHarness h(shell::command_table(), {.dialog_service = nullptr, .share_service = false});
    auto pass = std::make_shared<CountingPass>();
    h.state->manage<OutboxPass>(pass);
    ASSERT_TRUE(start_library_service(h.app, h.service));
    EXPECT_NE(h.state->get<cloud::CloudAuth>(), nullptr);
    EXPECT_EQ(h.state->get<service::QuenmarrowService>(), h.service);
    // A second manage of the same type answers false, so the CloudAuth from start-up stays in
    // place.
    EXPECT_FALSE(h.state->manage(make_auth(true))) << "the cloud commands find this one";
    h.runtime->shutdown();
    EXPECT_EQ(pass->runs, 1);
}

}  // namespace
}  // namespace quenmarrow::shell
