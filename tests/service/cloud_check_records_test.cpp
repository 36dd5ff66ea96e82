// What an update check stores per seen revision (one transaction, entries
// before a failure kept), and the updating set that marks skills as being
// updated.
#include <gtest/gtest.h>

#include "cloud_fixture.h"

namespace quenmarrow::service {
namespace {

// Drives update checks and updating marks through the service on a library whose three linked
// skills all start at revision r-old. Results of a check are read back with SQL from the link
// rows, so they show what was stored. Marks are read through the app state, where they replace a
// skill's sync status until they are finished. The fixture rows must be in place first, since a
// check only changes the links named in its list.
const std::string kOld(64, 'a');
const std::string kNew(64, 'b');

class CloudCheckRecords : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        testing::committed_skill(library, "l2", "Second", "h4");
        testing::committed_skill(library, "l3", "Third", "h5");
        // The UPDATE has no WHERE, so it also covers l1 from the base fixture. All three links
        // start with the downloaded content and the cloud revision both at kOld.
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug, metadata_generation) VALUES "
            "('l2', 'o1', 'Org One', 'team', 'cloud-l2', 'second', 0), "
            "('l3', 'o1', 'Org One', 'team', 'cloud-l3', 'third', 0);"
            "UPDATE cloud_links SET downloaded_hash = '" +
            kOld +
            "', cloud_revision_id = 'r-old', "
            "cloud_revision_hash = '" +
            kOld + "'");
    }
    static database::CloudRevisionObservation seen(const std::string& skill, const std::string& hash,
                                                   const std::string& time = "2026-02-03T04:05:06+00:00") {
        return {skill, "r-new", hash, 2, time};
    }
    // In SQL a NULL operand makes a whole concatenation NULL, so the sync time, which is unset
    // until a check stores one, is shown as "-".
    std::string link_of(const std::string& skill) {
        return one(
            "SELECT cloud_revision_id || '|' || cloud_revision_hash || '|' || IFNULL(last_synced_at, '-') "
            "FROM cloud_links WHERE skill_id = '" +
            skill + "'");
    }
};

TEST_F(CloudCheckRecords, RecordsEachRevisionAndTheSyncTime) {
    sql("UPDATE cloud_links SET pinned_revision_id = 'r-old' WHERE skill_id = 'l1'");
    ASSERT_TRUE(service->record_cloud_check({seen("l1", kOld), seen("l2", kNew)}));
    // The pin holds l1 at the revision its downloaded content is; the time is taken all the same.
    EXPECT_EQ(link_of("l1"), "r-old|" + kOld + "|2026-02-03T04:05:06+00:00");
    EXPECT_EQ(link_of("l2"), "r-new|" + kNew + "|2026-02-03T04:05:06+00:00");
    // l3 was not in the list, so neither its revision nor its sync time may move.
    EXPECT_EQ(link_of("l3"), "r-old|" + kOld + "|-");
}

TEST_F(CloudCheckRecords, TheFirstBadEntryEndsTheListWithTheEntriesBeforeItKept) {
    struct Case {
        database::CloudRevisionObservation bad;
        std::string error;
    };
    const Case cases[] = {
        {seen("l2", "not-a-hash"), "Invalid content hash"},
        {seen("a.b", kNew), "Invalid identifier"},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Each round has its own second, :01 and then :02. After the first round l1 already holds
        // r-new and kNew, so only the new time proves that this round wrote it again.
        const std::string time = "2026-02-03T04:05:0" + std::to_string(++round) + "+00:00";
        auto recorded = service->record_cloud_check({seen("l1", kNew, time), c.bad, seen("l3", kNew, time)});
        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().message(), c.error);
        // Read on a connection of its own: the first entry is committed, the third never ran.
        EXPECT_EQ(link_of("l1"), "r-new|" + kNew + "|" + time);
        EXPECT_EQ(link_of("l3"), "r-old|" + kOld + "|-");
    }
}

TEST_F(CloudCheckRecords, NeedsALibrary) {
    // This service has its own settings path, where no library was chosen. The library the fixture
    // made must not be picked up in its place.
    auto unconfigured = QuenmarrowService::create(dir / "elsewhere/settings.json", manager);
    auto recorded = unconfigured->record_cloud_check({seen("l1", kNew)});
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().message(), "Choose a Quenmarrow Library first");
}

TEST_F(CloudCheckRecords, UpdatingMarksShowInTheStateUntilTheFirstFinish) {
    auto status_of = [&](const std::string& id) {
        auto state = service->app_state();
        EXPECT_TRUE(state) << state.error().message();
        for (const auto& skill : state->skills)
            if (skill.id == id && skill.cloud) return std::string(json::enum_text(skill.cloud->sync_status));
        return std::string("none");
    };
    // The unmarked status is taken from the service instead of being assumed, so the later checks
    // show that finishing brings back exactly what was there.
    const auto before = status_of("l1");
    ASSERT_NE(before, "updating");
    // Two overlapping marks of one skill: the first finish ends both.
    service->mark_updating({"l1", "l2"});
    service->mark_updating({"l1"});
    EXPECT_EQ(status_of("l1"), "updating");
    EXPECT_EQ(status_of("l2"), "updating");
    service->finish_updating({"l1"});
    EXPECT_EQ(status_of("l1"), before);
    EXPECT_EQ(status_of("l2"), "updating");
    // Finishing an id that has no mark is harmless and does not keep l2 in the same list from
    // being finished.
    service->finish_updating({"l2", "never-marked"});
    EXPECT_EQ(status_of("l2"), before);
}

TEST_F(CloudCheckRecords, APoisonedUpdatingSetIsSkipped) {
    service->mark_updating({"l1"});
    // From here the set can't be used. The mark on l1 made before is no longer shown, later marks
    // and finishes pass without effect, and both the app state and the recording of checks go on
    // working.
    service->updating_skills().poison();
    service->mark_updating({"l2"});
    service->finish_updating({"l1"});
    auto state = service->app_state();
    ASSERT_TRUE(state) << state.error().message();
    for (const auto& skill : state->skills) {
        if (skill.cloud) {
            EXPECT_NE(skill.cloud->sync_status, models::CloudSyncStatus::Updating) << skill.id;
        }
    }
    ASSERT_TRUE(service->record_cloud_check({seen("l1", kNew)}));
}

}  // namespace
}  // namespace quenmarrow::service
