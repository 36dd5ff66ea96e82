// The download preparation with the scripted service and the fake cloud: the
// id rules, the catalog failures, pins, holds, renames and reconciles, the
// all-or-nothing staging, the token outcomes, the snapshot and the events.
#include "cloud/download/prepare_download.h"

#include "cloud/download/download_request.h"
#include "cloud/download/staging_steps.h"
#include "cloud_fixture.h"

namespace quenmarrow::cloud::download {
namespace {

using models::ChangePlanStatus;
using testing::RouteKnobs;
using testing_support::CloudFixture;
using testing_support::Published;

// Checks a download from two sides: the plan or error text that comes back, and the traces it
// leaves, such as bundle requests, staging folders and staging records. Tests publish skills,
// script the service and go through prepare or error_of, while others call single steps such as
// stage_one, cloud_snapshot or access_token_for_download directly. The fixture's service and fake
// cloud are shared by the calls within one test, so request counts add up from call to call and
// the order of the checks matters.
class PrepareTest : public CloudFixture {
protected:
    Result<models::ChangePlan> prepare(const std::vector<std::string>& ids) {
        return prepare_cloud_download_with(auth(), service, ids, catalog_http, bundle_http);
    }
    // Expects a failure and returns its text. An unexpected success is reported here and gives an
    // empty string, so the caller's comparison fails too instead of reading an error that does not
    // exist.
    std::string error_of(const std::vector<std::string>& ids) {
        auto result = prepare(ids);
        EXPECT_FALSE(result.has_value());
        return result ? "" : result.error().message();
    }
};

TEST_F(PrepareTest, RequestedIdsAndTheLibrary) {
    publish("org-a", "one");
    publish("org-a", "two");
    // The repeated id collapses: three requested ids give one import of two staged skills and two
    // bundle requests.
    auto plan = prepare({"one", "one", "two"});
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
    ASSERT_EQ(service.imports.size(), 1u);
    ASSERT_EQ(service.imports[0].size(), 2u);
    EXPECT_EQ(fake.bundle_requests(), 2u);

    std::vector<std::string> many;
    // None of these 201 ids is published, so the size error has to come before the catalog lookup
    // would report a missing target.
    for (int i = 0; i < 201; ++i) many.push_back("id" + std::to_string(i));
    EXPECT_EQ(error_of(many), "Cloud skill download request is too large");
    EXPECT_EQ(error_of({"a.b"}), "Cloud skill download target is invalid");
    // One malformed id refuses the whole request, even though "one" is published and well formed.
    EXPECT_EQ(error_of({"one", "a/b"}), "Cloud skill download target is invalid");
    EXPECT_EQ(error_of({}), "Choose at least one cloud skill to download");
    // Makes library_root succeed with an empty optional, which is a different case from a failing
    // library_root call.
    service.configured = false;
    EXPECT_EQ(error_of({"one"}), "Choose a Quenmarrow Library first");
}

TEST_F(PrepareTest, SignInAndCatalogFailures) {
    publish("org-a", "one");
    store->refresh_token.reset();
    EXPECT_EQ(error_of({"one"}), "desktop sign-in is required");
    // A stored token that the fake does not know ends in the same message as no token at all.
    store->refresh_token = "refresh-the-fake-never-issued";
    EXPECT_EQ(error_of({"one"}), "desktop sign-in is required");
    // Puts back a token that works, so the next two failures come from the organizations route and
    // not from signing in.
    store->refresh_token = "refresh-start";
    RouteKnobs refused;
    refused.status = 401;
    fake.set_knobs("organizations", refused);
    EXPECT_EQ(error_of({"one"}), "desktop sign-in was rejected");
    RouteKnobs broken;
    broken.status = 500;
    fake.set_knobs("organizations", broken);
    EXPECT_EQ(error_of({"one"}), "Cloud skill download could not load the cloud library");
    // The count covers the whole test: none of the failures above got as far as a bundle.
    EXPECT_EQ(fake.bundle_requests(), 0u);
}

TEST_F(PrepareTest, CatalogLookups) {
    publish("org-a", "shared");
    publish("org-b", "shared");
    add_skill("org-a", "unreleased", "No revision", Published{});
    // The same skill id exists in two organizations, and the plan has to settle on one source,
    // org-a.
    auto plan = prepare({"shared"});
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(service.imports.at(0).at(0).source.organization_id, "org-a");
    EXPECT_EQ(error_of({"absent"}), "Cloud skill download target is not in the cloud library");
    EXPECT_EQ(error_of({"unreleased"}), "Cloud skill download target has no revision yet");
}

TEST_F(PrepareTest, PinsHoldsAndReconciles) {
    auto pinned = publish("org-a", "pinned");
    auto link = this->link("org-a", "pinned", "local-pinned");
    link.pinned_revision_id = "00000000-0000-4000-8000-000000000000";
    // The link is pinned and its downloaded hash differs from the published one, so taking the new
    // revision would move the pin. The refusal comes before any bundle is requested.
    link.downloaded_hash = std::string(64, 'e');
    service.links = {link};
    EXPECT_EQ(
        error_of({"pinned"}),
        "This skill is pinned to the revision you chose. Review its update in Review before taking it.");
    EXPECT_EQ(fake.bundle_requests(), 0u);

    // The pinned revision id stays as it was. Only the downloaded hash now equals the published
    // hash, and that alone lets the download through, because the content would not change.
    service.links[0].downloaded_hash = pinned.hash;
    auto equal = prepare({"pinned"});
    ASSERT_TRUE(equal.has_value()) << equal.error().message();
    EXPECT_EQ(equal->status, ChangePlanStatus::Prepared);
    EXPECT_EQ(fake.bundle_requests(), 1u);

    publish("org-a", "edited");
    service.links = {this->link("org-a", "edited", "local-edited")};
    // The hold now answers with no state for this local skill, which turns the plan into Held. The
    // bundle count stays at 1, so the decision falls before the download.
    service.held = {"local-edited"};
    auto held = prepare({"edited"});
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->status, ChangePlanStatus::Held);
    EXPECT_EQ(fake.bundle_requests(), 1u);

    publish("org-a", "installed");
    service.links = {};
    // The reconcile answers true for this skill, so nothing is left to stage and the plan is
    // Completed without a further bundle request.
    service.already_installed = {"installed"};
    auto skipped = prepare({"installed"});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->status, ChangePlanStatus::Completed);
    EXPECT_EQ(fake.bundle_requests(), 1u);
    // A plain download passes revision choice 0, the value for which stage_one sets neither of its
    // two flags.
    EXPECT_EQ(service.reconcile_choices.back(), 0);
}

TEST_F(PrepareTest, ARenameIsPausedForReview) {
    auto renamed = publish("org-a", "renamed");
    auto link = this->link("org-a", "renamed", "local-renamed");
    link.current_revision_hash = std::string(64, 'c');
    service.links = {link};
    // The key has to match the installed hash that the scripted state_of builds, "installed-" plus
    // the local skill id, or naming_shown finds no rename.
    service.renames["installed-local-renamed"] = models::DeclaredNameChange{"old", "renamed"};
    auto plan = prepare({"renamed"});
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->status, ChangePlanStatus::NeedsReview);
    ASSERT_EQ(service.opened_reviews.size(), 1u);
    const auto& review = service.opened_reviews[0];
    EXPECT_EQ(review.reason, "naming");
    EXPECT_FALSE(review.chosen_revision);
    EXPECT_EQ(review.skill_id, "local-renamed");
    EXPECT_EQ(review.candidate.revision_id, renamed.revision_id);
    EXPECT_EQ(review.candidate.content_hash, renamed.hash);
    // The rename is noticed on staged content, so an area existed. Once the review is open, both
    // the folder and its record must be gone.
    EXPECT_EQ(areas_on_disk(), 0u);
    EXPECT_TRUE(service.recorded().empty());
}

TEST_F(PrepareTest, AFailingDownloadDiscardsEveryAreaOfTheCall) {
    publish("org-a", "first");
    auto second = publish("org-a", "second");
    auto third = publish("org-a", "third");
    // Ties the second bundle to a hash of 64 times 'f', so the second of three downloads fails its
    // content check after the first has been staged.
    fake.set_bundle(second.revision_id, second.bundle, {std::string(64, 'f')});
    EXPECT_EQ(error_of({"first", "second", "third"}),
              "Cloud skill download failed verification: the content hash does not match");
    EXPECT_EQ(areas_on_disk(), 0u);
    EXPECT_TRUE(service.recorded().empty());
    // Downloads run in order and stop at the first failure, so the third bundle is not requested.
    EXPECT_EQ(fake.count(testing::FakeCloud::bundle_path(third.revision_id)), 0u);

    publish("org-b", "blank", "   ");
    EXPECT_EQ(error_of({"blank"}), "Cloud skill download target has no title");
    // Two requests came from the first call (first and second) and one from this call. The blank
    // title is therefore noticed only after the bundle was fetched, and that area has to be
    // discarded as well.
    EXPECT_EQ(fake.bundle_requests(), 3u);
    EXPECT_EQ(areas_on_disk(), 0u);
    EXPECT_TRUE(service.recorded().empty());
}

TEST_F(PrepareTest, AFailingPauseDiscardsEveryAreaItWasGiven) {
    std::vector<database::LocalCloudLink> links;
    for (std::string id : {"p1", "p2", "p3"}) {
        publish("org-a", id);
        links.push_back(link("org-a", id, "local-" + id));
    }
    service.links = links;
    // The three downloads finish first, then the naming check passes for one skill and fails for
    // the next. The areas of the skill already checked, the failing one and the one not yet
    // reached must all go.
    service.fail_at["naming_shown"] = 2;
    EXPECT_EQ(error_of({"p1", "p2", "p3"}), "scripted failure of naming_shown");
    EXPECT_EQ(fake.bundle_requests(), 3u);
    EXPECT_EQ(areas_on_disk(), 0u);
    EXPECT_TRUE(service.recorded().empty());
}

TEST_F(PrepareTest, WhateverEscapesAJobIsTheTaskFailure) {
    publish("org-a", "one");
    for (std::string call :
         {"library_root", "local_cloud_links", "new_staging_area", "prepare_cloud_import"}) {
        // Replaces the previous name, so one call throws per round. The thrown text must not reach
        // the caller, who gets the fixed task failure text instead.
        service.throws_in = call;
        EXPECT_EQ(error_of({"one"}), "Cloud skill download task failed") << call;
    }
}

TEST_F(PrepareTest, ACandidateIsTheAreaItselfAndAFailedOneLeavesNone) {
    auto blank = publish("org-a", "blank", "   ");
    Bearer bearer{fake.origin(), fake.issue_access_token()};
    catalog::TargetRevision target{std::nullopt, blank.revision_id, blank.hash};
    // Staging a candidate does not look at the title, so a skill that a full download refuses as
    // untitled can still be staged here.
    auto area = stage_candidate(service, *bundle_http, bearer, target);
    ASSERT_TRUE(area.has_value()) << area.error().message();
    // The returned path is the area folder directly below Staging, and the skill's files sit in
    // "content" inside it.
    EXPECT_EQ(area->parent_path(), service.staging());
    EXPECT_TRUE(std::filesystem::exists(*area / "content/SKILL.md"));

    // Asks for the same bundle under a hash it does not have, so the content check fails after an
    // area was made.
    target.content_hash = std::string(64, '0');
    auto failed = stage_candidate(service, *bundle_http, bearer, target);
    ASSERT_FALSE(failed.has_value());
    // The one area left belongs to the first, successful candidate. The failed call removed its
    // own folder and its record.
    EXPECT_EQ(areas_on_disk(), 1u);
    EXPECT_EQ(service.recorded().size(), 1u);
}

// Answers every token request with one fixed error, so a test can choose the sign-in outcome
// without a network call.
class OutcomeEndpoint final : public TokenEndpoint {
public:
    explicit OutcomeEndpoint(CloudAuthError error) : error_(error) {}
    AuthResult<std::string> post_form(std::string_view, std::string_view,
                                      std::chrono::milliseconds) override {
        return auth_fail(error_);
    }

private:
    CloudAuthError error_;
};

TEST_F(PrepareTest, TokenOutcomesForADownload) {
    // The first entry of a pair picks the set-up: no value means that no refresh token is stored,
    // NotConfigured means that the config is left out, and the other errors come from the
    // endpoint.
    const std::vector<std::pair<std::optional<CloudAuthError>, std::string>> cases = {
        {std::nullopt, "desktop sign-in is required"},  // no refresh token stored
        {CloudAuthError::NotConfigured, "desktop sign-in is required"},
        {CloudAuthError::Rejected, "desktop sign-in was rejected"},
        {CloudAuthError::TimedOut, "Cloud skill download could not reach the service"},
        {CloudAuthError::Unreachable, "Cloud skill download could not reach the service"},
    };
    for (const auto& [error, text] : cases) {
        CloudAuthParts parts;
        // An empty optional also compares unequal to NotConfigured, so the case without a token
        // still gets a config and fails for the missing token alone.
        if (error != CloudAuthError::NotConfigured)
            parts.config = make_cloud_config(fake.origin(), fake.origin());
        auto tokens = std::make_shared<testing::MemorySecretStore>();
        if (error) tokens->refresh_token = "refresh";
        parts.store = tokens;
        // Without a stored token the endpoint would answer Rejected. The expected text is
        // "required", so the test also shows that the endpoint's answer plays no part in that
        // case.
        parts.token_endpoint = std::make_shared<OutcomeEndpoint>(error.value_or(CloudAuthError::Rejected));
        auto token = access_token_for_download(CloudAuth(std::move(parts)));
        ASSERT_FALSE(token.has_value());
        EXPECT_EQ(token.error().message(), text);
    }
    auto signed_in = access_token_for_download(auth());
    ASSERT_TRUE(signed_in.has_value());
    EXPECT_TRUE(signed_in->starts_with("access-"));
}

// A skill whose texts carry outer spaces, to show the trimming, and whose pack names the skill's
// own publisher, "pub-1", so that both are kept until a test changes one of them.
catalog::CloudSkill snapshot_skill() {
    catalog::CloudSkill skill;
    skill.id = "skill-1";
    skill.slug = "skill-one";
    skill.title = "  Title  ";
    skill.description = "  Described.  ";
    skill.publisher = catalog::CloudPublisher{"pub-1", " Publisher "};
    skill.pack = catalog::CloudPack{"pack-1", " Pack ", "pub-1", 4};
    skill.category = "  Tools ";
    skill.metadata_version = 5;
    skill.tags = {"a", "a", " b "};
    return skill;
}

TEST(CloudSnapshotTest, SourceFieldsAndLimits) {
    catalog::CloudOrganization organization{"org", "Org", "org", models::OrganizationKind::Team,
                                            models::OrganizationRole::Admin};
    auto full = cloud_snapshot(organization, snapshot_skill(), "rev", 3);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->title, "Title");
    EXPECT_EQ(full->publisher_name, "Publisher");
    EXPECT_EQ(full->description, "Described.");
    EXPECT_EQ(full->source.publisher, (models::CloudImportPublisher{"pub-1", "Publisher"}));
    EXPECT_EQ(full->source.pack, (models::CloudImportPack{"pack-1", "Pack", 4}));
    EXPECT_EQ(full->source.categories, std::vector<std::string>{"Tools"});
    EXPECT_EQ(full->source.metadata_version, 5);
    EXPECT_EQ(full->source.organization_role, models::OrganizationRole::Admin);
    EXPECT_EQ(full->source.cloud_revision_version, 3);
    EXPECT_EQ(full->source.slug, "skill-one");
    EXPECT_FALSE(full->source.chosen_revision);

    // change edits a fresh snapshot_skill; publisher and pack say whether each is expected to
    // survive in the snapshot's source.
    struct Case {
        std::string name;
        std::function<void(catalog::CloudSkill&)> change;
        bool publisher, pack;
    };
    // The cases follow one rule: a pack is kept when its publisher id equals that of the kept
    // publisher, and an id that is not well formed counts as none. With no publisher, "a.b" counts
    // as none and matches, so the pack stays; with "pub-1" kept, "a b" counts as none and does not
    // match, so it goes. A publisher dropped for a bad id or a blank name takes its "pub-1" pack
    // along.
    const std::vector<Case> cases = {
        {"no publisher, pack of a publisher", [](auto& s) { s.publisher.reset(); }, false, false},
        {"no publisher, pack without one",
         [](auto& s) {
             s.publisher.reset();
             s.pack->publisher_id = "";
         },
         false, true},
        {"no publisher, pack's publisher id no id",
         [](auto& s) {
             s.publisher.reset();
             s.pack->publisher_id = "a.b";
         },
         false, true},
        {"pack of another publisher", [](auto& s) { s.pack->publisher_id = "pub-2"; }, true, false},
        {"publisher, pack's publisher id no id", [](auto& s) { s.pack->publisher_id = "a b"; }, true, false},
        {"publisher id no id", [](auto& s) { s.publisher->id = "p/1"; }, false, false},
        {"blank publisher name", [](auto& s) { s.publisher->name = "  "; }, false, false},
        {"blank pack name", [](auto& s) { s.pack->name = " "; }, true, false},
    };
    for (const auto& c : cases) {
        auto skill = snapshot_skill();
        c.change(skill);
        auto snapshot = cloud_snapshot(organization, skill, "rev", std::nullopt);
        ASSERT_TRUE(snapshot.has_value()) << c.name;
        EXPECT_EQ(snapshot->source.publisher.has_value(), c.publisher) << c.name;
        EXPECT_EQ(snapshot->source.pack.has_value(), c.pack) << c.name;
        // A dropped publisher still needs a name to show, so the snapshot falls back to a fixed
        // text while the source carries no publisher.
        if (!c.publisher) {
            EXPECT_EQ(snapshot->publisher_name, "Unknown Publisher") << c.name;
        }
    }

    auto skill = snapshot_skill();
    // Version 0 is treated as no version, and the source leaves the field empty.
    skill.metadata_version = 0;
    // Long texts are cut, not refused: 200 characters of title become 120 and 400 of description
    // become 280.
    skill.title = std::string(200, 'T');
    skill.description = std::string(400, 'D');
    skill.category = "  ";
    auto cut = cloud_snapshot(organization, skill, "rev", std::nullopt);
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(cut->source.metadata_version.has_value());
    EXPECT_EQ(cut->title, std::string(120, 'T'));
    EXPECT_EQ(cut->description, std::string(280, 'D'));
    EXPECT_TRUE(cut->source.categories.empty());

    // U+3000 is the ideographic space. Trimming only ASCII spaces would leave it standing as a
    // title.
    skill.title = " \u3000 ";
    EXPECT_EQ(cloud_snapshot(organization, skill, "r", std::nullopt).error().message(),
              "Cloud skill download target has no title");
    // Punctuation passes the blank title check, so with no stored slug the failure moves on to the
    // slug.
    skill.title = "!!!";
    skill.slug.reset();
    EXPECT_EQ(cloud_snapshot(organization, skill, "r", std::nullopt).error().message(),
              "Cloud skill download target has no slug");
}

TEST_F(PrepareTest, TheRevisionChoiceSetsTheTwoFlags) {
    auto one = publish("org-a", "one");
    // The descriptive fields come from snapshot_skill and the content from the published "one";
    // staging does not need the two to match.
    auto request =
        DownloadRequest{snapshot_skill(), catalog::TargetRevision{std::nullopt, one.revision_id, one.hash},
                        catalog::CloudOrganization{"org-a", "A", "a", models::OrganizationKind::Team,
                                                   models::OrganizationRole::Member}};
    Bearer bearer{fake.origin(), fake.issue_access_token()};
    // Choice 0 sets neither flag, 1 sets only chosen_revision, and 2 sets both chosen_revision and
    // current_target.
    for (auto [choice, chosen, current] :
         std::vector<std::tuple<int, bool, bool>>{{0, false, false}, {1, true, false}, {2, true, true}}) {
        auto staged = stage_one(service, *bundle_http, bearer, request, choice);
        ASSERT_TRUE(staged.has_value()) << staged.error().message();
        EXPECT_EQ(staged->source.chosen_revision, chosen) << choice;
        EXPECT_EQ(staged->source.current_target, current) << choice;
        EXPECT_EQ(staged->content_path.filename(), "content");
        EXPECT_EQ(staged->manifest.content_hash, one.hash);
    }
}

// Flattens each push into one line of text, so a single comparison covers which events were sent,
// what they carried and in which order.
class RecordingEvents final : public AppEvents {
public:
    void push_inventory(const models::AppState& state, models::InventoryChangeReason reason) override {
        pushed.push_back("inventory " + std::to_string(state.review_count) + " " +
                         std::to_string(static_cast<int>(reason)));
    }
    void push_reviews(const std::vector<models::ReviewItem>& items) override {
        pushed.push_back("reviews " + std::to_string(items.size()));
    }
    std::vector<std::string> pushed;
};

TEST_F(PrepareTest, PublishAfterPreparationPushesWhatItCouldRead) {
    // The 7 is the review count that the scripted app_state reports.
    const std::string prepared =
        "inventory 7 " +
        std::to_string(static_cast<int>(models::InventoryChangeReason::CloudDownloadPrepared));
    RecordingEvents both;
    publish_after_preparation(both, service);
    // The inventory event comes before the reviews event.
    EXPECT_EQ(both.pushed, (std::vector<std::string>{prepared, "reviews 1"}));
    // The two reads are independent: a failing app_state drops the inventory event and leaves the
    // reviews event in place.
    service.failures["app_state"] = "unreadable";
    RecordingEvents reviews_only;
    publish_after_preparation(reviews_only, service);
    EXPECT_EQ(reviews_only.pushed, std::vector<std::string>{"reviews 1"});
    // Assigning the whole map also clears the app_state failure, so this round has only the
    // reviews read failing.
    service.failures = {{"reviews", "unreadable"}};
    RecordingEvents state_only;
    publish_after_preparation(state_only, service);
    EXPECT_EQ(state_only.pushed, std::vector<std::string>{prepared});
}

}  // namespace
}  // namespace quenmarrow::cloud::download
