// The events a finished check announces, chosen from its counts alone.
#include "cloud/sync/update_commands.h"

#include <gtest/gtest.h>

namespace quenmarrow::cloud::sync {
namespace {

using models::InventoryChangeReason;

TEST(CheckEvents, FollowTheCountsOfWhatChanged) {
    const models::CloudUpdateItem item{"c1", "one", "s1", std::nullopt, std::string(64, 'a'), std::nullopt, 2};
    struct Case {
        const char* name;
        bool update;
        std::size_t applied, favorites, conflicts, reviews, prepared;
        std::optional<InventoryChangeReason> inventory;
        bool pushes_reviews;
    } cases[] = {
        {"nothing", false, 0, 0, 0, 0, 0, std::nullopt, false},
        {"an update", true, 0, 0, 0, 0, 0, InventoryChangeReason::CloudUpdateAvailable, false},
        {"an update wins over metadata", true, 1, 1, 0, 0, 0, InventoryChangeReason::CloudUpdateAvailable, false},
        {"applied metadata", false, 1, 0, 0, 0, 0, InventoryChangeReason::MetadataChanged, false},
        {"a favourite", false, 0, 1, 0, 0, 0, InventoryChangeReason::MetadataChanged, false},
        {"a conflict", false, 0, 0, 1, 0, 0, InventoryChangeReason::MetadataChanged, true},
        {"a changed review", false, 0, 0, 0, 1, 0, std::nullopt, true},
        {"a prepared review", false, 0, 0, 0, 0, 1, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountedCheck counted;
        if (c.update) counted.summary.updates.push_back(item);
        counted.metadata_applied = c.applied;
        counted.favorites_changed = c.favorites;
        counted.metadata_conflicts = c.conflicts;
        counted.reviews_changed = c.reviews;
        counted.reviews_prepared = c.prepared;
        EXPECT_EQ(check_events(counted), (CheckEvents{c.inventory, c.pushes_reviews}));
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
