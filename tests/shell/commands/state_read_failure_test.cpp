// Writes whose following state read fails: the command is rejected with the
// read's error, the written value stays stored, and nothing is pushed or
// started. The read is failed through the test build's named point.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "commands_fixture.h"
#include "platform/sys/hooks.h"
#include "service/app_state_point.h"

namespace quenmarrow::shell {
namespace {

namespace hooks = platform::sys::hooks;
using json = nlohmann::json;

// Makes the state read behind four writing calls fail with EIO, then checks the answer, the stored
// row and the absence of events. The cases run in order on one library and rely on what the setup
// made: the second renames its publisher, the third puts a pack under it and the last changes the
// slug of its queued upload.
class StateReadFailure : public CommandsFixture {};

TEST_F(StateReadFailure, TheSavedValueStaysAndNothingIsAnnounced) {
    share_cloud();
    const std::string publisher_id = publisher();
    const std::string skill = import_skill("alpha");
    // The queued upload supplies the cloud_outbox row that the slug case updates and reads back.
    ASSERT_TRUE(h.service->enqueue_cloud_uploads({{skill, std::nullopt}}));
    const struct {
        std::string command;
        json args;
        std::string stored_query;
        std::string stored;
    } cases[] = {
        {"save_publisher",
         {{"input", {{"displayName", "Kept Publisher"}}}},
         "SELECT count(*) FROM publishers WHERE display_name = 'Kept Publisher'",
         "1"},
        {"save_publisher",
         {{"input", {{"id", publisher_id}, {"displayName", "Renamed Publisher"}}}},
         "SELECT display_name FROM publishers WHERE id = '" + publisher_id + "'",
         "Renamed Publisher"},
        {"save_pack",
         {{"input", {{"publisherId", publisher_id}, {"displayName", "Kept Pack"}, {"sortOrder", 3}}}},
         "SELECT sort_order FROM packs WHERE display_name = 'Kept Pack'",
         "3"},
        {"set_cloud_upload_slug",
         {{"skillId", skill}, {"slug", "kept-name"}},
         "SELECT slug || '|' || status FROM cloud_outbox",
         "kept-name|pending"},
    };
    const std::string failed = mapped(CoreError::from_os(EIO).message());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        // The scope ends with each case, so one case's forced failure and recorded points do not
        // reach the next.
        hooks::ScopedHooks scoped;
        hooks::start_recording(false);
        hooks::fail_at_point(std::string(service::kAppStateReadPoint), EIO);
        forget_events();
        EXPECT_EQ(h.call(c.command, c.args.dump()), failed);
        // A matching point adds 1 and any other adds 0. A total of one means the state was not
        // read before the write, where the failure would have stopped the command too early.
        int reads = 0;
        for (const auto& point : hooks::recorded_points()) reads += point.name == service::kAppStateReadPoint;
        EXPECT_EQ(reads, 1) << "only the read after the write";
        // The query goes to the database after the rejected call, so it shows that the write was
        // not rolled back.
        EXPECT_EQ(rows(c.stored_query), std::vector<std::string>{c.stored});
        EXPECT_EQ(new_events(), std::vector<std::string>{});
    }
    EXPECT_EQ(passes(), 0) << "a slug whose state could not be read starts no pass";
}

}  // namespace
}  // namespace quenmarrow::shell
