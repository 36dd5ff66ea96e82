// The metadata side of the sync on the real library service: held-back updates
// become conflicts at the link's generation, and a push the cloud took whose
// version was never recorded (the process was killed) is still recognised as
// this installation's own and adopted.
#include "cloud/sync/metadata_snapshots.h"
#include "cloud/sync/own_metadata_write.h"
#include "cloud/sync_service/library_metadata_sync_service.h"
#include "service/cloud_fixture.h"
#include "support/crash_harness.h"
#include "support/metadata_records.h"

namespace quenmarrow::service {
namespace {

class MetadataSync : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        sql("UPDATE cloud_links SET metadata_dirty = 1, cloud_metadata_version = 4 WHERE skill_id = 'l1'");
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }
    std::shared_ptr<QuenmarrowService> fresh() { return QuenmarrowService::create(settings_path, manager); }
};

using testing::attempt;

TEST_F(MetadataSync, HeldBackUpdatesOpenConflictsThatApply) {
    cloud::sync::LibraryMetadataSyncService sync(service);
    models::CloudMetadataUpdate update;
    update.skill_id = "l1";
    update.title = "Cloud";
    update.source.metadata_version = 6;
    update.metadata_generation = 1;  // seen before a local edit
    auto applied = sync.apply_cloud_metadata({update}).value();
    ASSERT_EQ(applied.skipped.size(), 1u);
    auto conflicts = cloud::sync::conflicts_for_stale_metadata(sync, applied.skipped).value();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].local.title, "Linked");
    ASSERT_TRUE(sync.open_metadata_conflicts(conflicts));
    const auto review =
        one("SELECT id FROM review_items WHERE kind = 'metadata_conflict' AND status = 'open'");
    // Taking the cloud side applies: the review carries the generation its local side was read at.
    auto open = service->metadata_conflict(review).value();
    EXPECT_EQ(open.cloud_apply.metadata_generation, std::optional<std::int64_t>(3));
    EXPECT_EQ(sync.apply_cloud_metadata({open.cloud_apply}).value().applied, 1u);
    EXPECT_EQ(one("SELECT status FROM review_items WHERE id = '" + review + "'"), "resolved");
    EXPECT_EQ(sync.apply_personal_favorites({}).value(), 0u);
}

TEST_F(MetadataSync, APushTakenButNeverRecordedIsStillOurs) {
    const auto sent = attempt(3, "Pushed");
    auto end = testing::run_in_child([&] {
        if (!fresh()->record_metadata_attempt("l1", sent)) return 1;
        testing::kill_self();  // the push went out; its reply never arrived
    });
    EXPECT_TRUE(end.killed_by_sigkill()) << end.describe();

    auto later = fresh();
    auto links = later->local_cloud_links().value();
    auto link =
        std::find_if(links.begin(), links.end(), [](const auto& each) { return each.skill_id == "l1"; });
    ASSERT_NE(link, links.end());
    auto other = sent.snapshot;
    other.title = "Someone else";
    EXPECT_EQ(cloud::sync::own_metadata_write(*link, other, 5), std::nullopt);
    auto own = cloud::sync::own_metadata_write(*link, sent.snapshot, 5);
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, (cloud::sync::OwnMetadataWrite{"l1", 5, 3}));
    ASSERT_TRUE(cloud::sync::LibraryMetadataSyncService(later).adopt_own_cloud_metadata(
        own->skill_id, own->version, own->generation));
    EXPECT_EQ(
        one("SELECT cloud_metadata_version || ' ' || metadata_dirty FROM cloud_links WHERE skill_id = 'l1'"),
        "5 0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM review_items WHERE status = 'open'"), "0");
}

}  // namespace
}  // namespace quenmarrow::service
