// retry_cloud_uploads through the real router and the start-up pass, against
// the fake cloud: the state answered and pushed once, failed rows sent again,
// a running pass taking the request as its next iteration, and rejections
// that push nothing.
#include <gmock/gmock.h>

#include <cerrno>

#include "platform/sys/hooks.h"
#include "publishing_commands_fixture.h"
#include "service/app_state_point.h"
#include "shell/cloud_outbox_pass.h"
#include "shell/library_startup.h"

namespace quenmarrow::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using cloud::upload::testing_support::kPersonal;
using testing::FakeCloud;

// Each test drives the command through h.call, then looks for its effect in three places: the
// answer text, the events the sink recorded and the writes the fake cloud received. Rows are
// seeded by committing a skill, queueing it and, where a test needs it, rewriting the outbox
// status by SQL. A row that was uploaded reads back as gone. Where the pass runs behind the call
// that started it, the tests poll with eventually instead of checking once.
class RetryCloudUploads : public PublishingCommandsTest {};

TEST_F(RetryCloudUploads, WithNothingQueuedItAnswersAndPushesTheState) {
    const auto answered = h.call("retry_cloud_uploads");
    EXPECT_EQ(answered, state_answer());
    EXPECT_THAT(events(), ElementsAre("inventory:cloud_upload"));
    EXPECT_THAT(cloud.writes(), IsEmpty());
}

TEST_F(RetryCloudUploads, AFailedRowIsSentAgain) {
    cloud.committed("u1", "Unpublished");
    cloud.queue("u1");
    // There is no WHERE clause, which is fine only because u1 is the sole queued row.
    cloud.sql("UPDATE cloud_outbox SET status = 'failed', last_error = 'Earlier'");
    const auto answered = h.call("retry_cloud_uploads");
    EXPECT_EQ(answered, state_answer());
    // ElementsAre checks order and count together, so the revision must go up before the skill is
    // patched, and a second send of the same row would fail here.
    EXPECT_THAT(cloud.writes(), ElementsAre("POST " + FakeCloud::revisions_path(kPersonal, "unpublished"),
                                            "PATCH " + FakeCloud::skill_path(kPersonal, "unpublished")));
    EXPECT_EQ(cloud.row("u1"), "gone");
    EXPECT_THAT(events(), ElementsAre("inventory:cloud_upload"));
}

TEST_F(RetryCloudUploads, ARunningPassTakesTheRequestAsItsNextIteration) {
    cloud.committed("u1", "First");
    cloud.committed("u2", "Second");
    cloud.queue("u1");
    cloud.queue("u2");
    // Only u2 starts as failed, so u1 is the upload that gets held and the retry is what should
    // bring u2 in.
    cloud.sql("UPDATE cloud_outbox SET status = 'failed' WHERE skill_id = 'u2'");
    // The pass is filed under OutboxPass, not its concrete type, and must be there before
    // spawn_outbox_pass and the command look for it.
    h.state->manage<OutboxPass>(std::make_shared<CloudOutboxPass>());
    cloud.fake.set_write_knobs("upload", {.hold = 1});
    spawn_outbox_pass(h.app);
    // Without this wait the command could run before the pass had begun, and the test would no
    // longer cover a request made during a pass.
    ASSERT_TRUE(cloud.fake.wait_for_held_writes(1));
    // Answered while the first upload is still held.
    const auto answered = h.call("retry_cloud_uploads");
    EXPECT_EQ(answered, state_answer());
    // The write is still held, so the command answered without waiting for the upload.
    EXPECT_EQ(cloud.fake.held_writes(), 1u);
    cloud.fake.release_writes();
    // u2 can only go after the held upload of u1 is released, so it is the one to poll for; u1 is
    // then checked once.
    EXPECT_TRUE(eventually([&] { return cloud.row("u2") == "gone"; })) << cloud.row("u2");
    EXPECT_EQ(cloud.row("u1"), "gone");
}

TEST_F(RetryCloudUploads, RejectionsPushNothing) {
    {
        // The inner block limits the injected EIO to the first call, before the second harness is
        // used.
        platform::sys::hooks::ScopedHooks scoped;
        platform::sys::hooks::fail_at_point(std::string(service::kAppStateReadPoint), EIO);
        EXPECT_EQ(h.call("retry_cloud_uploads"), mapped(CoreError::from_os(EIO).message()));
    }
    EXPECT_THAT(events(), IsEmpty());

    testing::CommandHarness unchosen;
    // This harness never chooses a library but shares the signed-in auth, so the missing library
    // is the reason for the rejection.
    unchosen.state->manage(cloud.auth);
    EXPECT_EQ(unchosen.call("retry_cloud_uploads"), mapped("Choose a Quenmarrow Library first"));
    EXPECT_THAT(unchosen.sink->events(), IsEmpty());
}

TEST_F(RetryCloudUploads, StartUpRunsOneRealPass) {
    cloud.committed("u1", "Unpublished");
    cloud.queue("u1");
    // No retry is requested in this test; starting the service alone has to send the queued row.
    ASSERT_TRUE(start_library_service(h.app, h.service));
    EXPECT_TRUE(eventually([&] { return cloud.row("u1") == "gone"; })) << cloud.row("u1");
    EXPECT_THAT(cloud.writes(), ElementsAre("POST " + FakeCloud::revisions_path(kPersonal, "unpublished"),
                                            "PATCH " + FakeCloud::skill_path(kPersonal, "unpublished")));
}

}  // namespace
}  // namespace quenmarrow::shell
