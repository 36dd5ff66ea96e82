// Outbox passes ended abruptly in a forked child, at the named points after a
// reply is mapped or an upload recorded, and at random moments; a pass of a
// fresh service then finishes the work without a second revision or push.
#include <gmock/gmock.h>

#include <random>
#include <thread>

#include "cloud/upload/outbox_fixture.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"

namespace quenmarrow::cloud::upload {
namespace {

namespace hooks = platform::sys::hooks;
using testing_support::kPersonal;
constexpr int kEnded = 7;

class OutboxCrashes : public testing_support::OutboxFixture {
protected:
    void SetUp() override {
        OutboxFixture::SetUp();
        // A forked child must not inherit a running watcher or a held lock.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }
    // One pass of a fresh service and sign-in in a child, ended at the point.
    testing::ChildEnd pass_ended_at(const std::string& point) {
        auto end = testing::run_in_child([&] {
            hooks::exit_at_point(point, kEnded);
            auto fresh = service::QuenmarrowService::create(settings_path, manager);
            auto child_auth = testing::fake_cloud_auth(fake, store, std::chrono::seconds(5));
            static_cast<void>(run_outbox_with(child_auth, fresh, catalog_http, upload_http, false));
            return 0;
        });
        signed_in_again();
        return end;
    }
    // The child rotated the refresh token this process still holds.
    void signed_in_again() {
        fake.issue_refresh_token(*store->refresh_token);
        auth = std::make_shared<CloudAuth>(testing::fake_cloud_auth(fake, store, std::chrono::seconds(5)));
    }
    Result<std::size_t> fresh_pass() {
        auto fresh = service::QuenmarrowService::create(settings_path, manager);
        return run_outbox_with(*auth, fresh, catalog_http, upload_http, false);
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> seen;
        for (const auto& request : fake.writes()) seen.push_back(request.method + " " + header(request, "idempotency-key"));
        return seen;
    }
};

TEST_F(OutboxCrashes, AtEachNamedPointTheNextPassFinishesOnce) {
    const struct {
        std::string point;
        std::size_t requests;  // by the ended pass
    } cases[] = {
        {"outbox.revision_reply_mapped", 1},
        {"outbox.upload_recorded", 1},
        {"outbox.metadata_reply_mapped", 2},
    };
    int skill = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.point);
        const std::string id = "s" + std::to_string(++skill);
        const std::string hash = committed(id, id);
        queue(id);
        const auto before = fake.writes().size();
        const auto end = pass_ended_at(each.point);
        ASSERT_EQ(end.code, kEnded) << end.describe();
        ASSERT_EQ(fake.writes().size(), before + each.requests);

        auto handled = fresh_pass();
        ASSERT_TRUE(handled) << handled.error().message();
        EXPECT_EQ(row(id), "gone");
        const auto sent = keys();
        // The revision was sent once more only when its record was lost, under the same key.
        const bool replayed_post = each.point == "outbox.revision_reply_mapped";
        ASSERT_EQ(sent.size(), before + 2 + (replayed_post ? 1 : 0) + (each.requests == 2 ? 1 : 0));
        if (replayed_post) {
            EXPECT_EQ(sent[before], sent[before + 1]);
        }
        if (each.requests == 2) {
            EXPECT_EQ(sent[before + 1], sent[before + 2]);
        }
        const auto cloud = fake.skill(kPersonal, id).value();
        ASSERT_EQ(cloud.revisions.size(), 1u);
        EXPECT_EQ(cloud.metadata_version, 1);
        EXPECT_EQ(link(id, "cloud_revision_id || ' ' || cloud_revision_hash || ' ' || cloud_metadata_version"),
                  cloud.revisions[0].id + " " + hash + " 1");
    }
}

TEST_F(OutboxCrashes, APassKilledAtRandomMomentsLeavesWorkAFreshPassFinishes) {
    std::mt19937 random(std::random_device{}());
    const int rounds = testing::crash_iterations(6);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // New skills each round: the cloud keeps a name it once gave out.
        std::vector<std::string> ids;
        for (int i = 1; i <= 5; ++i) {
            ids.push_back("r" + std::to_string(round) + "s" + std::to_string(i));
            committed(ids.back(), ids.back());
            queue(ids.back());
        }
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400'000)(random));
        static_cast<void>(testing::run_in_child_killed_after(
            [&] {
                auto fresh = service::QuenmarrowService::create(settings_path, manager);
                auto child_auth = testing::fake_cloud_auth(fake, store, std::chrono::seconds(5));
                static_cast<void>(run_outbox_with(child_auth, fresh, catalog_http, upload_http, false));
                return 0;
            },
            delay));
        // The fake finishes whatever the killed child had sent before this process signs in
        // again: a token refresh of the child's handled later would spend the token issued here.
        for (auto seen = fake.requests().size();;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto now = fake.requests().size();
            if (now == seen) break;
            seen = now;
        }
        signed_in_again();
        auto handled = fresh_pass();
        ASSERT_TRUE(handled) << handled.error().message();
        EXPECT_THAT(testing::outbox_rows(library), ::testing::IsEmpty());
        for (const auto& id : ids) {
            SCOPED_TRACE(id);
            const auto cloud = fake.skill(kPersonal, id);
            ASSERT_TRUE(cloud);
            ASSERT_EQ(cloud->revisions.size(), 1u);
            EXPECT_EQ(cloud->metadata_version, 1);
            EXPECT_EQ(link(id, "cloud_revision_id || ' ' || cloud_metadata_version"), cloud->revisions[0].id + " 1");
        }
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
