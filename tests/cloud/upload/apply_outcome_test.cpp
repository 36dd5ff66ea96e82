// Storing an outcome on a real library: each kind's effect on the row, the
// guarded delete that keeps a row re-armed meanwhile, and service errors
// handed back as they are.
#include "cloud/upload/apply_outcome.h"

#include <gmock/gmock.h>

#include <cerrno>

#include "database/sqlite_statement.h"
#include "platform/sys/hooks.h"
#include "service/cloud_fixture.h"

namespace quenmarrow::cloud::upload {
namespace {

namespace hooks = platform::sys::hooks;

class ApplyOutcome : public service::CloudFixture {
protected:
    // Enqueues without a content hash and returns the row as stored at that moment, so a test can
    // keep it as a stale snapshot while the table moves on. If the row is missing, the failure is
    // recorded but the test goes on with an empty row.
    database::CloudOutboxRow queued(const std::string& skill_id) {
        EXPECT_TRUE(service->enqueue_cloud_uploads({{skill_id, std::nullopt}}));
        const auto all = service->cloud_outbox().value();
        for (const auto& row : all)
            if (row.skill_id == skill_id) return row;
        ADD_FAILURE() << "no row for " << skill_id;
        return {};
    }
    // Gives the stored state as "status|last_error|attempts", for example "failed|Too large|1", or
    // "gone" when the row does not exist. It reads the table directly, so it shows the effect of a
    // call whatever that call returned.
    std::string row_of(const std::string& skill_id) {
        auto found =
            rows("SELECT status, last_error, attempts FROM cloud_outbox WHERE skill_id = '" + skill_id + "'");
        return found.empty() ? "gone" : found.front();
    }
};

TEST_F(ApplyOutcome, EachKindSettlesTheRowItsWay) {
    const struct {
        UploadOutcome outcome;
        std::string first, second;
    } cases[] = {
        {UploadOutcome::conflict("Name taken"), "conflict|Name taken|1", "conflict|Name taken|2"},
        {UploadOutcome::failed("Too large"), "failed|Too large|1", "failed|Too large|2"},
        {UploadOutcome::pending("Offline"), "pending|Offline|1", "pending|Offline|2"},
        {UploadOutcome::unchanged(), "pending|NULL|0", "pending|NULL|0"},
        {UploadOutcome::done(), "gone", "gone"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.first);
        const auto row = queued("l1");
        ASSERT_TRUE(apply_outcome(*service, row, each.outcome));
        EXPECT_EQ(row_of("l1"), each.first);
        // The same snapshot is applied again. A count of 2 must therefore come from the attempts
        // stored in the table, since the snapshot was taken before the first call. For done() the
        // row is already deleted, and the repeat must still succeed.
        ASSERT_TRUE(apply_outcome(*service, row, each.outcome));
        EXPECT_EQ(row_of("l1"), each.second);
        // The next case queues "l1" again and expects its attempts to start from 0, so no row may
        // carry over.
        sql("DELETE FROM cloud_outbox");
    }
}

TEST_F(ApplyOutcome, DoneKeepsARowThatMovedWhileItWasHandled) {
    const auto read = queued("l1");
    // A revision confirmed during the upload re-arms the same row with its hash.
    testing::committed_skill(library, "l1", "Linked", "h4");
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"l1", std::nullopt}}));
    ASSERT_TRUE(apply_outcome(*service, read, UploadOutcome::done()));
    // The row kept its id but now holds h4, which the snapshot lacks. Applying done() reports
    // success although it deleted nothing.
    EXPECT_EQ(one("SELECT id, content_hash FROM cloud_outbox"), read.id + "|h4");

    const auto again = service->cloud_outbox().value().at(0);
    ASSERT_TRUE(save_name("l1", "Edited"));  // a local edit raises the link's generation
    ASSERT_TRUE(apply_outcome(*service, again, UploadOutcome::done()));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "1");

    // A fresh read matches the current row and generation, so this time the delete goes through.
    ASSERT_TRUE(apply_outcome(*service, service->cloud_outbox().value().at(0), UploadOutcome::done()));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "0");
}

TEST_F(ApplyOutcome, ServiceErrorsComeBackUnchanged) {
    hooks::ScopedHooks scoped;
    const auto row = queued("u1");
    // Runs one service call with EIO injected at the database write point and returns its outcome
    // as text. The second reset lets later queries, such as row_of, work again.
    auto failing = [&](auto&& call) {
        hooks::reset();
        hooks::fail_at_point(std::string(database::kWritePoint), EIO, 1, 100);
        std::string text = service::outcome(call());
        hooks::reset();
        return text;
    };
    const std::string update =
        failing([&] { return service->update_cloud_outbox(row.id, "failed", std::string("x"), 1); });
    const std::string remove = failing([&] { return service->delete_cloud_outbox_if_generation(row); });
    // Without these checks, two calls that both succeeded would also compare equal below.
    ASSERT_NE(update, "ok");
    ASSERT_NE(remove, "ok");
    EXPECT_EQ(failing([&] { return apply_outcome(*service, row, UploadOutcome::failed("x")); }), update);
    EXPECT_EQ(failing([&] { return apply_outcome(*service, row, UploadOutcome::done()); }), remove);
    // Neither failed write left a trace: the attempts are still 0 and the row was not deleted.
    EXPECT_EQ(row_of("u1"), "pending|NULL|0");
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
