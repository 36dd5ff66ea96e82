// The check and apply commands' work over the scripted sync service and the
// fake catalog: what a counted check carries and where its failures stop it,
// the selection refused before anything is marked, and the events a finished
// check announces, chosen from its counts alone.
#include "cloud/sync/update_commands.h"

#include <gtest/gtest.h>

#include "cloud/sync/sync_fixture.h"
#include "cloud/sync/update_plans.h"
#include "error/command_error.h"

namespace quenmarrow::cloud::sync {
namespace {

using models::InventoryChangeReason;

// Checks the path from a counted check to the events it announces, and the apply command beside
// it. A check returns a CountedCheck, check_events turns its counts into at most one inventory
// reason and a reviews flag, and summary_of takes out the summary. The first test fills the counts
// by hand and needs no service. The others run the real commands over two linked skills, one of
// them pinned, and read the service's call log to see how far each command went.
TEST(CheckEvents, FollowTheCountsOfWhatChanged) {
    const models::CloudUpdateItem item{"c1",         "one", "s1", std::nullopt, std::string(64, 'a'),
                                       std::nullopt, 2};
    struct Case {
        const char* name;
        bool update;
        std::size_t applied, favorites, conflicts, reviews, prepared;
        std::optional<InventoryChangeReason> inventory;
        // True in the rows where conflicts, reviews or prepared is 1. A conflict alone sets both
        // outputs, MetadataChanged and the reviews push, whereas one applied change sets just the
        // inventory reason.
        bool pushes_reviews;
    } cases[] = {
        {"nothing", false, 0, 0, 0, 0, 0, std::nullopt, false},
        {"an update", true, 0, 0, 0, 0, 0, InventoryChangeReason::CloudUpdateAvailable, false},
        {"an update wins over metadata", true, 1, 1, 0, 0, 0, InventoryChangeReason::CloudUpdateAvailable,
         false},
        {"applied metadata", false, 1, 0, 0, 0, 0, InventoryChangeReason::MetadataChanged, false},
        {"a favourite", false, 0, 1, 0, 0, 0, InventoryChangeReason::MetadataChanged, false},
        {"a conflict", false, 0, 0, 1, 0, 0, InventoryChangeReason::MetadataChanged, true},
        {"a changed review", false, 0, 0, 0, 1, 0, std::nullopt, true},
        {"a prepared review", false, 0, 0, 0, 0, 1, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountedCheck counted;
        // One item is enough, since the rows vary whether there is an update and not how many.
        // With an update, applied = 1 and favorites = 1, the reason is still CloudUpdateAvailable.
        if (c.update) counted.summary.updates.push_back(item);
        counted.metadata_applied = c.applied;
        counted.favorites_changed = c.favorites;
        counted.metadata_conflicts = c.conflicts;
        counted.reviews_changed = c.reviews;
        counted.reviews_prepared = c.prepared;
        EXPECT_EQ(check_events(counted), (CheckEvents{c.inventory, c.pushes_reviews}));
    }
}

class UpdateCommandWork : public testing_support::SyncFixture {
protected:
    // "a" a plain update, "b" pinned to a revision the user chose.
    void SetUp() override {
        publish_linked({"a", "b"});
        // links[1] is "b", because links follow the order of publishing.
        service.downloads.links[1].pinned_revision_id = "chosen";
    }
    // Passing false gives a sign-in that the check must refuse.
    Result<CountedCheck> check(bool configured = true) {
        return check_cloud_updates_counted(auth(configured), service, catalog_http, *bundle_http);
    }
    Result<models::ChangePlan> apply(const models::CloudUpdateSelection& selection) {
        return apply_cloud_updates_with(auth(), service, selection, catalog_http, *bundle_http);
    }
};

// Each scripted count has a different value (2, 1 and 3), so two swapped fields would show up as a
// mismatch.
TEST_F(UpdateCommandWork, ACountedCheckCarriesTheChecksCountsAndTheOpenLocalChanges) {
    service.changes = {{"review-9", "local-a", "placement-1", "/agents/claude/a"}};
    service.applied_count = 2;
    service.favorites_count = 1;
    service.resolved_count = 3;
    auto counted = check();
    ASSERT_TRUE(counted) << counted.error().message();
    // The pinned "b" is listed as an update too; being pinned changes how it is handled, not
    // whether it is reported.
    ASSERT_EQ(counted->summary.updates.size(), 2u);
    EXPECT_EQ(counted->summary.updates[0].cloud_skill_id, "a");
    EXPECT_EQ(counted->summary.updates[1].cloud_skill_id, "b");
    EXPECT_EQ(counted->summary.updates[1].to_hash, published["b"].hash);
    EXPECT_EQ(counted->summary.local_changes, service.changes);
    EXPECT_FALSE(counted->summary.checked_at.empty());
    EXPECT_EQ(counted->metadata_applied, 2u);
    EXPECT_EQ(counted->favorites_changed, 1u);
    // Reviews resolved by the check and reviews newly opened are counted apart: the scripted 3
    // stays 3, and the one opened for "b" goes into reviews_prepared.
    EXPECT_EQ(counted->reviews_changed, 3u);
    EXPECT_EQ(counted->reviews_prepared, 1u) << "the pinned one's review opened";
    ASSERT_EQ(service.downloads.opened_reviews.size(), 1u);
    EXPECT_EQ(service.downloads.opened_reviews[0].skill_id, "local-b");
    // The candidate downloaded for the review is discarded before the check returns.
    EXPECT_EQ(areas_on_disk(), 0u);
    // Local changes are read last, after the review of "b" has been opened.
    EXPECT_EQ(service.log().back(), "local_changes");
    EXPECT_EQ(summary_of(*counted), counted->summary);
}

TEST_F(UpdateCommandWork, TheFirstFailureEndsTheCheckWithItsText) {
    const std::string task_failed(kUpdateTaskFailed);
    struct Case {
        const char* name;
        std::function<void(testing_support::ScriptedSyncService&)> script;
        bool configured;
        std::string text;
        // The last logged call shows where the check stopped. The signed-out row ends at
        // library_root, so the library is looked at before the sign-in.
        const char* last_call;
    } cases[] = {
        {"no library", [](auto& s) { s.downloads.configured = false; }, true,
         "Choose a Quenmarrow Library first", "library_root"},
        {"signed out", [](auto&) {}, false, std::string(kSignInRequired), "library_root"},
        {"a throwing record", [](auto& s) { s.downloads.throws_in = "record_cloud_check"; }, true,
         task_failed, "record_cloud_check"},
        {"a failing resolve",
         [](auto& s) { s.downloads.failures["resolve_update_reviews_except"] = "no resolve"; }, true,
         "no resolve", "resolve_update_reviews_except"},
        {"unreadable local changes", [](auto& s) { s.downloads.failures["local_changes"] = "no changes"; },
         true, "no changes", "local_changes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture's service, so calls, failures and roles are reset before each
        // script. Without this, log().back() and the role count could come from an earlier row.
        service.downloads.calls.clear();
        service.downloads.configured = true;
        service.downloads.throws_in.clear();
        service.downloads.failures.clear();
        service.roles.clear();
        c.script(service);
        const std::size_t catalog_requests = fake.catalog_requests();
        auto counted = check(c.configured);
        ASSERT_FALSE(counted);
        EXPECT_EQ(counted.error().message(), c.text);
        EXPECT_EQ(service.log().back(), c.last_call);
        // Compared as a string_view to match the text and not the pointer.
        if (std::string_view(c.last_call) == "library_root") {
            EXPECT_EQ(fake.catalog_requests(), catalog_requests) << "refused before the catalog";
        } else {
            EXPECT_EQ(service.roles.size(), 2u) << "the roles stored before the failure stay";
        }
    }
    // The error code is worked out from the message text, so rewording the task failure can change
    // the code callers receive.
    EXPECT_EQ(command_error(task_failed).code, "NETWORK");
}

TEST_F(UpdateCommandWork, ApplyMarksOnlyWhatTheSelectionChose) {
    // An empty list is not a way to say "all": it is refused, and CloudUpdateSelectAll is the
    // separate type for that.
    auto refused = apply(std::vector<std::string>{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Choose at least one skill to update");
    // Naming a pinned skill is an error, while selecting all passes over it without one, as the
    // plan below shows with just "a" in it.
    auto pinned = apply(std::vector<std::string>{"b"});
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().message(), kPinnedHeld);
    // ever_marked keeps the history of marks and updating holds the current ones, so this proves
    // that no mark was made even briefly.
    EXPECT_TRUE(service.ever_marked.empty()) << "refused before anything is marked";

    auto plan = apply(models::CloudUpdateSelectAll{});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(service.ever_marked, std::vector<std::string>{"local-a"});
    EXPECT_TRUE(service.updating.empty());
    ASSERT_EQ(service.downloads.updates.size(), 1u);
    ASSERT_EQ(service.downloads.updates[0].size(), 1u);
    EXPECT_EQ(service.downloads.updates[0][0].source.cloud_skill_id, "a");

    // Scripted after the successful apply, so the checks above see one plan. The throw becomes the
    // fixed failure text and the mark on "a" still ends.
    service.downloads.throws_in = "prepare_cloud_update";
    auto thrown = apply(models::CloudUpdateSelectAll{});
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), kUpdateTaskFailed);
    EXPECT_TRUE(service.updating.empty());
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
