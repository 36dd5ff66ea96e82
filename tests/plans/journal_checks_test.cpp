// The judgement of recorded swaps and the small journal operations, as tables.
#include "plans/journal_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "plans/generated_names.h"
#include "plans/journal_support.h"
#include "plans/transaction_fixture.h"

namespace quenmarrow::plans {
namespace {

using fsops::SwapState;
using testing::write_file;

// The outcome depends on the recorded state, on which token is at the destination, and on whether
// the backup still holds the recorded original. The rows vary these one or two at a time.
TEST(ClassifySwap, EachOutcomeFromRecordAndOccupant) {
    testing::TempDir dir;
    const std::string dest = dir / "skill";
    const std::string backup = dir / ".skill.quenmarrow-backup-x";
    // The backup is a real file because its current token is compared with the recorded original.
    // Tokens such as "1:9" and "1:5" stand for occupants and need no entry on disk.
    write_file(backup, "aside");
    const std::string aside = token_of(backup);
    const struct {
        std::string name;
        // Fields that a row does not name keep their defaults, so a row shows just what matters to
        // its outcome.
        models::SwapRecord record;
        // When the original is recorded and the backup still carries it, this value decides a
        // moved_aside record: no token gives original_aside_empty, a foreign token gives
        // original_aside_occupied, and the original's own token means it is already back, so
        // nothing is left to undo.
        std::optional<std::string> seen;  // token at the destination; none: empty
        SwapClass expected;
    } cases[] = {
        {"restore record",
         {.destination = dest, .existed = true, .restore = true},
         std::nullopt,
         SwapClass::nothing_to_undo},
        {"committed, replacement in place",
         {.destination = dest, .existed = true, .replacement = "1:9", .state = SwapState::committed},
         "1:9",
         SwapClass::ours_in_place},
        {"committed without replacement, occupied",
         {.destination = dest, .existed = true, .state = SwapState::committed},
         "1:5",
         SwapClass::ours_in_place},
        {"committed, something else there",
         {.destination = dest, .existed = true, .replacement = "1:9", .state = SwapState::committed},
         "1:5",
         SwapClass::nothing_to_undo},
        {"empty, original aside",
         {.destination = dest,
          .backup = backup,
          .existed = true,
          .original = aside,
          .state = SwapState::moved_aside},
         std::nullopt,
         SwapClass::original_aside_empty},
        {"foreign occupant, original aside",
         {.destination = dest,
          .backup = backup,
          .existed = true,
          .original = aside,
          .state = SwapState::moved_aside},
         "1:5",
         SwapClass::original_aside_occupied},
        {"original back in place",
         {.destination = dest,
          .backup = backup,
          .existed = true,
          .original = aside,
          .state = SwapState::moved_aside},
         aside,
         SwapClass::nothing_to_undo},
        {"backup holds another identity",
         {.destination = dest,
          .backup = backup,
          .existed = true,
          .original = "1:1",
          .state = SwapState::moved_aside},
         std::nullopt,
         SwapClass::nothing_to_undo},
        {"no original recorded, moved aside and backup exists",
         {.destination = dest, .backup = backup, .existed = true, .state = SwapState::moved_aside},
         std::nullopt,
         SwapClass::original_aside_empty},
        {"no original recorded, still intent",
         {.destination = dest, .backup = backup, .existed = true, .state = SwapState::intent},
         std::nullopt,
         SwapClass::nothing_to_undo},
        {"did not exist before",
         {.destination = dest, .backup = backup, .existed = false},
         "1:5",
         SwapClass::nothing_to_undo},
        {"empty and committed",
         {.destination = dest,
          .backup = backup,
          .existed = true,
          .original = aside,
          .state = SwapState::committed},
         std::nullopt,
         SwapClass::nothing_to_undo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The observation names dest even when no token was seen. That says the path was looked at
        // and found empty, which differs from passing no observation at all.
        EXPECT_EQ(classify_swap(c.record, SwapObservation{dest, c.seen}), c.expected);
    }
    // Without an observation of this path the destination is looked at now.
    models::SwapRecord aside_record{.destination = dest,
                                    .backup = backup,
                                    .existed = true,
                                    .original = aside,
                                    .state = SwapState::moved_aside};
    // The test has not created dest yet, so the look at the disk finds it empty.
    EXPECT_EQ(classify_swap(aside_record, std::nullopt), SwapClass::original_aside_empty);
    // An observation of another path must not be used for this one. If its token "1:5" were taken
    // for dest, the answer would be original_aside_occupied, as in the foreign occupant row.
    EXPECT_EQ(classify_swap(aside_record, SwapObservation{dir / "other", "1:5"}),
              SwapClass::original_aside_empty);
    // With a real file at dest, the same record and the same missing observation now give the
    // occupied outcome, which shows that the disk is read on this call.
    write_file(dest, "theirs");
    EXPECT_EQ(classify_swap(aside_record, std::nullopt), SwapClass::original_aside_occupied);
}

// A side path is accepted in two places: beside its destination under a name generated from that
// destination's name, or in the library's Staging folder under a staging name. The right name in
// the wrong place is refused, as with a replacement name beside the destination.
TEST(SwapPathsValid, SidePathsBesideTheirDestinationOrInStaging) {
    const std::filesystem::path root = "/lib";
    const std::string u = "0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
    const std::string dest = "/agents/skills/one";
    // The second target is there so that the row with the side name of "two" fails for its name,
    // not because "two" is unknown to the plan.
    const PlanTargets targets = {dest, "/agents/skills/two"};
    const struct {
        std::string name;
        models::SwapRecord record;
        // False passes no targets, which drops the check that the destination belongs to the plan.
        // The checks of the side paths still apply: a destination of "/" has no name and is
        // refused even then.
        bool with_targets;
        bool valid;
    } cases[] = {
        {"beside", {.destination = dest, .backup = "/agents/skills/.one.quenmarrow-backup-" + u}, true, true},
        {"staging backup", {.destination = dest, .backup = "/lib/Staging/backup-" + u}, true, true},
        {"staging replacement", {.destination = dest, .built = "/lib/Staging/replacement-" + u}, true, true},
        {"tomb of a side entry",
         {.destination = dest,
          .set_aside = "/agents/skills/..one.quenmarrow-new-" + u + ".quenmarrow-tomb-" + u},
         true,
         true},
        {"third folder",
         {.destination = dest, .backup = "/elsewhere/.one.quenmarrow-backup-" + u},
         true,
         false},
        {"another destination's side name",
         {.destination = dest, .backup = "/agents/skills/.two.quenmarrow-backup-" + u},
         true,
         false},
        {"replacement name beside",
         {.destination = dest, .built = "/agents/skills/replacement-" + u},
         true,
         false},
        {"outside the targets", {.destination = "/agents/skills/three"}, true, false},
        {"outside, no targets given", {.destination = "/agents/skills/three"}, false, true},
        {"destination without a name",
         {.destination = "/", .backup = "/lib/Staging/backup-" + u},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(swap_paths_valid(root, c.record, c.with_targets ? std::optional(targets) : std::nullopt),
                  c.valid);
    }
}

// Targets are gathered from the operations and the snapshots together. The comparison at the end
// is of the whole set, so an extra path fails the test as a lost one does.
TEST(PlanTargets, SnapshotsDestinationsAndLibraryContent) {
    std::vector<models::PlanOperation> operations;
    models::PlaceSkill place{};
    place.destination = "/agents/skills/one";
    operations.push_back(place);
    // An import adds three paths: the skill folder and its content folder, both from skill_id, and
    // the revision folder named by content_hash.
    models::CommitImport import{};
    import.skill_id = "s1";
    import.content_hash = "h1";
    operations.push_back(import);
    // This operation adds no target, so nothing with s2 appears in the expected set.
    models::ConfirmReviewedUpdate binding{};
    binding.skill_id = "s2";
    operations.push_back(binding);
    // A snapshot's path counts as a target even when its kind is "absent".
    const std::vector<models::PathSnapshot> snapshots = {
        {.original = "/agents/skills/old", .kind = "absent"}};
    EXPECT_EQ(plan_targets("/lib", operations, snapshots),
              (PlanTargets{"/agents/skills/old", "/agents/skills/one", "/lib/Skills/s1",
                           "/lib/Skills/s1/content", "/lib/Revisions/h1"}));
}

// Removal is decided by identity, not by name: an entry goes only if its current token is among
// those passed in.
TEST(JournalSupport, RemoveRecordedOnlyWhatCarriesARecordedToken) {
    testing::TempDir dir;
    write_file(dir / "mine", "x");
    write_file(dir / "theirs", "y");
    const std::string mine = token_of(dir / "mine");
    EXPECT_FALSE(remove_recorded(dir / "theirs", {mine}));
    EXPECT_TRUE(std::filesystem::exists(dir / "theirs"));
    // One matching token is enough, and the malformed "bad" beside it does no harm.
    EXPECT_TRUE(remove_recorded(dir / "mine", {mine, "bad"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "mine"));
    // The entry is already gone here and the call still succeeds, so a removal can be repeated.
    EXPECT_TRUE(remove_recorded(dir / "mine", {mine}));
}

// A content hash is exactly 64 hex digits in either case; 63 or 65 digits, or a "g" among them,
// are refused.
TEST(JournalSupport, HashesSidePathsAndChangedEntries) {
    const std::pair<std::string, bool> hashes[] = {
        {std::string(64, 'a'), true},  {std::string(64, 'F'), true},        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false}, {std::string(63, 'a') + "g", false}, {"", false},
    };
    for (const auto& [text, valid] : hashes) EXPECT_EQ(validate_hash(text).has_value(), valid) << text;
    EXPECT_EQ(validate_hash("x").error().message(), "Invalid content hash");

    // The built name is fed back to generated_side_name below, so the code that makes side names
    // and the code that recognises them must stay in step.
    auto side = sibling_path("/agents/skills/one", "new");
    ASSERT_TRUE(side);
    EXPECT_EQ(side->parent_path(), "/agents/skills");
    EXPECT_TRUE(generated_side_name(side->filename().native(), "one"));
    // A bare "one" has no parent folder, and "/agents/" ends in a slash and so has no last name.
    // Each gives its own error.
    EXPECT_EQ(sibling_path("one", "new").error().message(), "The folder has no parent");
    EXPECT_EQ(sibling_path("/agents/", "new").error().message(), "The folder has no name");

    // The message counts when it stands alone or when a line break follows it. A space after it
    // makes a different message, so a plain prefix test would accept too much.
    EXPECT_TRUE(is_entry_changed(kReplacedFolderMessage));
    EXPECT_TRUE(is_entry_changed(std::string(kReplacedFolderMessage) + "\n/a"));
    EXPECT_FALSE(is_entry_changed(std::string(kReplacedFolderMessage) + " /a"));
    EXPECT_FALSE(is_entry_changed("Permission denied (os error 13)"));
    // An empty path and a path with no entry both give no fingerprint.
    EXPECT_FALSE(fingerprint_of(""));
    EXPECT_FALSE(fingerprint_of("/no/such/entry"));
}

TEST_F(TransactionFixture, RecordReadAndPendingLookup) {
    write_file(folder / "applied.json", "{}\n");
    auto read = record_read(folder / "applied.json");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->bytes, "{}\n");
    ::symlink((folder / "applied.json").c_str(), (folder / "link.json").c_str());
    // The link points at the very file that was just read with success, yet it is refused: the
    // entry itself must be a regular file.
    EXPECT_EQ(record_read(folder / "link.json").error().message(), fsops::kNotRegularRecord);

    // Only set_aside holds the path looked up below, so the lookup has to search the side paths
    // and not just the destination.
    models::SwapRecord record{.destination = "/x", .set_aside = "/agents/.one.quenmarrow-tomb-1"};
    ASSERT_TRUE(add_pending_record(root, record));
    // The doubled slash is deliberate: the recorded path has a single one and must still be found.
    auto found = file_of_pending(root / "Staging/Pending", "/agents//.one.quenmarrow-tomb-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->owner, "pending");
    EXPECT_FALSE(file_of_pending(root / "Staging/Pending", "/agents/other"));
}

TEST_F(TransactionFixture, AnchoredStateNeedsARootIdentity) {
    // The fixture's plan starts out anchored. The star reads the value out of the result, so these
    // calls must succeed even when the answer is false, as for the unknown plan.
    EXPECT_TRUE(*anchored_state(root, plan));
    EXPECT_FALSE(*anchored_state(root, "unknown"));
    // This row exists but holds nothing except its plan id, and that is not enough to count as
    // anchored.
    ASSERT_TRUE(open_database().put_transaction_anchors({.plan_id = "bare"}));
    EXPECT_FALSE(*anchored_state(root, "bare"));
    forget_anchors(root, plan);
    EXPECT_FALSE(*anchored_state(root, plan));
}

}  // namespace
}  // namespace quenmarrow::plans
