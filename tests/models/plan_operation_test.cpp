// The stored operation list: every variant reads back equal with optionals
// absent and present, written texts carry exactly the null and left-out keys
// they should, and a list that fails to read gives nothing.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "models/change_plan.h"

namespace quenmarrow::models {
namespace {

// Used wherever a hash is needed, and spliced into the expected texts.
const std::string kHash(64, 'a');

// Fields not set here keep their defaults, and they have to survive the round trip as well.
CloudImportSource some_source() {
    CloudImportSource source;
    source.organization_id = "o";
    source.organization_name = "O";
    source.cloud_skill_id = "c";
    source.slug = "s";
    source.cloud_revision_id = "r";
    source.organization_role = OrganizationRole::Owner;
    source.tags = {"t"};
    return source;
}

// Values are given by position: the two hashes, the destinations, the pinned revision, the
// installed revision and its version. The negative version checks that versions are read as signed
// numbers.
LocalUpdateState some_state() {
    return LocalUpdateState{kHash, kHash, {{"p1", "claude", "/d", kHash, true}}, "pin", "rev", -3};
}

// One operation of each variant, with its optionals empty. The order matters: the key table and
// the exact texts further down pick operations by index, so a new variant needs an entry at the
// same place in both lists.
std::vector<PlanOperation> all_absent() {
    return {
        CommitImport{"s", false, "T", std::nullopt, "P", kHash, "/st", "/src", 1, 2, std::nullopt},
        PlaceSkill{"s",
                   "claude",
                   "/d",
                   PlacementMode::ManagedCopy,
                   {"absent", std::nullopt},
                   kHash,
                   kHash,
                   std::nullopt},
        RefreshPlacement{
            "s", "p1", "claude", std::nullopt, "/d", {"directory", kHash}, kHash, kHash, std::nullopt},
        CommitExternalChange{"rv", "s", kHash, "/st", 0, 0},
        RestoreRevision{"s", kHash, kHash, kHash, std::nullopt, std::nullopt},
        ConfirmReviewedUpdate{"s", std::nullopt, std::nullopt, std::nullopt, kHash, std::nullopt,
                              LocalUpdateState{kHash, kHash, {}, std::nullopt, std::nullopt, std::nullopt},
                              std::nullopt, std::nullopt},
    };
}

// The same variants with their optionals filled. Some nested optionals stay empty on purpose, such
// as the second declared name and the version of the pin, to cover an absent value inside a
// present one.
std::vector<PlanOperation> all_present() {
    // 18446744073709551615 does not fit a signed 64-bit integer, nor can a double hold it exactly,
    // so counts have to stay unsigned 64-bit integers through writing and reading.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // The description holds a line break and quotes, so the round trip also covers escaping.
    return {
        CommitImport{"s", true, "T", "D\n\"quoted\"", "P", kHash, "/st", "/src", max, max, some_source()},
        PlaceSkill{
            "s", "claude", "/d", PlacementMode::Symlink, {"symlink", "../target"}, kHash, kHash, "proj"},
        RefreshPlacement{"s", "p1", "claude", "proj", "/d", {"file", kHash}, kHash, kHash, "rv"},
        CommitExternalChange{"rv", "s", kHash, "/st", max, 7},
        RestoreRevision{
            "s", kHash, kHash, kHash,
            CloudRestoreTarget{"r1", 4, -2, {{"p1", "claude", "proj", "/d", RestoreCopyAction::Recreate}}},
            DeclaredNameChange{"old", std::nullopt}},
        ConfirmReviewedUpdate{"s", "rv", "0123456789abcdef0123456789abcdef", "r2", kHash, -9, some_state(),
                              DeclaredNameChange{"a", "b"}, PinOutcome{PinOutcomePin{"r2", std::nullopt}}},
    };
}

// Collects the top-level keys only; keys of nested objects are not included. A set forgets order,
// which is why the tests that use it check the position of "type" and some complete texts
// separately.
std::set<std::string> keys_of(const std::string& object_text) {
    std::set<std::string> keys;
    auto value = json::parse_value(object_text);
    for (const auto& [key, item] : value->items()) keys.insert(key);
    return keys;
}

// Compares both ways: the values must be equal after reading, and writing them again must give the
// same text.
TEST(PlanOperations, EveryVariantRoundTrips) {
    for (const auto& list : {all_absent(), all_present()}) {
        std::string text = plan_operations_text(list);
        auto back = read_plan_operations(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, list) << text;
        EXPECT_EQ(plan_operations_text(*back), text);
    }
}

// Which form an absent optional takes is decided key by key. In an import the description is
// written as null but cloud is left out; in a reviewed update reviewId is null while the pin
// outcome and declared name are left out. Stored texts depend on this, so a new optional needs a
// deliberate choice.
TEST(PlanOperations, AbsentOptionalsAreNullOrLeftOutByKey) {
    std::vector<PlanOperation> list = all_absent();
    // The keys each variant writes with every optional absent, "type" first.
    std::vector<std::set<std::string>> expected = {
        {"type", "skillId", "provisionalIdentity", "title", "description", "publisherName", "contentHash",
         "stagedContent", "sourcePath", "fileCount", "totalBytes"},
        {"type", "skillId", "agentId", "destination", "mode", "destinationPrecondition",
         "expectedRevisionHash", "expectedWorkingHash"},
        {"type", "skillId", "placementId", "agentId", "destination", "destinationPrecondition",
         "expectedRevisionHash", "expectedPlacementHash"},
        {"type", "reviewId", "skillId", "contentHash", "stagedContent", "fileCount", "totalBytes"},
        {"type", "skillId", "contentHash", "expectedCurrentHash", "expectedWorkingHash"},
        {"type", "skillId", "reviewId", "reviewToken", "candidateRevisionId", "candidateHash",
         "candidateVersion", "reviewed"},
    };
    // Operation i is held against key set i, so the two lists must stay in step.
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string text = json::write_text(list[i]);
        EXPECT_EQ(keys_of(text), expected[i]) << text;
        // The set comparison cannot see order, so this checks that the tag comes first and agrees
        // with operation_type.
        EXPECT_TRUE(text.starts_with(R"({"type":")" + std::string(operation_type(list[i])) + "\"")) << text;
    }
    EXPECT_EQ(
        json::write_text(list[0]),
        R"({"type":"commit_import","skillId":"s","provisionalIdentity":false,"title":"T","description":null,)"
        R"("publisherName":"P","contentHash":")" +
            kHash + R"(","stagedContent":"/st","sourcePath":"/src","fileCount":1,"totalBytes":2})");
    // The nested reviewed state writes its empty optionals as null and its empty destination list
    // as [], so none of its keys go missing.
    EXPECT_EQ(json::write_text(list[5]),
              R"({"type":"confirm_reviewed_update","skillId":"s","reviewId":null,"reviewToken":null,)"
              R"("candidateRevisionId":null,"candidateHash":")" +
                  kHash + R"(","candidateVersion":null,"reviewed":{"installedHash":")" + kHash +
                  R"(","localHash":")" + kHash +
                  R"(","destinations":[],"pinnedRevisionId":null,"installedRevisionId":null,)"
                  R"("installedRevisionVersion":null}})");
}

// The type may come after the fields it governs, so the fields have to be kept until the variant
// is known.
TEST(PlanOperations, ReadingIsIndependentOfTagPositionAndExtraKeys) {
    const std::string first =
        R"([{"type":"commit_external_change","reviewId":"rv","skillId":"s","contentHash":"h",)"
        R"("stagedContent":"/st","fileCount":1,"totalBytes":2}])";
    const std::string last =
        R"([ {"reviewId":"rv","note":1,"skillId":"s","contentHash":"h","placementId":"x","stagedContent":"/st",)"
        R"("fileCount":1,"totalBytes":2,"note":2,"type":"commit_external_change"} ])";
    // The second text repeats the unknown key "note" and carries placementId, which belongs to
    // another variant. Neither is an error, and both texts give the same operation.
    auto a = read_plan_operations(first);
    auto b = read_plan_operations(last);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);

    // A missing "provisionalIdentity" is false; "description" and "cloud" as null
    // read like missing ones.
    auto commit = read_plan_operations(
        R"([{"type":"commit_import","skillId":"s","title":"T","publisherName":"P","contentHash":"h",)"
        R"("stagedContent":"/st","sourcePath":"/src","fileCount":1,"totalBytes":2,"cloud":null}])");
    ASSERT_TRUE(commit) << commit.error().message();
    // A reference into the list held by commit, so commit must outlive it. This input has no
    // description key at all, while cloud is an explicit null.
    const auto& op = std::get<CommitImport>(commit->front());
    EXPECT_FALSE(op.provisional_identity);
    EXPECT_FALSE(op.description);
    EXPECT_FALSE(op.cloud);
}

TEST(PlanOperations, AFailingListYieldsNothing) {
    std::vector<PlanOperation> list = all_present();
    // The replacement below starts at the last matching tag and covers its 32 characters: 6 for
    // the quoted key, 1 for the colon and 25 for the quoted name. A different tag needs a
    // different length.
    std::string text = plan_operations_text(list);
    // Break the last element only: the earlier, valid ones must not come back.
    text.replace(text.rfind(R"("type":"confirm_reviewed_update")"), 32,
                 R"("type":"confirm_reviewed_updates")");
    auto back = read_plan_operations(text);
    // The whole read fails although five valid operations come before the broken one, so a caller
    // cannot act on part of a list.
    ASSERT_FALSE(back);
    // Only the start of the message is compared, which leaves the wording after the name free.
    EXPECT_TRUE(back.error().message().starts_with("unknown variant `confirm_reviewed_updates`"))
        << back.error().message();
}

// The operations sit inside the plan in the same form as in a stored list, between status and
// createdAt. The short hash "h" passes through as it is, since writing does not check its length.
TEST(PlanOperations, ChangePlanIsWrittenWithItsOperations) {
    ChangePlan plan{"6f1c",
                    "placement",
                    ChangePlanStatus::Prepared,
                    {CommitExternalChange{"rv", "s", "h", "/st", 1, 2}},
                    "2024-01-01T00:00:00+00:00"};
    EXPECT_EQ(
        json::write_text(plan),
        R"({"id":"6f1c","kind":"placement","status":"prepared","operations":[{"type":"commit_external_change",)"
        R"("reviewId":"rv","skillId":"s","contentHash":"h","stagedContent":"/st","fileCount":1,)"
        R"("totalBytes":2}],"createdAt":"2024-01-01T00:00:00+00:00"})");
}

}  // namespace
}  // namespace quenmarrow::models
