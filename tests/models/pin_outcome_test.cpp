// Pin outcomes derived from a plan's own imports and restores, stamped onto
// its reviewed-update operations, and the declared-name change of an update.
#include <gtest/gtest.h>

#include "models/pin_outcomes.h"

namespace quenmarrow::models {
namespace {

// The skill and hash that the cases below ask about. The hashes are only compared as text here:
// 'h' and 'o' are not even hexadecimal digits.
const std::string S = "skill-s";
const std::string H(64, 'h');
const std::string OTHER_HASH(64, 'o');

// The pin is stored inside the reviewed state. state_pin_outcomes gets nothing but the plan, so
// this is where it can find the pin that the tests pass to pin_outcome_for directly.
ConfirmReviewedUpdate reviewed_update(const std::string& skill, const std::string& hash,
                                      std::optional<std::string> pinned) {
    ConfirmReviewedUpdate update;
    update.skill_id = skill;
    update.candidate_hash = hash;
    update.reviewed.installed_hash = OTHER_HASH;
    update.reviewed.local_hash = OTHER_HASH;
    update.reviewed.pinned_revision_id = std::move(pinned);
    return update;
}

// Fills just the skill, the content hash and the cloud source, which are what the import cases
// vary. Passing nullopt makes an import without a cloud source.
CommitImport import_of(const std::string& skill, const std::string& hash,
                       std::optional<CloudImportSource> cloud) {
    CommitImport commit;
    commit.skill_id = skill;
    commit.content_hash = hash;
    commit.cloud = std::move(cloud);
    return commit;
}

// Revision "r2" and version 7 are fixed, so a pin taken from this source must be exactly {"r2",
// 7}. Only the two flags vary.
CloudImportSource source(bool chosen, bool current) {
    CloudImportSource cloud;
    cloud.cloud_revision_id = "r2";
    cloud.cloud_revision_version = 7;
    cloud.chosen_revision = chosen;
    cloud.current_target = current;
    return cloud;
}

// The content hash is H and the two expected hashes are OTHER_HASH, so a match with the update for
// H can only come from the restored content.
RestoreRevision restore_of(std::optional<CloudRestoreTarget> cloud) {
    return RestoreRevision{S, H, OTHER_HASH, OTHER_HASH, std::move(cloud), std::nullopt};
}

PlaceSkill place_of(const std::string& skill) {
    PlaceSkill place;
    place.skill_id = skill;
    return place;
}

TEST(PinOutcomes, DerivedForTheReviewedUpdate) {
    // The pin that a chosen but not current import has to produce, with both values taken from
    // source().
    const PinOutcome pin_r2 = PinOutcomePin{"r2", 7};
    struct Case {
        std::string name;
        std::vector<PlanOperation> others;  // the update of (S, H) is appended after them
        std::optional<std::string> pinned;
        // An empty optional means that no operation in the plan decides the outcome. That is
        // different from PinOutcomeUnchanged, where a matching operation was found and leaves the
        // pin alone.
        std::optional<PinOutcome> expected;
    };
    // For an import with a cloud source, chosen and not current gives a pin. Other flag pairs
    // release an existing pin, or give unchanged when there is none. The first operation matching
    // skill and hash decides, so an external change ahead of a pinning import yields unchanged. A
    // restore with a cloud target pins that revision even without a version: "r0" with an empty
    // version.
    std::vector<Case> cases = {
        {"chosen, not current: pin", {import_of(S, H, source(true, false))}, std::nullopt, pin_r2},
        {"chosen and current, pinned: release",
         {import_of(S, H, source(true, true))},
         "r1",
         PinOutcomeRelease{}},
        {"chosen and current, unpinned: unchanged",
         {import_of(S, H, source(true, true))},
         std::nullopt,
         PinOutcomeUnchanged{}},
        {"not chosen, pinned: release", {import_of(S, H, source(false, false))}, "r1", PinOutcomeRelease{}},
        {"not chosen, unpinned: unchanged",
         {import_of(S, H, source(false, false))},
         std::nullopt,
         PinOutcomeUnchanged{}},
        {"current without chosen is not a pin",
         {import_of(S, H, source(false, true))},
         "r1",
         PinOutcomeRelease{}},
        {"import without cloud source", {import_of(S, H, std::nullopt)}, "r1", PinOutcomeUnchanged{}},
        {"external change first decides",
         {CommitExternalChange{"rv", S, H, "/st", 1, 1}, import_of(S, H, source(true, false))},
         "r1",
         PinOutcomeUnchanged{}},
        {"other hash or other skill does not match",
         {import_of(S, OTHER_HASH, source(true, false)), import_of("skill-t", H, source(true, false))},
         "r1",
         std::nullopt},
        {"placements never decide",
         {place_of(S), import_of(S, H, source(true, false))},
         std::nullopt,
         pin_r2},
        {"restore with cloud target without version",
         {restore_of(CloudRestoreTarget{"r0", std::nullopt, 5, {}})},
         "r1",
         PinOutcome{PinOutcomePin{"r0", {}}}},
        {"restore without cloud target", {restore_of(std::nullopt)}, "r1", PinOutcomeUnchanged{}},
        {"nothing at all", {}, "r1", std::nullopt},
    };
    for (auto& c : cases) {
        std::vector<PlanOperation> plan = c.others;
        auto update = reviewed_update(S, H, c.pinned);
        update.pin_outcome = PinOutcomeRelease{};  // a preparer's guess is always replaced
        // The plan holds its own copy of the update, so the stamped result has to be read back
        // from plan.back() and not from the local variable.
        plan.push_back(update);
        // The plan already contains the update with its stale release, which must not influence
        // the answer. The stamping call after this has to reach the same value on its own.
        EXPECT_EQ(pin_outcome_for(plan, S, H, c.pinned), c.expected) << c.name;
        // Rewrites the updates in place. When nothing decides, the stale release must be cleared,
        // not kept.
        state_pin_outcomes(plan);
        EXPECT_EQ(std::get<ConfirmReviewedUpdate>(plan.back()).pin_outcome, c.expected) << c.name;
    }
}

TEST(PinOutcomes, StampedOutcomesAreStoredOrLeftOut) {
    // The update stands before its import here, while the table above appends it last. Its
    // position in the plan makes no difference.
    std::vector<PlanOperation> plan = {reviewed_update(S, H, std::nullopt),
                                       import_of(S, H, source(true, false))};
    state_pin_outcomes(plan);
    std::string stored = plan_operations_text(plan);
    EXPECT_NE(stored.find(R"("pinOutcome":{"kind":"pin","revisionId":"r2","revisionVersion":7})"),
              std::string::npos)
        << stored;

    // The import is for the same skill but another hash, so nothing decides. The unchanged outcome
    // set by hand below is removed, and the stored text leaves the key out instead of writing
    // null.
    std::vector<PlanOperation> undecided = {reviewed_update(S, H, "r1"),
                                            import_of(S, OTHER_HASH, std::nullopt)};
    std::get<ConfirmReviewedUpdate>(undecided[0]).pin_outcome = PinOutcomeUnchanged{};
    state_pin_outcomes(undecided);
    EXPECT_EQ(plan_operations_text(undecided).find("pinOutcome"), std::string::npos);
}

// Both updates come first and must find their own import by skill and hash. S is pinned and its
// source was not chosen, so it releases; skill-t is unpinned and its source was chosen but is not
// current, so it pins "r2" at version 7.
TEST(PinOutcomes, EachUpdateGetsItsOwnSkillsOutcome) {
    std::vector<PlanOperation> plan = {
        reviewed_update(S, H, "r1"),
        reviewed_update("skill-t", OTHER_HASH, std::nullopt),
        import_of(S, H, source(false, false)),
        import_of("skill-t", OTHER_HASH, source(true, false)),
    };
    state_pin_outcomes(plan);
    EXPECT_EQ(std::get<ConfirmReviewedUpdate>(plan[0]).pin_outcome, PinOutcome{PinOutcomeRelease{}});
    EXPECT_EQ(std::get<ConfirmReviewedUpdate>(plan[1]).pin_outcome, PinOutcome(PinOutcomePin{"r2", 7}));
}

TEST(PinOutcomes, DeclaredNameOnlyOnReviewedUpdates) {
    PlanOperation place = place_of(S);
    // An operation of another type comes back equal, with the name change ignored.
    EXPECT_EQ(with_declared_name(place, DeclaredNameChange{"a", "b"}), place);

    auto update = reviewed_update(S, H, std::nullopt);
    // A change whose second name is empty is still a change, and is kept as such. Passing nullopt
    // for the whole change, as below, is what removes it.
    auto named = with_declared_name(update, DeclaredNameChange{"a", std::nullopt});
    EXPECT_EQ(std::get<ConfirmReviewedUpdate>(named).declared_name, (DeclaredNameChange{"a", std::nullopt}));
    auto cleared = with_declared_name(named, std::nullopt);
    EXPECT_FALSE(std::get<ConfirmReviewedUpdate>(cleared).declared_name);
    // Setting and then clearing the name leaves no trace: the result equals an update that never
    // had one.
    EXPECT_EQ(cleared, PlanOperation(update));
}

}  // namespace
}  // namespace quenmarrow::models
