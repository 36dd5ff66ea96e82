// Deciding a metadata conflict that an outbox pass opened, against the fake
// cloud: taking the cloud's side (also after a later local edit), keeping the
// local side with a push that expects the conflict's version, and every way
// the decision fails without being taken.
#include "cloud/sync_service/resolve_metadata_conflict.h"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cloud/upload/outbox_fixture.h"

namespace quenmarrow::cloud::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;
using models::LocalChangeChoice;
using upload::testing_support::kTeam;

// Decides metadata conflicts after staging a real one: the link is set back to version 3, the fake
// cloud moves to 5, and an outbox pass turns the refused push into a review. `resolve` then takes
// a side using whatever sign-in and upload client the fixture holds at that moment, so a test can
// swap either between calls. Results are read from the database, for the title, link, reviews and
// waiting row, and from the writes the fake cloud received. This text is what both the waiting row
// and a refused decision carry when the cloud is ahead.
const std::string kChangedAgain =
    "The cloud metadata changed again. Review the newer version before keeping yours.";

// Throws from every call instead of returning a failed reply, so a test can see that an exception
// from the client comes back as an ordinary error.
class ThrowingPush final : public upload::UploadHttp {
public:
    upload::MaybeReply post_revision(std::string_view, std::string_view, std::string_view, std::string_view,
                                     std::string, std::chrono::milliseconds) const override {
        throw std::runtime_error("post");
    }
    upload::MaybeReply patch_json(std::string_view, std::string_view, std::string_view, std::string,
                                  std::chrono::milliseconds) const override {
        throw std::runtime_error("patch");
    }
    upload::MaybeReply put_json(std::string_view, std::string_view, std::string_view, std::string,
                                std::chrono::milliseconds) const override {
        throw std::runtime_error("put");
    }
};

class ResolveMetadataConflict : public upload::testing_support::OutboxFixture {
protected:
    void SetUp() override {
        OutboxFixture::SetUp();
        linked("l1");
    }
    // The cloud renamed the skill at version 5; a pass's push to version 3 opened the review.
    std::string conflicted() {
        // Old reviews and waiting rows are cleared so that the pass below leaves exactly one of
        // each. Version 3 puts the link behind the cloud's 5, which is what makes the push
        // conflict.
        sql("DELETE FROM review_items; DELETE FROM cloud_outbox; UPDATE cloud_links SET cloud_metadata_version = 3 "
            "WHERE skill_id = 'l1'");
        auto cloud = fake.skill(kTeam, "linked").value();
        cloud.metadata_version = 5;
        cloud.title = "Renamed elsewhere";
        fake.put_skill(kTeam, cloud);
        queue("l1");
        EXPECT_TRUE(run());
        EXPECT_EQ(row("l1"), "conflict|" + kChangedAgain + "|1");
        const auto ids = open_reviews();
        EXPECT_EQ(ids.size(), 1u);
        // The size check above does not stop the function, so an empty list has to be handled
        // before `front()` is called.
        return ids.empty() ? std::string() : ids.front();
    }
    std::vector<std::string> open_reviews() {
        return rows("SELECT id FROM review_items WHERE kind = 'metadata_conflict' AND status = 'open'");
    }
    Result<void> resolve(const std::string& review, LocalChangeChoice choice) {
        return resolve_metadata_conflict_with(*auth, *service, catalog_http, upload_http, review, choice);
    }
    // Success reads as "ok", so a decision that was taken by mistake shows up as a plain text
    // mismatch.
    std::string failure(const std::string& review, LocalChangeChoice choice = LocalChangeChoice::KeepMine) {
        auto resolved = resolve(review, choice);
        return resolved ? std::string("ok") : resolved.error().message();
    }
    std::string title() { return rows("SELECT display_name FROM skill_catalog_metadata WHERE skill_id = 'l1'").at(0); }
    std::size_t patches() {
        std::size_t count = 0;
        // Each comparison adds 0 or 1. The push that opened the conflict is among the fake's
        // writes, so tests either count it in or compare with an earlier count.
        for (const auto& request : fake.writes()) count += request.method == "PATCH";
        return count;
    }
};

TEST_F(ResolveMetadataConflict, TakingTheCloudAppliesItAndFreesTheWaitingRow) {
    const auto review = conflicted();
    ASSERT_TRUE(resolve(review, LocalChangeChoice::TakeCloud));
    EXPECT_EQ(title(), "Renamed elsewhere");
    EXPECT_THAT(open_reviews(), IsEmpty());
    EXPECT_EQ(link("l1", "cloud_metadata_version"), "5");
    // The waiting row is not dropped: it goes from conflict back to pending, ready for a later
    // pass.
    EXPECT_EQ(rows("SELECT status FROM cloud_outbox WHERE skill_id = 'l1'"), std::vector<std::string>{"pending"});
}

TEST_F(ResolveMetadataConflict, TakingTheCloudAfterALocalEditLeavesTheReviewOpen) {
    const auto review = conflicted();
    save_title("l1", "Edited after the review opened");
    // The call succeeds although nothing is applied. The edit made the review's local side
    // outdated, so the title, the open review and the waiting row must be as they were.
    ASSERT_TRUE(resolve(review, LocalChangeChoice::TakeCloud));
    EXPECT_EQ(title(), "Edited after the review opened");
    EXPECT_THAT(open_reviews(), ElementsAre(review));
    EXPECT_EQ(row("l1"), "conflict|" + kChangedAgain + "|1");
}

TEST_F(ResolveMetadataConflict, KeepingMinePushesOverTheConflictsVersion) {
    const auto review = conflicted();
    ASSERT_TRUE(resolve(review, LocalChangeChoice::KeepMine));
    const auto sent = fake.writes();
    // One PATCH is the push that opened the conflict, the other is the one sent for this decision.
    ASSERT_EQ(patches(), 2u);
    const Json pushed = Json::parse(sent.back().body);
    // The push expects 5, the cloud's version in the conflict, and not the 3 on the link. The
    // cloud accepts it and moves to 6, which the link then records.
    EXPECT_EQ(pushed["expectedMetadataVersion"], 5);
    EXPECT_EQ(pushed["title"], "Linked");
    EXPECT_EQ(fake.skill(kTeam, "linked")->metadata_version, 6);
    EXPECT_EQ(fake.skill(kTeam, "linked")->title, "Linked");
    EXPECT_EQ(link("l1", "cloud_metadata_version"), "6");
    EXPECT_THAT(open_reviews(), IsEmpty());
    // The row that waited for the decision is queued again and the next pass finishes it.
    EXPECT_EQ(rows("SELECT status FROM cloud_outbox WHERE skill_id = 'l1'"), std::vector<std::string>{"pending"});
    EXPECT_EQ(run().value_or(0), 1u);
    EXPECT_EQ(row("l1"), "gone");
}

TEST_F(ResolveMetadataConflict, FailuresLeaveTheReviewOpen) {
    const auto review = conflicted();
    EXPECT_EQ(failure("no-such-review"), "This review is not an open metadata conflict");

    const auto signed_in = auth;
    store->refresh_token.reset();
    // A new sign-in object is built after the stored token is removed, so it starts without one.
    // The original stays alive in `signed_in` and is put back once the token is restored.
    auth = std::make_shared<CloudAuth>(testing::fake_cloud_auth(fake, store, std::chrono::seconds(5)));
    EXPECT_EQ(failure(review), "desktop sign-in is required");
    store->refresh_token = "refresh-start";
    auth = signed_in;

    // Taken before the organizations route fails, to show that neither of the two failures got as
    // far as sending a push.
    const auto pushes = patches();
    fake.set_knobs("organizations", {.status = 401, .body = {}, .redirect = {}});
    EXPECT_EQ(failure(review), "desktop sign-in was rejected");
    fake.set_knobs("organizations", {.status = 500, .body = {}, .redirect = {}});
    EXPECT_EQ(failure(review), "Offline: the cloud library could not be reached");
    fake.set_knobs("organizations", {});
    EXPECT_EQ(patches(), pushes);

    // Limited to one failing write, so the fault does not carry over into the steps that follow.
    fake.set_write_knobs("metadata", {.status = 500, .times = 1});
    EXPECT_EQ(failure(review), "The cloud did not accept the local metadata");
    upload_http = std::make_shared<ThrowingPush>();
    EXPECT_EQ(failure(review), "Cloud upload task failed");
    // The real client has to be back before the last step, whose push must reach the cloud to be
    // refused there.
    upload_http = std::make_shared<upload::HttpUploadClient>();
    EXPECT_THAT(open_reviews(), ElementsAre(review));
    // None of the failed attempts changed the cloud, so the conflict's version 5 is still current.
    EXPECT_EQ(fake.skill(kTeam, "linked")->metadata_version, 5);

    // The cloud moved on again: the review is renewed with its newer version and stays open.
    auto cloud = fake.skill(kTeam, "linked").value();
    // The review was opened at 5, so a push expecting 5 no longer fits a cloud at 7.
    cloud.metadata_version = 7;
    cloud.title = "Renamed again";
    fake.put_skill(kTeam, cloud);
    EXPECT_EQ(failure(review), kChangedAgain);
    // A single open review must remain, now carrying version 7 and the newer title, so the next
    // decision is made against what the cloud holds.
    EXPECT_THAT(rows("SELECT json_extract(details_json, '$.cloudMetadataVersion') || ' ' || "
                     "json_extract(details_json, '$.cloud.title') FROM review_items WHERE status = 'open'"),
                ElementsAre("7 Renamed again"));
}

TEST_F(ResolveMetadataConflict, AConfirmationBelowTheConflictsVersionFails) {
    const auto review = conflicted();
    // A 200 status alone is not enough: the reply names version 1, below the conflict's 5, so the
    // push does not count as confirmed.
    fake.set_write_knobs("metadata", {.status = 200, .body = R"({"metadataVersion":1})", .times = 1});
    EXPECT_EQ(failure(review), "The cloud did not confirm the metadata update");
}

TEST_F(ResolveMetadataConflict, AConflictOfASkillWithoutALinkCannotKeepMine) {
    const auto review = conflicted();
    // Removed after the review opened, so the decision finds an open conflict but no link to push
    // through.
    sql("DELETE FROM cloud_links WHERE skill_id = 'l1'");
    EXPECT_EQ(failure(review), "This skill has no cloud link to update");
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
