// The upload queue of the service: default and chosen cloud names, queueing
// and re-arming rows, a linked skill keeping its link's place, favourites and
// metadata pushes of linked skills only, and what is offered for publishing.
#include "service/cloud_outbox.h"

#include <gmock/gmock.h>

#include "service_fixture.h"
#include "support/library_skill_rows.h"

namespace quenmarrow::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The cases fix the rule at 1 to 80 bytes of lowercase ASCII letters, digits and hyphens, with a
// letter or digit first. Trailing and doubled hyphens are accepted.
TEST(CloudName, FollowsTheLowerCaseDigitsAndHyphensRule) {
    // The longest length accepted; one more "a" in the second list makes 81 bytes, the first
    // length refused.
    const std::string eighty(80, 'a');
    for (const auto& valid : std::vector<std::string>{"a", "7", eighty, "a-", "1a", "a--b"})
        EXPECT_TRUE(is_valid_cloud_name(valid)) << valid;
    // The explicit length 3 keeps the NUL byte inside the string. Without it the constructor would
    // stop at the NUL and give "a", which is a valid name.
    for (const auto& invalid :
         std::vector<std::string>{"", "-a", eighty + "a", "Abc", "a_b", "a b", std::string("a\0b", 3)})
        EXPECT_FALSE(is_valid_cloud_name(invalid)) << invalid;
}

// A title that gives no valid name is replaced by "skill-" and the slug of the id, and if that
// does not fit either, by the bare word "skill".
TEST(CloudName, DefaultFallsBackFromTheTitleToTheIdToSkill) {
    EXPECT_EQ(cloud_slug_for("Hello, World!", "s1"), "hello-world");
    // The title holds no ASCII letter or digit, so the id is used: "Ab_9" is lowercased and its
    // underscore becomes a hyphen, giving "ab-9" after the prefix.
    EXPECT_EQ(cloud_slug_for("¡¿?", "Ab_9"), "skill-ab-9");
    // A title whose slug runs past 80 bytes is not a valid name either.
    EXPECT_EQ(cloud_slug_for(std::string(79, 'a') + " bc", "s1"), "skill-s1");
    // "skill-" and 73 letters make 79 bytes; the "-y" that follows makes 81.
    EXPECT_EQ(cloud_slug_for("!!", std::string(80, 'x')), "skill-" + std::string(74, 'x'));
    // The 80 letters above are cut to fit exactly 80 bytes. Here the length steps from 79 to 81,
    // so the result is over the limit and the last fallback is taken.
    EXPECT_EQ(cloud_slug_for("!!", std::string(73, 'x') + "-y"), "skill");
}

// Two committed skills without a link, one committed skill with a link and one discovered skill
// without content, so each test can tell whether content or a link decided the result. SetUp
// queues nothing.
class UploadQueue : public ServiceFixture {
protected:
    // The library has to be chosen first, because the helpers after it add their rows to that
    // library.
    void SetUp() override {
        choose_library();
        testing::committed_skill(library, "u1", "Unpublished One", "h1");
        testing::committed_skill(library, "u2", "Unpublished Two", "h2");
        testing::committed_skill(library, "l1", "Linked", "h3");
        testing::cloud_link(library, "l1", "org-link", "linked-name");
        // No hash is given here, unlike for the committed skills, which makes d1 the case of a
        // skill with nothing to upload.
        testing::discovered_skill(library, "d1", "Discovered");
    }
    // Keeps the order the service returns, so the ElementsAre checks cover order as well as
    // content. A failed call is reported and gives an empty list.
    std::vector<std::string> unpublished_ids() {
        std::vector<std::string> ids;
        auto skills = service->unpublished_skills();
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded here and the result is tested again before it is read.
        EXPECT_TRUE(skills) << skills.error().message();
        if (skills)
            for (const auto& skill : *skills) ids.push_back(skill.id);
        return ids;
    }
};

// An outbox row reads id, content hash, organization, cloud name, status, attempts and last error.
// For l1 the request names org-other, yet the row keeps org-link and linked-name from the link.
TEST_F(UploadQueue, QueuesWhatHasContentAndKeepsALinkedSkillsPlace) {
    auto queued = service->enqueue_cloud_uploads({{"u1", "org-a"},
                                                  {"missing", "org-a"},
                                                  {"d1", std::nullopt},
                                                  {"l1", "org-other"},
                                                  {"u2", std::nullopt}});
    ASSERT_TRUE(queued) << queued.error().message();
    // The answer lists what was really queued, in request order. The unknown skill and the one
    // without content drop out without failing the call.
    EXPECT_THAT(*queued, ElementsAre("u1", "l1", "u2"));
    EXPECT_THAT(testing::outbox_rows(library), ElementsAre("u1|h1|org-a|unpublished-one|pending|0|NULL",
                                                           "l1|h3|org-link|linked-name|pending|0|NULL",
                                                           "u2|h2|NULL|unpublished-two|pending|0|NULL"));
    EXPECT_THAT(service->enqueue_cloud_uploads({}).value(), IsEmpty());
}

// The existing row is reused: status returns to pending, the error is cleared and the organization
// follows the new request, here from org-a to NULL. The attempts stay at 3.
TEST_F(UploadQueue, QueueingAgainRearmsTheRowWithItsAttempts) {
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"u1", "org-a"}}));
    // The failed state is written directly, so that the reset of status and last_error has
    // something to undo.
    testing::run_sql_script(testing::library_database(library),
                            "UPDATE cloud_outbox SET status = 'failed', attempts = 3, last_error = 'boom'");
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"u1", std::nullopt}}));
    EXPECT_THAT(testing::outbox_rows(library), ElementsAre("u1|h1|NULL|unpublished-one|pending|3|NULL"));
}

// Earlier rows are not rolled back, so a caller that gets an error cannot assume that nothing was
// queued. A malformed id fails the call, while a well-formed unknown one is merely skipped.
TEST_F(UploadQueue, FirstBadIdStopsTheLoopAndKeepsEarlierRows) {
    auto queued = service->enqueue_cloud_uploads(
        {{"u1", std::nullopt}, {"bad id", std::nullopt}, {"u2", std::nullopt}});
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().message(), "Invalid identifier");
    EXPECT_EQ(testing::outbox_rows(library).size(), 1u);
}

// A new name puts a row in conflict back to pending and clears its error, while organization and
// attempts stay as they were.
TEST_F(UploadQueue, SettingTheSlugRearmsAnyRowAndNeedsOne) {
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"u1", "org-a"}}));
    testing::run_sql_script(
        testing::library_database(library),
        "UPDATE cloud_outbox SET status = 'conflict', attempts = 2, last_error = 'taken'");
    ASSERT_TRUE(service->set_cloud_upload_slug("u1", "new-name-"));
    EXPECT_THAT(testing::outbox_rows(library), ElementsAre("u1|h1|org-a|new-name-|pending|2|NULL"));

    // u2 exists but was never queued; setting a name changes a row and does not create one.
    EXPECT_EQ(outcome(service->set_cloud_upload_slug("u2", "name")), "This skill has no pending upload");
    // u1 does have a row, so only the capital letter can cause this refusal.
    EXPECT_EQ(outcome(service->set_cloud_upload_slug("u1", "Name")),
              "Use lowercase letters, digits and hyphens for the cloud name");
    EXPECT_EQ(outcome(service->set_cloud_upload_slug("u 1", "name")), "Invalid identifier");
}

// For an unlinked or unknown skill the answer is a successful false, not an error.
TEST_F(UploadQueue, FavouritesAndMetadataPushesOnlyForLinkedSkills) {
    EXPECT_FALSE(service->enqueue_cloud_favorite("u1", true).value());
    EXPECT_FALSE(service->enqueue_cloud_favorite("missing", true).value());
    EXPECT_TRUE(service->enqueue_cloud_favorite("l1", true).value());
    EXPECT_TRUE(service->enqueue_cloud_favorite("l1", false).value());
    // The second call overwrites the first instead of adding a row: the favourite is now 0, and
    // the last field is 2 after two calls.
    EXPECT_THAT(testing::favorite_rows(library), ElementsAre("l1|0|2"));

    EXPECT_FALSE(service->enqueue_cloud_metadata_push("u1").value());
    EXPECT_FALSE(service->enqueue_cloud_metadata_push("missing").value());
    EXPECT_TRUE(service->enqueue_cloud_metadata_push("l1").value());
    // A metadata push lands in the same outbox as an upload, with the link's organization and
    // name.
    EXPECT_THAT(testing::outbox_rows(library), ElementsAre("l1|h3|org-link|linked-name|pending|0|NULL"));
}

// A favourite needs only the link, while a push also needs content.
TEST_F(UploadQueue, ALinkedSkillWithoutContentQueuesAFavouriteButNoPush) {
    testing::cloud_link(library, "d1", "org-link", "discovered");
    EXPECT_TRUE(service->enqueue_cloud_favorite("d1", true).value());
    EXPECT_FALSE(service->enqueue_cloud_metadata_push("d1").value());
    EXPECT_THAT(testing::outbox_rows(library), IsEmpty());
}

// l1 is left out for its link and d1 for its missing content. Queueing u1 removes it at once,
// although nothing has been uploaded yet.
TEST_F(UploadQueue, UnpublishedLeavesOutLinkedQueuedAndEmptySkills) {
    EXPECT_THAT(unpublished_ids(), ElementsAre("u1", "u2"));
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"u1", std::nullopt}}));
    EXPECT_THAT(unpublished_ids(), ElementsAre("u2"));
}

TEST(UploadQueueWithoutLibrary, ReadsAreEmptyAndWritesNeedALibrary) {
    testing::TempDir dir;
    // No library is chosen on this service. The temporary directory is declared before it and so
    // is removed after it.
    auto service = QuenmarrowService::create(
        dir / "settings.json", std::make_shared<FolderAccessManager>(
                                   false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    EXPECT_THAT(service->unpublished_skills().value(), IsEmpty());
    const std::string first = "Choose a Quenmarrow Library first";
    // With a library an empty request succeeds, so this failure shows that the library is checked
    // before the request is looked at.
    EXPECT_EQ(outcome(service->enqueue_cloud_uploads({})), first);
    EXPECT_EQ(outcome(service->set_cloud_upload_slug("s", "name")), first);
    EXPECT_EQ(outcome(service->enqueue_cloud_favorite("s", true)), first);
    EXPECT_EQ(outcome(service->enqueue_cloud_metadata_push("s")), first);
    EXPECT_EQ(outcome(service->cloud_upload_source("s")), first);
}

}  // namespace
}  // namespace quenmarrow::service
