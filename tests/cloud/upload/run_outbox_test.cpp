// The outbox pass over a real library and the fake cloud: where a first
// upload goes and what it records, the refusals decided without a request,
// linked skills whose revision the cloud holds, content that moved, every
// reply status through the wire, lost replies replayed under the same key,
// metadata conflicts and our own earlier save, the rows a pass takes, a
// catalog that cannot be loaded, and the favourite queue.
#include <gmock/gmock.h>

#include <future>
#include <nlohmann/json.hpp>

#include "cloud/upload/outbox_fixture.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::cloud::upload {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;
using testing_support::kGuild;
using testing_support::kPersonal;
using testing_support::kTeam;

// Drives outbox passes and compares what they leave in three places: the writes the fake cloud
// logged, the queue row and the columns of the skill's link. A case commits or links a skill,
// queues it, sets how the fake replies, runs a pass and then reads those places back. The queue,
// the links and the fake's log last for the whole test, so table-driven loops clear the queue
// first and, where writes are expected, count them from a number taken before the pass.
const std::string kChangedAgain =
    "The cloud metadata changed again. Review the newer version before keeping yours.";

class RunOutbox : public testing_support::OutboxFixture {
protected:
    std::string revisions_of(const std::string& organization, const std::string& slug) {
        return "POST " + testing::FakeCloud::revisions_path(organization, slug);
    }
    std::string patch_of(const std::string& organization, const std::string& slug) {
        return "PATCH " + testing::FakeCloud::skill_path(organization, slug);
    }
    // Counts PATCH requests only, from zero and over the whole test, so after a POST and a PATCH
    // that PATCH is number 0. A number past the end gives null JSON instead of reading outside the
    // vector.
    Json patch_body(std::size_t nth) {
        std::vector<Json> bodies;
        for (const auto& request : fake.writes())
            if (request.method == "PATCH") bodies.push_back(Json::parse(request.body));
        return nth < bodies.size() ? bodies[nth] : Json();
    }
    // Answers how many rows the pass dealt with, not how many succeeded: a refused upload still
    // gives 1. A failed pass gives 999, more than a test here queues, so the caller's comparison
    // fails too.
    std::size_t answered(bool retry = false) {
        auto handled = run(retry);
        EXPECT_TRUE(handled) << handled.error().message();
        return handled ? *handled : 999;
    }
    // Writes the review straight into the table, so one can wait without a push having to diverge
    // first.
    void open_conflict_review(const std::string& skill) {
        sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES ('R-" + skill +
            "', 'metadata_conflict', '" + skill + "', '{\"cloudMetadataVersion\":5}', 'open', 't')");
    }
    std::vector<std::string> open_reviews(const std::string& skill) {
        return rows("SELECT json_extract(details_json, '$.cloudMetadataVersion') FROM review_items WHERE skill_id = '" +
                    skill + "' AND kind = 'metadata_conflict' AND status = 'open'");
    }
};

// No organization is queued, so the pass picks the personal one; the slug comes from the title.
// The content goes first, its details after.
TEST_F(RunOutbox, AFirstUploadGoesToThePersonalOrganizationAndIsLinked) {
    const std::string hash = committed("u1", "Unpublished");
    queue("u1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_THAT(writes(), ElementsAre(revisions_of(kPersonal, "unpublished"), patch_of(kPersonal, "unpublished")));
    const auto sent = fake.writes();
    EXPECT_EQ(header(sent[0], "x-quenmarrow-expected-revision"), "none");
    // No version has been confirmed yet, so the push names none; a linked skill sends the one in
    // its link, such as 3.
    EXPECT_FALSE(patch_body(0).contains("expectedMetadataVersion")) << sent[1].body;
    EXPECT_EQ(row("u1"), "gone");

    const auto cloud = fake.skill(kPersonal, "unpublished");
    ASSERT_TRUE(cloud);
    ASSERT_EQ(cloud->revisions.size(), 1u);
    EXPECT_EQ(cloud->revisions[0].content_hash, hash);
    // Local content and the cloud's are now the same, so both hash columns hold the uploaded hash.
    // The last two fields are revision version 1 and metadata version 1.
    EXPECT_EQ(link("u1", "organization_id, organization_name, organization_kind, cloud_skill_id, slug, "
                         "cloud_revision_id, cloud_revision_hash, downloaded_hash, cloud_revision_version, "
                         "cloud_metadata_version"),
              "org-p|Me|personal|" + cloud->id + "|unpublished|" + cloud->revisions[0].id + "|" + hash + "|" + hash +
                  "|1|1");
    EXPECT_EQ(cloud->metadata_version, 1);
    // The fake kept the product's bytes: a download of the upload reads them back.
    EXPECT_EQ(fake.uploaded_bundle(cloud->revisions[0].id).has_value(), true);
}

TEST_F(RunOutbox, RefusalsDecidedFromTheCatalogSendNothing) {
    committed("u1", "Unpublished");
    testing::CloudSkillModel taken;
    taken.slug = "unpublished";
    taken.title = "Someone else's";
    fake.put_skill(kPersonal, taken);
    const struct {
        std::string name;
        std::optional<std::string> organization;
        std::string row;
    } cases[] = {
        {"a member's organization", kGuild, "failed|Members of Guild can download skills but not publish them|1"},
        {"an organization the account lacks", "org-x",
         "failed|This cloud organization is not available to this account|1"},
        {"a slug taken in P", std::nullopt,
         "conflict|The name \"unpublished\" is already used by another skill in this cloud organization|1"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh row starts with no attempts, which is why each expected row ends in 1.
        sql("DELETE FROM cloud_outbox");
        queue("u1", each.organization);
        EXPECT_EQ(answered(), 1u);
        EXPECT_EQ(row("u1"), each.row);
    }
    EXPECT_THAT(writes(), IsEmpty());
}

// The account is an admin of Team, yet the pass does not fall back on it: with no organization
// named, only a personal one will do.
TEST_F(RunOutbox, WithoutAPersonalOrganizationAFirstUploadHasNowhereToGo) {
    fake.set_organizations(R"({"organizations":[{"id":"org-t","name":"Team","slug":"team","role":"admin"}]})");
    committed("u1", "Unpublished");
    queue("u1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("u1"), "failed|This cloud organization is not available to this account|1");
    EXPECT_THAT(writes(), IsEmpty());
}

// The local hash equals the link's cloud_revision_hash, so no content is sent. linked() marks the
// metadata as edited, which leaves the PATCH as the only write.
TEST_F(RunOutbox, ARevisionTheCloudHoldsIsRecordedAgainAndOnlyItsMetadataPushed) {
    const std::string hash = linked("l1");
    const auto cloud = fake.skill(kTeam, "linked").value();
    // Downloaded from elsewhere; the cloud's revision for this device is the link's own.
    sql("UPDATE cloud_links SET downloaded_hash = '" + std::string(64, 'a') +
        "', cloud_revision_version = NULL WHERE skill_id = 'l1'");
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_THAT(writes(), ElementsAre(patch_of(kTeam, "linked")));
    EXPECT_EQ(link("l1", "downloaded_hash, cloud_revision_id, cloud_revision_version"),
              hash + "|" + cloud.revisions[0].id + "|1");
    EXPECT_EQ(row("l1"), "gone");
}

TEST_F(RunOutbox, ALinkedSkillPushesItsMetadataUnlessAConflictReviewWaits) {
    linked("l1");
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_THAT(writes(), ElementsAre(patch_of(kTeam, "linked")));
    // linked() starts the link and the cloud at 3, so the push is accepted and the link moves to
    // 4.
    EXPECT_EQ(patch_body(0)["expectedMetadataVersion"], 3);
    // The attempt was stored before the push left.
    EXPECT_THAT(link("l1", "json_extract(metadata_attempts_json, '$[0].expectedVersion')"), "3");
    EXPECT_EQ(link("l1", "cloud_metadata_version"), "4");
    EXPECT_EQ(row("l1"), "gone");

    open_conflict_review("l1");
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(fake.writes().size(), 1u);
    // The open review holds the row back although no edit followed the accepted push. Nothing is
    // sent, but the attempt is counted.
    EXPECT_EQ(row("l1"), "pending|Waiting to review a metadata conflict|1");

    // A new local revision is uploaded; the open review then finishes the row without a push.
    committed("l1", "Linked", "changed");
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_THAT(writes(), ElementsAre(patch_of(kTeam, "linked"), revisions_of(kTeam, "linked")));
    EXPECT_EQ(row("l1"), "gone");
    EXPECT_EQ(fake.skill(kTeam, "linked")->revisions.size(), 2u);
}

TEST_F(RunOutbox, MetadataTheCloudConfirmedIsNotSentAgain) {
    linked("l1");
    sql("UPDATE cloud_links SET metadata_dirty = 0");
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_THAT(writes(), IsEmpty());
    EXPECT_EQ(row("l1"), "gone");
    // Without a confirmed version there is nothing to compare: the metadata is pushed.
    sql("UPDATE cloud_links SET cloud_metadata_version = NULL");
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_THAT(writes(), ElementsAre(patch_of(kTeam, "linked")));
}

TEST_F(RunOutbox, ContentThatCannotBeSentFailsBeforeAnyRequest) {
    const std::string altered = committed("u1", "Unpublished");
    // Changes a stored file under a folder named by its hash, so hashing the content again no
    // longer gives that name.
    testing::write_file(library + "/Revisions/" + altered + "/content/note.md", "other");
    queue("u1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("u1"), "failed|The committed revision no longer matches its content hash|1");

    const std::string source = dir / "sources/long";
    make_skill(source, "u2");
    // With the one-letter file inside, the path is 156 + 1 + 1 = 158 characters, too long for a
    // bundle.
    testing::make_dirs(source + "/" + std::string(156, 'p'));
    testing::write_file(source + "/" + std::string(156, 'p') + "/x", "x");
    store_revision("u2", "Long", source);
    queue("u2");
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("u2"), "failed|Path does not fit in a skill bundle: " + std::string(156, 'p') + "/x|1");
    EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(RunOutbox, AMetadataReplyWithoutAVersionFinishesTheRowAndRecordsNothing) {
    committed("u1", "Unpublished");
    queue("u1");
    fake.set_write_knobs("metadata", {.status = 200, .body = R"({"metadataVersion":0})"});
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(writes().size(), 2u);
    EXPECT_EQ(row("u1"), "gone");
    // 'NULL' shows a link without a version; a missing link would read "none". Version 0 is not
    // taken as confirmed, though the 200 still finishes the row.
    EXPECT_EQ(link("u1", "COALESCE(cloud_metadata_version, 'NULL')"), "NULL");
}

TEST_F(RunOutbox, EachReplyStatusThroughTheWire) {
    committed("u1", "Unpublished");
    linked("l1");
    // A pending row is taken up by the next plain pass; a failed one waits for a retry. So 401,
    // 408, 429, 500 and 503 stay pending and the others end as failed. A 201 is no success by
    // itself: an upload needs a readable revision with it, and a metadata push treats it as a
    // rejection.
    const struct {
        std::string route;
        int status;
        std::string row;
    } cases[] = {
        {"upload", 401, "pending|Sign in again to upload"},
        {"upload", 403, "failed|This account cannot add skills to this organization"},
        {"upload", 404, "failed|The cloud rejected the upload"},
        {"upload", 408, "pending|The cloud upload is temporarily unavailable"},
        {"upload", 413, "failed|The skill is too large for the cloud library"},
        {"upload", 429, "pending|The cloud upload is temporarily unavailable"},
        {"upload", 500, "pending|The cloud upload is temporarily unavailable"},
        {"upload", 503, "pending|The cloud upload is temporarily unavailable"},
        {"upload", 201, "failed|The cloud answered the upload with an unreadable revision"},
        {"upload", 302, "failed|The cloud rejected the upload"},
        {"metadata", 401, "pending|Sign in again to upload"},
        {"metadata", 403, "failed|This account cannot add skills to this organization"},
        {"metadata", 413, "failed|The skill is too large for the cloud library"},
        {"metadata", 503, "pending|The cloud metadata update is temporarily unavailable"},
        {"metadata", 201, "failed|The cloud rejected the metadata update"},
        {"metadata", 302, "failed|The cloud rejected the metadata update"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.route + " " + std::to_string(each.status));
        // u1 is not linked, so its first write is the upload; the content of l1 is already in the
        // cloud, so its only write is the metadata push. Either way the prepared reply meets the
        // right route.
        const std::string skill = each.route == "upload" ? "u1" : "l1";
        // The next row also gets a new idempotency key, so no case is given the reply of an
        // earlier one.
        sql("DELETE FROM cloud_outbox");
        queue(skill);
        const auto before = fake.writes().size();
        fake.set_write_knobs(each.route, {.status = each.status, .times = 1});
        EXPECT_EQ(answered(), 1u);
        EXPECT_EQ(fake.writes().size(), before + 1);
        EXPECT_EQ(row(skill), each.row + "|1");
    }
    // The prepared replies came in place of the fake's own handling, so not even the 201 left a
    // skill behind.
    EXPECT_FALSE(fake.skill(kPersonal, "unpublished"));
    EXPECT_EQ(fake.count("/v1/elsewhere"), 0u);
}

TEST_F(RunOutbox, ALostUploadReplyIsReplayedUnderTheSameKey) {
    committed("u1", "Unpublished");
    queue("u1");
    fake.set_write_knobs("upload", {.lost = true, .times = 1});
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("u1"), "pending|Offline: the upload could not reach the cloud|1");
    EXPECT_EQ(answered(), 1u);
    const auto sent = fake.writes();
    // Three writes over two passes: the POST whose reply was lost, its repeat, then the PATCH. A
    // single revision in the cloud shows that the repeat added nothing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(header(sent[0], "idempotency-key"), header(sent[1], "idempotency-key"));
    EXPECT_EQ(fake.skill(kPersonal, "unpublished")->revisions.size(), 1u);
    EXPECT_EQ(row("u1"), "gone");
}

TEST_F(RunOutbox, ANewLocalRevisionAgainstACloudThatMovedOnOrDeletedTheSkill) {
    linked("l1");
    // Three contents are in play: the linked one, this local change on top of it, and a third that
    // becomes the cloud's newest. The upload builds on the first, which is no longer the newest,
    // and is refused.
    committed("l1", "Linked", "changed");
    // Another device's revision: made from any valid bundle.
    const auto other = committed("tmp", "Tmp", "elsewhere");
    const auto bundle = pack_bundle(library + "/Revisions/" + other + "/content").value();
    ASSERT_TRUE(fake.add_revision(kTeam, "linked", bundle.bytes));
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("l1"),
              "failed|The cloud has a newer revision of this skill. Update it before uploading local changes|1");

    // A new row, so a new key: the same one would get the first reply again.
    fake.delete_skill(kTeam, "linked");
    sql("DELETE FROM cloud_outbox");
    queue("l1");
    EXPECT_EQ(answered(true), 1u);
    EXPECT_EQ(row("l1"), "failed|This skill was deleted from the cloud library|1");
    // Neither pass went on to a PATCH: a refused upload ends the row before its metadata, although
    // linked() left edits to push.
    EXPECT_THAT(writes(), ElementsAre(revisions_of(kTeam, "linked"), revisions_of(kTeam, "linked")));
}

TEST_F(RunOutbox, ADivergedPushOpensOneReviewAtTheCloudsVersion) {
    linked("l1");
    auto cloud = fake.skill(kTeam, "linked").value();
    // The link still says 3, so a push based on it is refused. No earlier push left this computer,
    // so the cloud's state cannot be a save of ours and becomes a conflict.
    cloud.metadata_version = 5;
    cloud.title = "Renamed elsewhere";
    fake.put_skill(kTeam, cloud);
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_THAT(writes(), ElementsAre(patch_of(kTeam, "linked")));
    EXPECT_EQ(row("l1"), "conflict|" + kChangedAgain + "|1");
    EXPECT_THAT(open_reviews("l1"), ElementsAre("5"));
    const auto details = rows("SELECT json_extract(details_json, '$.cloud.title') || '|' || "
                              "json_extract(details_json, '$.cloudApply.metadataGeneration') FROM review_items");
    EXPECT_THAT(details, ElementsAre("Renamed elsewhere|0"));
}

TEST_F(RunOutbox, AnEarlierSaveOfOursIsAdoptedAndTheNewerOneSentNext) {
    linked("l1");
    queue("l1");
    // The first PATCH takes the cloud from 3 to 4, but its reply is lost and the link stays at 3.
    // The second pass meets version 4, recognises the earlier save and moves the link to 4 without
    // opening a review. The third sends the edited title against 4, and the cloud ends at 5.
    fake.set_write_knobs("metadata", {.lost = true, .times = 1});
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("l1"), "pending|Offline: the skill details could not reach the cloud|1");
    save_title("l1", "Edited here");
    queue("l1");
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("l1"), "pending|The cloud holds an earlier save from this computer; sending the newer one next|2");
    EXPECT_THAT(open_reviews("l1"), IsEmpty());
    EXPECT_EQ(link("l1", "cloud_metadata_version"), "4");
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(patch_body(2)["expectedMetadataVersion"], 4);
    EXPECT_EQ(patch_body(2)["title"], "Edited here");
    EXPECT_EQ(row("l1"), "gone");
    EXPECT_EQ(fake.skill(kTeam, "linked")->metadata_version, 5);
}

TEST_F(RunOutbox, APlainPassLeavesFailedRowsToARetry) {
    committed("u1", "Unpublished");
    queue("u1");
    sql("UPDATE cloud_outbox SET status = 'failed', last_error = 'Earlier', attempts = 2");
    // With only a failed row there is no work, so the pass does not even load the catalog.
    EXPECT_EQ(answered(false), 0u);
    EXPECT_EQ(row("u1"), "failed|Earlier|2");
    EXPECT_EQ(fake.catalog_requests(), 0u);
    EXPECT_EQ(answered(true), 1u);
    EXPECT_THAT(writes(), ElementsAre(revisions_of(kPersonal, "unpublished"), patch_of(kPersonal, "unpublished")));
    EXPECT_EQ(row("u1"), "gone");
}

TEST_F(RunOutbox, ACatalogThatCannotBeLoaded) {
    committed("u1", "Unpublished");
    linked("l1");
    queue("u1");
    ASSERT_TRUE(service->enqueue_cloud_favorite("l1", true).value());

    // Signed out: not even a catalog read.
    store->refresh_token.reset();
    // Being signed out costs the row nothing: no attempt is counted and no error is stored.
    EXPECT_EQ(answered(), 0u);
    EXPECT_EQ(row("u1"), "pending|NULL|0");
    EXPECT_EQ(fake.catalog_requests(), 0u);

    store->refresh_token = "refresh-start";
    fake.set_knobs("organizations", {.status = 500, .body = {}, .redirect = {}});
    // Once signed in, each failed load counts as an attempt on the upload row. The answer is 1,
    // not 2: the favourite is left out and stays queued.
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("u1"), "pending|Offline: the cloud library could not be reached|1");
    fake.set_knobs("organizations", {.status = 401, .body = {}, .redirect = {}});
    EXPECT_EQ(answered(), 1u);
    EXPECT_EQ(row("u1"), "pending|Sign in again to upload|2");
    EXPECT_EQ(testing::favorite_rows(library).size(), 1u);
    EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(RunOutbox, ASkillDeletedWhileAnEarlierRowIsSentIsNotSent) {
    committed("u1", "First");
    committed("u2", "Second");
    queue("u1");
    queue("u2");
    fake.set_write_knobs("upload", {.hold = 1});
    // Runs on another thread because the pass blocks while the fake holds the first upload; that
    // pause puts the deletion between the two rows.
    auto pass = std::async(std::launch::async, [&] { return run(); });
    ASSERT_TRUE(fake.wait_for_held_writes(1));
    sql("PRAGMA foreign_keys = ON; DELETE FROM skills WHERE id = 'u2'");
    fake.release_writes();
    auto handled = pass.get();
    ASSERT_TRUE(handled) << handled.error().message();
    // u2 is counted as handled although nothing was sent for it.
    EXPECT_EQ(*handled, 2u);
    EXPECT_THAT(writes(), ElementsAre(revisions_of(kPersonal, "first"), patch_of(kPersonal, "first")));
    EXPECT_EQ(row("u2"), "gone");
}

TEST_F(RunOutbox, AFailedStoreOfAnOutcomeEndsThePass) {
    namespace hooks = platform::sys::hooks;
    // Each upload fails in the same way and no metadata push follows, so the rows of a pass cost
    // equal numbers of database writes.
    fake.set_write_knobs("upload", {.status = 503});
    hooks::ScopedHooks scoped;
    // The database writes of a pass of n failing rows: a few of its own and the same number per row.
    auto writes_of_pass = [&] {
        hooks::start_recording(false);
        EXPECT_TRUE(run());
        int count = 0;
        for (const auto& point : hooks::recorded_points()) count += point.name == "database.write";
        hooks::reset();
        return count;
    };
    committed("u0", "u0");
    committed("v0", "v0");
    queue("u0");
    ASSERT_TRUE(run());
    queue("u0");
    const int one = writes_of_pass();
    queue("u0");
    queue("v0");
    // The pass's own writes cancel out. If it made 2 and each row 3, one would be 5 and this 8 - 5
    // = 3. Letting 5 writes through then covers the first row, and write 6 is the first to fail.
    const int per_row = writes_of_pass() - one;
    ASSERT_GT(per_row, 2);
    sql("DELETE FROM cloud_outbox");

    for (const auto* id : {"u1", "u2", "u3"}) {
        committed(id, id);
        queue(id);
    }
    // Every write once the first row is stored.
    hooks::fail_at_point("database.write", EIO, one + 1, 1000);
    auto handled = run();
    hooks::reset();
    ASSERT_FALSE(handled);
    EXPECT_EQ(row("u1"), "pending|The cloud upload is temporarily unavailable|1");
    // The outcome of u2 could not be stored, so its row still looks untried, while that of u1,
    // stored earlier, remains.
    EXPECT_EQ(row("u2"), "pending|NULL|0");
    EXPECT_EQ(row("u3"), "pending|NULL|0");
    // The pass stops at the failed write instead of sending further uploads whose outcome it could
    // not record.
    EXPECT_EQ(fake.count(testing::FakeCloud::revisions_path(kPersonal, "u3")), 0u);
}

TEST_F(RunOutbox, Favourites) {
    linked("l1");
    linked("l2", "second");
    linked("l3", "third");
    committed("u1", "Unpublished");
    // A 200 or a 404 settles the favourite and drops its row; a 500 or a lost reply keeps it for a
    // later pass.
    const struct {
        std::optional<int> status;
        bool lost;
        bool kept;
    } cases[] = {{200, false, false}, {404, false, false}, {500, false, true}, {std::nullopt, true, true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.status.value_or(0));
        sql("DELETE FROM cloud_favorite_outbox");
        ASSERT_TRUE(service->enqueue_cloud_favorite("l1", true).value());
        fake.set_write_knobs("favorite", {.status = each.status, .lost = each.lost, .times = 1});
        EXPECT_EQ(answered(), 1u);
        EXPECT_EQ(testing::favorite_rows(library).size(), each.kept ? 1u : 0u);
    }

    // An unlinked skill's favourite is dropped unsent; a change queued while a PUT is held survives.
    sql("DELETE FROM cloud_favorite_outbox; INSERT INTO cloud_favorite_outbox (skill_id, favorite, updated_at, "
        "generation) VALUES ('u1', 1, 't', 1)");
    ASSERT_TRUE(service->enqueue_cloud_favorite("l2", true).value());
    const auto before = fake.writes().size();
    fake.set_write_knobs("favorite", {.hold = 1});
    auto pass = std::async(std::launch::async, [&] { return run(); });
    ASSERT_TRUE(fake.wait_for_held_writes(1));
    // Raises the generation from 1 to 2 while the PUT for generation 1 is still out, so the reply
    // belongs to an older change and must not remove the row.
    ASSERT_TRUE(service->enqueue_cloud_favorite("l2", false).value());
    fake.release_writes();
    ASSERT_TRUE(pass.get());
    EXPECT_EQ(fake.writes().size(), before + 1);
    EXPECT_THAT(testing::favorite_rows(library), ElementsAre("l2|0|2"));
    // The cloud holds the first choice for now; the 0 left in the queue is for a later pass to
    // send.
    EXPECT_TRUE(fake.skill(kTeam, "second")->favorite);
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
