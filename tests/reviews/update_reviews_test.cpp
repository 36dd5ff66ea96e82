// Update reviews over a real library: opening and refreshing them for staged
// candidates, reading them back, binding a prepared update plan, the
// confirmation's reviewed-update rule, withdrawing and resolving.
#include "reviews/update_reviews.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "cloud_review_fixture.h"
#include "database/cloud_links.h"
#include "reviews/rename_pause.h"
#include "service/forced_placement.h"

namespace quenmarrow::reviews {
namespace {

using service::outcome;

// The version is not read from the staged skill. A candidate staged as rev-3 with version 3 still
// gets version 2 here unless the caller passes another, and nullopt stands for a revision without
// a number.
UpdateCandidate candidate_of(const staging::StagedCloudSkill& staged,
                             std::optional<std::int64_t> version = 2) {
    return UpdateCandidate{staged.source.cloud_revision_id, staged.manifest.content_hash, version};
}

// Every test starts with the skill pdf installed and linked, and with one candidate staged but no
// review opened for it. Tests then drive the service and check the result through the database, so
// the helpers read the current rows on each call and keep no copy.
class UpdateReviews : public CloudReviewFixture {
protected:
    // Content hash of the revision pdf starts with. Tests also use it as a well-formed hash that
    // does not belong to the candidate.
    std::string installed;
    staging::StagedCloudSkill candidate;

    // The base SetUp has to run first, as the calls after it work on the library it prepares. The
    // revision comes before the skill and the link because both take its hash.
    void SetUp() override {
        CloudReviewFixture::SetUp();
        installed = revision({{"SKILL.md", "---\nname: pdf\n---\n"}});
        skill("pdf", installed, "Deploy Tools");
        link("pdf", installed);
        candidate = stage(kCandidateFiles);
    }

    // The installed version of 9 differs on purpose from the 1 in the install row, so a test can
    // tell which of the two ended up in the stored details. With chosen left false the request
    // stands for the newest revision; true marks a revision the user picked.
    UpdateReviewRequest request(const staging::StagedCloudSkill& staged, bool chosen = false) {
        UpdateReviewRequest r;
        r.candidate = candidate_of(staged);
        r.installed_version = 9;
        r.skill_id = "pdf";
        r.organization_id = "org-1";
        r.cloud_skill_id = "cs-1";
        r.slug = "deploy-tools";
        r.reason = "content";
        r.staged_content = staged.content_path;
        r.chosen_revision = chosen;
        return r;
    }

    std::vector<models::ReviewItem> open_updates() {
        std::vector<models::ReviewItem> found;
        // The list is held in a named variable because a range-for directly over value() of a
        // temporary result would iterate over a destroyed object.
        const auto items = db().list_reviews().value();
        for (const auto& item : items)
            if (item.kind == "update_review") found.push_back(item);
        return found;
    }
    // The size check records a failure but does not stop the test. With no open review an empty
    // item is returned, so front() is not called on an empty vector; with several, the first one
    // is returned.
    models::ReviewItem only_update() {
        auto found = open_updates();
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? models::ReviewItem{} : found.front();
    }
    // A review without a token reads as an empty string, which the length checks on tokens then
    // catch.
    std::string token_of(const models::ReviewItem& item) {
        return database::review_token(item.details).value_or("");
    }

    // The link now offers the staged candidate, as an update check records it.
    void offer(const staging::StagedCloudSkill& staged) {
        // A failed ASSERT in this helper returns from the helper only. The calling test runs on
        // with the failure recorded.
        auto database = db();
        ASSERT_TRUE(database::record_cloud_check(
            database, {"pdf", staged.source.cloud_revision_id, staged.manifest.content_hash,
                       staged.source.cloud_revision_version, "t"}));
    }

    // A stored cloud_update plan of the candidate.
    models::ChangePlan update_plan(const staging::StagedCloudSkill& staged) {
        // The state of pdf is read at this moment and goes into the plan as the expected one. A
        // test that wants the library to differ from the plan must change it after this call.
        std::vector<staging::StagedCloudSkill> list{staged};
        auto plan = service->prepare_cloud_update(std::move(list), std::nullopt, {{"pdf", state("pdf")}});
        // The message is evaluated only when the check fails, so error() is not called on a plan
        // that succeeded.
        EXPECT_TRUE(plan) << plan.error().message();
        return plan ? *plan : models::ChangePlan{};
    }
    // Opens the review and reads it back through the service, so the record carries the token and
    // local state as they are now. It goes through only_update, so no other update review may be
    // open at that point.
    UpdateReviewRecord opened_record(const staging::StagedCloudSkill& staged) {
        EXPECT_EQ(outcome(service->open_update_review(request(staged))), "ok");
        return service->update_review(only_update().id).value();
    }
};

TEST(UpdateSummary, Sentences) {
    // Builds the unedited destinations first and the edited ones after them. state_with(2, 1)
    // makes three: indexes 0 and 1 are unedited, index 2 is edited.
    auto state_with = [](int unedited, int edited) {
        models::LocalUpdateState state;
        for (int i = 0; i < unedited + edited; ++i) {
            models::UpdateDestination destination;
            destination.local_edits = i >= unedited;
            state.destinations.push_back(destination);
        }
        return state;
    };
    auto diff = [](std::uint64_t added, std::uint64_t modified, std::uint64_t removed) {
        fsops::DiffSummary summary;
        summary.added_count = added;
        summary.modified_count = modified;
        summary.removed_count = removed;
        return std::optional(summary);
    };
    // The two candidates cover both openings of the sentence: a number gives "v7 of", and nullopt
    // gives "A newer revision of".
    const UpdateCandidate v7{"rev-7", "h", 7};
    const UpdateCandidate unversioned{"rev-x", "h", std::nullopt};
    // Each row fixes a whole text, as the optional parts depend on each other's absence. A count
    // of zero drops its phrase: diff(2, 1, 0) names added and changed files but no removed ones,
    // and diff(0, 0, 0) reads the same as no diff at all. Counts of one take the singular. Without
    // an installed version the text speaks of the revision you chose.
    const struct {
        UpdateCandidate candidate;
        std::optional<std::int64_t> installed;
        std::optional<fsops::DiffSummary> diff;
        models::LocalUpdateState state;
        std::string expected;
    } cases[] = {
        {v7, 5, diff(2, 1, 0), state_with(2, 1),
         "v7 of Deploy Tools is in your cloud library. You kept v5 on this computer, so Quenmarrow waits for your "
         "decision. 2 files added, 1 file changed. Updating replaces 2 copies on this computer. 1 copy edited "
         "here is "
         "left alone and wait in Review."},
        {unversioned, std::nullopt, std::nullopt, state_with(0, 0),
         "A newer revision of Deploy Tools is in your cloud library. You kept the revision you chose, so "
         "Quenmarrow waits for your decision."},
        {v7, 5, diff(0, 0, 0), state_with(0, 0),
         "v7 of Deploy Tools is in your cloud library. You kept v5 on this computer, so Quenmarrow waits for your "
         "decision."},
        {v7, 5, diff(1, 0, 2), state_with(1, 2),
         "v7 of Deploy Tools is in your cloud library. You kept v5 on this computer, so Quenmarrow waits for your "
         "decision. 1 file added, 2 files removed. Updating replaces 1 copy on this computer. 2 copies edited "
         "here are "
         "left alone and wait in Review."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_summary("Deploy Tools", c.candidate, c.installed, c.diff, c.state), c.expected);
}

// The test holds the library's execution lock itself and then sends malformed requests. They must
// be answered while the lock is taken, which shows that the form of the input is checked before
// any waiting.
TEST_F(UpdateReviews, ChecksComeBeforeTheLock) {
    const auto lock_path = root / "Library Data/plan-execution.lock";
    // flock belongs to the open file description, so this descriptor conflicts with another open
    // of the same file even inside one process. O_CREAT covers a library where the lock file does
    // not exist yet.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto bad_id = request(candidate);
    bad_id.skill_id = "no spaces";
    auto bad_hash = request(candidate);
    bad_hash.candidate.content_hash = "abc";
    // The calls run on another thread because one that waited for the lock would otherwise block
    // this thread, which is the one that has to release it.
    auto answer = std::async(std::launch::async, [&] {
        return std::pair(outcome(service->open_update_review(bad_id)),
                         outcome(service->open_update_review(bad_hash)));
    });
    // The result is only remembered here, and the lock is released before the ASSERT. A failed
    // ASSERT returns at once, and the destructor of a future from std::async waits for its thread;
    // with the lock still held that wait would not end.
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.get(),
              std::pair(std::string("Invalid identifier"), std::string("Invalid content hash")));

    // From here on the lock is free, as these requests are well formed and fail on what they point
    // to. The first names a folder outside the staging area.
    auto outside = request(candidate);
    outside.staged_content = folder("outside/content");
    EXPECT_EQ(outcome(service->open_update_review(outside)), "Plan contains an invalid staging path");
    auto wrong = request(candidate);
    // The installed hash has the right form, so it gets past the check that refused "abc" and
    // fails only when compared with the staged files.
    wrong.candidate.content_hash = installed;
    EXPECT_EQ(outcome(service->open_update_review(wrong)),
              "Cloud skill download failed verification after staging");
    // A refused request must leave no row behind, whichever check stopped it.
    EXPECT_TRUE(open_updates().empty());
}

TEST_F(UpdateReviews, StoredDetails) {
    ASSERT_EQ(outcome(service->open_update_review(request(candidate))), "ok");
    const auto item = only_update();
    // The raw text is fetched as well as parsed, because the order of the keys is checked in the
    // text itself and parsing need not keep it.
    const auto text = db().review_details_text(item.id).value().value();
    const auto details = json::Value::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : details.items()) keys.push_back(key);
    const std::vector<std::string> expected = {"candidate",
                                               "chosenRevision",
                                               "cloudSkillId",
                                               "declaredName",
                                               "destinations",
                                               "diff",
                                               "installedHash",
                                               "installedRevisionId",
                                               "installedRevisionVersion",
                                               "installedVersion",
                                               "localHash",
                                               "organizationId",
                                               "pinnedRevisionId",
                                               "reason",
                                               "reviewToken",
                                               "skillId",
                                               "slug",
                                               "summary"};
    EXPECT_EQ(keys, expected);
    // Each search starts where the previous key was found, so a key written before its predecessor
    // is not found and fails the test. The quotes and the colon in the pattern keep a plain value
    // from matching as a key.
    std::size_t at = 0;
    for (const auto& key : expected) {
        const auto found = text.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(details.at("installedVersion"), 1);  // the install row's, not the request's 9
    // The declared name is null here because the candidate brings no name change; the renamed
    // candidate further down fills in both names.
    EXPECT_TRUE(details.at("declaredName").is_null());
    EXPECT_EQ(details.at("diff").at("addedCount"), 1);
    EXPECT_EQ(
        details.at("summary"),
        "v2 of PDF Tools is in your cloud library. You kept v1 on this computer, so Quenmarrow waits for your "
        "decision. 1 file added, 1 file changed.");
    EXPECT_EQ(token_of(item).size(), 36u);

    // The same details keep the token; another summary gives a new one.
    ASSERT_EQ(outcome(service->open_update_review(request(candidate))), "ok");
    EXPECT_EQ(token_of(only_update()), token_of(item));
    // Without an install row the service has only the request to go by, so the refreshed review
    // below shows the installed version as 9 instead of 1.
    sql("DELETE FROM cloud_revision_installs;");
    auto renamed = stage({{"SKILL.md", "---\nname: deploy\n---\n"}});
    ASSERT_EQ(outcome(service->open_update_review(request(renamed))), "ok");
    const auto refreshed = only_update();
    // Refreshing keeps the row and its id and changes only the token and details. A screen still
    // holding the old token can thus be told apart from one that has read the new text.
    EXPECT_EQ(refreshed.id, item.id);
    EXPECT_NE(token_of(refreshed), token_of(item));
    EXPECT_EQ(token_of(refreshed).size(), 36u);
    EXPECT_EQ(refreshed.details.at("installedVersion"), 9);
    EXPECT_EQ(refreshed.details.at("declaredName"),
              (json::Value{{"candidate", "deploy"}, {"installed", "pdf"}}));
}

// A review of a revision the user picked is left alone by everything the newest-revision check
// does: opening, withdrawing and resolving. The whole item is compared each time, so a changed
// token or summary would fail the test too.
TEST_F(UpdateReviews, ChosenRevisionReviewOutlivesTheNewestCheck) {
    ASSERT_EQ(outcome(service->open_update_review(request(candidate, true))), "ok");
    const auto chosen = only_update();
    auto newer = stage({{"SKILL.md", "---\nname: pdf\n---\nnewest\n"}});
    // The call reports success although it leaves the existing review as it was, so callers cannot
    // take "ok" as proof that their candidate is now under review.
    EXPECT_EQ(outcome(service->open_update_review(request(newer))), "ok");
    EXPECT_EQ(only_update(), chosen);
    // Neither withdrawn nor resolved with the newest-revision reviews.
    EXPECT_FALSE(service->invalidate_update_review_for("pdf", candidate_of(newer)).value());
    // An empty list means that no skill is to be kept, the widest call there is, and it still
    // resolves nothing here.
    EXPECT_EQ(service->resolve_update_reviews_except({}).value(), 0u);
    EXPECT_EQ(only_update(), chosen);
}

TEST_F(UpdateReviews, Reading) {
    // An unknown but well-formed id and a malformed one give different errors. Having no open
    // review for a skill is not an error at all and gives an empty optional.
    EXPECT_EQ(outcome(service->update_review("missing")), "Review item not found");
    EXPECT_EQ(outcome(service->update_review("not valid!")), "Invalid identifier");
    EXPECT_FALSE(service->open_update_review_for("pdf").value());
    const auto record = opened_record(candidate);
    EXPECT_EQ(record.skill_id, "pdf");
    EXPECT_EQ(record.candidate, candidate_of(candidate));
    // Nothing has touched the library since the review was opened, so the state in the record must
    // equal one read now.
    EXPECT_EQ(record.state, state("pdf"));
    EXPECT_EQ(record.review_id, only_update().id);
    const auto newest = service->open_update_review_for("pdf").value();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->review_id, record.review_id);

    // The next rows are written straight to the database, past the service, to get items that
    // opening a review would not produce: one of another kind, and one update review whose details
    // cannot be read as a record.
    auto database = db();
    ASSERT_TRUE(
        database.open_review("local_changes", std::string("pdf"), std::nullopt, json::Value{{"a", 1}}, "t"));
    skill("docx", revision({{"SKILL.md", "---\nname: docx\n---\n"}}), "Docx");
    ASSERT_TRUE(database.open_review("update_review", std::string("docx"), std::nullopt,
                                     json::Value{{"chosenRevision", 1}, {"skillId", "docx"}}, "t"));
    // The ids are picked from the list by kind and by skill, since pdf now has two open items of
    // different kinds.
    std::string other_kind, unreadable;
    const auto items = database.list_reviews().value();
    for (const auto& item : items) {
        if (item.kind == "local_changes") other_kind = item.id;
        if (item.skill_id == "docx") unreadable = item.id;
    }
    EXPECT_EQ(outcome(service->update_review(other_kind)), "Review item not found");
    EXPECT_EQ(outcome(service->update_review(unreadable)), "Review this update again");
    // A resolved review answers like one that never existed, so a reader cannot reopen it by id.
    ASSERT_TRUE(database.resolve_review(record.review_id, "t"));
    EXPECT_EQ(outcome(service->update_review(record.review_id)), "Review item not found");
}

TEST_F(UpdateReviews, Binding) {
    // The arguments are evaluated before the call, so this line also opens the review that the
    // next statement reads, even though the binding itself fails.
    EXPECT_EQ(outcome(service->bind_reviewed_update("missing-plan", opened_record(candidate))),
              "Change plan not found");

    auto record = service->update_review(only_update().id).value();
    // Another candidate in the plan, then an edited copy: cancelled, and the stale text.
    auto other = update_plan(stage({{"SKILL.md", "---\nname: pdf\n---\nother\n"}}));
    // A mismatch does more than return an error: it cancels the stored plan, so a plan that failed
    // to bind cannot be confirmed later without its review.
    EXPECT_EQ(outcome(service->bind_reviewed_update(other.id, record)), kReviewedUpdateChanged);
    EXPECT_EQ(db().get_plan(other.id).value()->status, models::ChangePlanStatus::Cancelled);
    auto edited = record;
    // Picks a hash that is sure to differ from the recorded one: the installed hash, or 64 times
    // the letter a if the record already holds the installed hash.
    edited.state.local_hash = installed == record.state.local_hash ? std::string(64, 'a') : installed;
    auto plan = update_plan(stage(kCandidateFiles));
    EXPECT_EQ(outcome(service->bind_reviewed_update(plan.id, edited)), kReviewedUpdateChanged);
    EXPECT_EQ(db().get_plan(plan.id).value()->status, models::ChangePlanStatus::Cancelled);

    // This plan comes from a separate staging of the same files and still binds to the record.
    // What has to match is the revision and the content, not the staging folder.
    plan = update_plan(stage(kCandidateFiles));
    auto bound = service->bind_reviewed_update(plan.id, record);
    ASSERT_TRUE(bound) << bound.error().message();
    // Binding adds one operation at the front and shifts the others back by one. The ASSERT also
    // guards the std::equal below, which needs the second range to be at least as long as the
    // first.
    ASSERT_EQ(bound->operations.size(), plan.operations.size() + 1);
    models::ConfirmReviewedUpdate expected;
    expected.skill_id = "pdf";
    expected.review_id = record.review_id;
    expected.review_token = record.review_token;
    expected.candidate_revision_id = "rev-2";
    expected.candidate_hash = candidate.manifest.content_hash;
    expected.candidate_version = 2;
    expected.reviewed = record.state;
    auto first = std::get<models::ConfirmReviewedUpdate>(bound->operations[0]);
    first.pin_outcome.reset();  // derived by the stored plan
    EXPECT_EQ(first, expected);
    EXPECT_TRUE(std::equal(plan.operations.begin(), plan.operations.end(), bound->operations.begin() + 1));
    // The returned plan must be the stored one, as confirmation works from the plan id and not
    // from this object.
    EXPECT_EQ(db().get_plan(plan.id).value()->operations, bound->operations);

    // A plan that was confirmed is not touched.
    auto confirmed = update_plan(stage(kCandidateFiles));
    // Unlike the mismatches above, a handled plan is refused without being cancelled, so its
    // status stays Completed.
    ASSERT_EQ(outcome(service->confirm_plan(confirmed.id)), "ok");
    EXPECT_EQ(outcome(service->bind_reviewed_update(confirmed.id, record)),
              "Change plan has already been handled");
    EXPECT_EQ(db().get_plan(confirmed.id).value()->status, models::ChangePlanStatus::Completed);
}

TEST_F(UpdateReviews, BindingANameChangeThePauseRefuses) {
    auto renamed = stage({{"SKILL.md", "---\nname: deploy\n---\n"}});
    auto record = opened_record(renamed);
    // Stops the test early if the record shows no name change, since the refusal below would then
    // have nothing to rest on.
    ASSERT_TRUE(record.declared_name_change());
    auto plan = update_plan(renamed);
    // A copy edited here makes the pause wait.
    const auto copy = placement("p-1", "pdf", installed);
    testing::write_file(copy / "mine.md", "mine");
    // The edit changed the local state after the record was taken. Reading it again removes that
    // difference, so the refusal comes from the pause with kRenameWaits and not from the stale
    // check with kReviewedUpdateChanged.
    record.state = state("pdf");
    EXPECT_EQ(outcome(service->bind_reviewed_update(plan.id, record)), kRenameWaits);
    EXPECT_EQ(db().get_plan(plan.id).value()->status, models::ChangePlanStatus::Cancelled);
}

// Some reviews may be confirmed only while a link of the skill still offers the committed hash.
// Each row is tried with no link, with a link offering another hash, and with the matching one;
// the first two must behave alike.
TEST_F(UpdateReviews, ReviewedUpdateRule) {
    const std::string hash = candidate.manifest.content_hash;
    // nullopt gives an import with no cloud source at all, which is not the same as a cloud source
    // whose chosen flag is false.
    auto commit = [&](std::optional<bool> chosen) {
        models::CommitImport op = commit_of("pdf", hash);
        if (chosen) {
            op.cloud = cloud_source();
            op.cloud->chosen_revision = *chosen;
        }
        return std::vector<models::PlanOperation>{op};
    };
    auto review = [](std::string kind, json::Value details) {
        models::ReviewItem item;
        item.kind = std::move(kind);
        item.details = std::move(details);
        return item;
    };
    database::LocalCloudLink offering, other;
    offering.skill_id = other.skill_id = "pdf";
    offering.cloud_revision_hash = hash;
    other.cloud_revision_hash = installed;
    const std::string stale(kReviewedUpdateChanged);
    // An update review needs the link unless its chosenRevision is true, and a missing flag counts
    // as false. A local_changes review needs it only when the commit has a cloud source, that
    // source is not a chosen revision, and no candidate revision id is stored. An external_change
    // review does not need it.
    const struct {
        const char* name;
        models::ReviewItem review;
        std::vector<models::PlanOperation> operations;
        bool link_needed;
    } cases[] = {
        {"update, newest", review("update_review", {{"chosenRevision", false}}), commit(false), true},
        {"update, no flag", review("update_review", json::Value::object()), commit(std::nullopt), true},
        {"update, chosen", review("update_review", {{"chosenRevision", true}}), commit(false), false},
        {"local, newest", review("local_changes", {{"candidateRevisionId", nullptr}}), commit(false), true},
        {"local, candidate id", review("local_changes", {{"candidateRevisionId", "rev-2"}}), commit(false),
         false},
        {"local, chosen install", review("local_changes", json::Value::object()), commit(true), false},
        {"local, not cloud", review("local_changes", json::Value::object()), commit(std::nullopt), false},
        {"external", review("external_change", json::Value::object()), commit(false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string needed = c.link_needed ? stale : "ok";
        EXPECT_EQ(outcome(service->validate_reviewed_update(c.review, "pdf", hash, c.operations, {})),
                  needed);
        EXPECT_EQ(outcome(service->validate_reviewed_update(c.review, "pdf", hash, c.operations, {other})),
                  needed);
        EXPECT_EQ(outcome(service->validate_reviewed_update(c.review, "pdf", hash, c.operations, {offering})),
                  "ok");
    }
}

TEST_F(UpdateReviews, WithdrawingAndResolving) {
    auto unversioned = request(candidate);
    unversioned.candidate.version = std::nullopt;
    ASSERT_EQ(outcome(service->open_update_review(unversioned)), "ok");
    const auto before = token_of(only_update());
    // Withdrawing for the very candidate under review does nothing and returns false, so a
    // repeated check does not rotate the token.
    EXPECT_FALSE(service->invalidate_update_review_for("pdf", unversioned.candidate).value());
    EXPECT_EQ(token_of(only_update()), before);
    auto versioned = unversioned.candidate;
    // Only the version changes, from none to 3, with the same revision and hash. That is enough to
    // count as another candidate.
    versioned.version = 3;
    EXPECT_TRUE(service->invalidate_update_review_for("pdf", versioned).value());
    // The review stays open after a withdrawal; what changes is its token, which makes answers
    // based on the old one stale. This token has 32 characters, while one made by opening a review
    // has 36.
    const auto rotated = token_of(only_update());
    EXPECT_NE(rotated, before);
    EXPECT_EQ(rotated.size(), 32u);

    const auto docx = revision({{"SKILL.md", "---\nname: docx\n---\n"}});
    skill("docx", docx, "Docx");
    auto database = db();
    ASSERT_TRUE(database.open_review("update_review", std::string("docx"), std::nullopt,
                                     json::Value{{"chosenRevision", true}}, "t"));
    // Nothing is resolved because pdf is on the list and docx is a chosen revision. With the empty
    // list in the next call pdf loses its cover, so the count is 1 and docx remains.
    EXPECT_EQ(service->resolve_update_reviews_except({"pdf"}).value(), 0u);
    EXPECT_EQ(service->resolve_update_reviews_except({}).value(), 1u);
    const auto left = open_updates();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].skill_id, "docx");
}

TEST_F(UpdateReviews, ThroughTheConfirmation) {
    // A cloud import over the linked skill links it to the candidate and resolves its update review.
    offer(candidate);
    ASSERT_EQ(outcome(service->open_update_review(request(candidate))), "ok");
    // The import gets its own staging of the candidate's files, so the review is resolved by
    // matching skill and content, not by sharing a folder with the request.
    std::vector<staging::StagedCloudSkill> list{stage(kCandidateFiles)};
    auto imported = service->prepare_cloud_import(std::move(list), {{"pdf", state("pdf")}});
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_EQ(outcome(service->confirm_plan(imported->id)), "ok");
    EXPECT_EQ(link_of("pdf")->downloaded_hash, candidate.manifest.content_hash);
    EXPECT_TRUE(open_updates().empty());

    // A reviewed update bound to its plan confirms; after a withdrawal it changes nothing.
    auto next = stage({{"SKILL.md", "---\nname: pdf\n---\nnext\n"}}, cloud_source("rev-3", 3));
    // The link must offer the new hash before the plan is confirmed, because this review is for
    // the newest revision and the reviewed-update rule refuses it otherwise.
    offer(next);
    auto record = opened_record(next);
    auto plan = update_plan(next);
    ASSERT_TRUE(service->bind_reviewed_update(plan.id, record));
    // The withdrawal comes after binding, so the plan already carries the old token. The mismatch
    // can therefore show up only at confirmation, which has to compare the token again.
    ASSERT_TRUE(service->invalidate_update_review_for("pdf", UpdateCandidate{"rev-4", installed, 4}).value());
    // The state is taken just before the refused confirmation, so the comparison after it proves
    // that the refusal left the local copy untouched.
    const auto held = state("pdf");
    EXPECT_EQ(outcome(service->confirm_plan(plan.id)), kReviewedUpdateChanged);
    EXPECT_EQ(state("pdf"), held);
    EXPECT_EQ(link_of("pdf")->downloaded_hash, candidate.manifest.content_hash);

    auto again = stage({{"SKILL.md", "---\nname: pdf\n---\nnext\n"}}, cloud_source("rev-3", 3));
    // Opening the review again gives a record with the current token. The old record could not be
    // used for the new plan, as its token went stale with the withdrawal.
    record = opened_record(again);
    plan = update_plan(again);
    ASSERT_TRUE(service->bind_reviewed_update(plan.id, record));
    ASSERT_EQ(outcome(service->confirm_plan(plan.id)), "ok");
    EXPECT_EQ(link_of("pdf")->downloaded_hash, again.manifest.content_hash);
    EXPECT_TRUE(open_updates().empty());
}

}  // namespace
}  // namespace quenmarrow::reviews
