// Which pending updates a selection takes, and the texts of the selections
// refused before anything is marked or downloaded.
#include <gtest/gtest.h>

#include "cloud/sync/update_plans.h"

namespace quenmarrow::cloud::sync {
namespace {

// Runs select_updates over a short list of pending updates, some of them held, and checks which
// ids it takes or which refusal it gives. The helpers build one update from an id and a hold
// reason, where an empty reason means not held, and flatten a result into one string, so that
// choices and refusals fit the same table column.
PendingUpdate pending(const std::string& id, const std::string& hold = "") {
    PendingUpdate update;
    update.item.cloud_skill_id = id;
    update.item.local_skill_id = "local-" + id;
    update.held = !hold.empty();
    update.hold_reason = hold;
    return update;
}

// Ids are joined without a separator in result order, so "AD" checks both the choice and its
// order. An empty success reads "none", apart from any error text.
std::string outcome(const Result<std::vector<PendingUpdate>>& chosen) {
    if (!chosen) return chosen.error().message();
    std::string ids;
    for (const auto& update : *chosen) ids += update.item.cloud_skill_id;
    return ids.empty() ? "none" : ids;
}

TEST(SelectUpdates, Table) {
    const std::vector<PendingUpdate> list{pending("A"), pending("B", "pinned"), pending("C", "naming"),
                                          pending("D")};
    using Ids = std::vector<std::string>;
    std::vector<std::string> two_hundred, two_hundred_one_dup, two_hundred_one_invalid;
    for (int i = 0; i < 200; ++i) two_hundred.push_back("id-" + std::to_string(i));
    two_hundred_one_dup = two_hundred;
    two_hundred_one_dup.push_back("id-0");
    // 199 valid ids plus the two pushed below make 201, so the size refusal must win over the
    // invalid "a.b".
    two_hundred_one_invalid = Ids(two_hundred.begin(), two_hundred.end() - 1);
    two_hundred_one_invalid.push_back("a.b");
    two_hundred_one_invalid.push_back("A");
    struct Case {
        const char* name;
        models::CloudUpdateSelection selection;
        std::string out;
    };
    // Duplicates count towards the limit of 200, yet a repeated id is taken once. Ids{"all"} is
    // looked up as an ordinary id, not as select-all.
    const Case cases[] = {
        {"all", models::CloudUpdateSelectAll{}, "AD"},
        {"pending order", Ids{"D", "A"}, "AD"},
        {"repeated", Ids{"A", "A"}, "A"},
        {"missing", Ids{"zzz"}, "none"},
        {"empty", Ids{}, "Choose at least one skill to update"},
        {"200 matching nothing", two_hundred, "none"},
        {"201 with a duplicate", two_hundred_one_dup, "Cloud skill update request is too large"},
        {"201 with an invalid id", two_hundred_one_invalid, "Cloud skill update request is too large"},
        {"101 bytes", Ids{std::string(101, 'a')}, "Cloud skill update target is invalid"},
        {"100 bytes", Ids{std::string(100, 'a')}, "none"},
        {"a dot", Ids{"a.b"}, "Cloud skill update target is invalid"},
        {"empty id", Ids{""}, "Cloud skill update target is invalid"},
        {"naming before pinned", Ids{"B", "C"}, std::string(kNamingHeld)},
        {"pinned", Ids{"A", "B"}, std::string(kPinnedHeld)},
        {"one id spelled all", Ids{"all"}, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(select_updates(list, c.selection)), c.out) << c.name;
}

// Select-all passes over held updates without an error, whereas naming a held id is refused.
TEST(SelectUpdates, AllWithOnlyHeldUpdatesSelectsNothing) {
    auto chosen =
        select_updates({pending("B", "pinned"), pending("C", "naming")}, models::CloudUpdateSelectAll{});
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->empty());
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
