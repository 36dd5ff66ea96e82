// The links read while the catalog downloads: what the check's own read after
// the roles were stored would give, and read again when the early read failed.
#include <gtest/gtest.h>

#include "cloud/sync/links_read_ahead.h"
#include "cloud/sync/scripted_sync_service.h"

namespace quenmarrow::cloud::sync {
namespace {

using models::OrganizationRole;
using testing_support::ScriptedSyncService;

// The role passed here stands for what the store held when the links were read, which lets a test
// tell a patched role from one that was read.
database::LocalCloudLink link_in(const std::string& skill, const std::string& organization,
                                 std::optional<OrganizationRole> role) {
    database::LocalCloudLink link;
    link.skill_id = skill;
    link.organization_id = organization;
    link.cloud_skill_id = "c-" + skill;
    link.slug = skill;
    link.title = "T";
    link.organization_role = role;
    return link;
}

TEST(LinksReadAhead, TakesTheRolesStoredMeanwhileLastOneListedWinning) {
    ScriptedSyncService service;
    // The links are filled in before the reader is built, because with true the early read can run
    // on another thread from that moment.
    service.downloads.links = {link_in("a", "o1", OrganizationRole::Member), link_in("b", "o2", std::nullopt),
                               link_in("c", "o3", OrganizationRole::Owner)};
    LinksReadAhead ahead(service, true);
    // o1 is listed twice, so its link must end as Admin and not Owner. o2 fills a role that was
    // unset, and o3 is not listed, so its link keeps the Owner it was read with.
    const OrganizationRoles stored{{"o1", OrganizationRole::Owner},
                                   {"o2", OrganizationRole::Member},
                                   {"o1", OrganizationRole::Admin}};
    auto links = ahead.take(stored);
    ASSERT_TRUE(links) << links.error().message();
    auto expected = service.downloads.links;
    expected[0].organization_role = OrganizationRole::Admin;
    expected[1].organization_role = OrganizationRole::Member;
    EXPECT_EQ(links->size(), expected.size());
    // The size check above does not stop the test, so the loop is bounded by both vectors to avoid
    // indexing past a short result.
    for (std::size_t i = 0; i < expected.size() && i < links->size(); ++i) {
        EXPECT_EQ((*links)[i].skill_id, expected[i].skill_id);
        EXPECT_EQ((*links)[i].organization_role, expected[i].organization_role) << expected[i].skill_id;
    }
    // A single call shows that the roles were patched onto the early result instead of being
    // fetched by a second read.
    EXPECT_EQ(service.calls_of("local_cloud_links"), 1u);
}

TEST(LinksReadAhead, AFailedOrThrowingEarlyReadIsReadAgainInPlace) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "fails");
        ScriptedSyncService service;
        service.downloads.links = {link_in("a", "o1", std::nullopt)};
        // This fails the first call only, so the read made by take() succeeds without further
        // scripting. The throwing case has no such limit and must be switched off by hand.
        if (!throws) service.downloads.fail_at["local_cloud_links"] = 1;
        std::optional<LinksReadAhead> ahead;
        {
            if (throws) service.downloads.throws_in = "local_cloud_links";
            // The loop below waits until the early read has been counted. Clearing throws_in
            // sooner could let that read succeed, and take() would then have nothing to repeat.
            ahead.emplace(service, true);
            while (service.calls_of("local_cloud_links") == 0) std::this_thread::yield();
            // The reading thread shares the script, so it is changed under the mutex. The block
            // ends here to release the lock before take() calls the service again.
            std::lock_guard lock(service.downloads.mutex);
            service.downloads.throws_in.clear();
        }
        auto links = ahead->take({{"o1", OrganizationRole::Admin}});
        ASSERT_TRUE(links) << links.error().message();
        ASSERT_EQ(links->size(), 1u);
        // The read in place is the check's own: nothing to patch.
        EXPECT_EQ((*links)[0].organization_role, std::nullopt);
        EXPECT_EQ(service.calls_of("local_cloud_links"), 2u);
        // A second take reads again, and its failure is the check's failure.
        service.downloads.failures["local_cloud_links"] = "scripted";
        auto again = ahead->take({});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "scripted");
    }
}

// With false, construction makes no call and take() does the only read. That read already comes
// after the roles were stored, so its result is used as it is: the link stays Member although
// Admin was passed in.
TEST(LinksReadAhead, NotStartedItReadsAtTheCheckStep) {
    ScriptedSyncService service;
    service.downloads.links = {link_in("a", "o1", OrganizationRole::Member)};
    LinksReadAhead ahead(service, false);
    EXPECT_EQ(service.calls_of("local_cloud_links"), 0u);
    auto links = ahead.take({{"o1", OrganizationRole::Admin}});
    ASSERT_TRUE(links);
    EXPECT_EQ((*links)[0].organization_role, OrganizationRole::Member);
    EXPECT_EQ(service.calls_of("local_cloud_links"), 1u);
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
