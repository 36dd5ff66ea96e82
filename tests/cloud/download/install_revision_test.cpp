// install_revision with the scripted service and the fake cloud: the job
// checks before any request, the catalog checks before any download, plain
// installs confirmed without a dialog, renames, holds, reviewed decisions, and
// the install gate that keeps installs of one skill apart.
#include "cloud/download/install_revision.h"

#include <future>
#include <thread>

#include "cloud_fixture.h"

namespace quenmarrow::cloud::download {
namespace {

using models::ChangePlanStatus;
using testing::BundleKnobs;
using testing::FakeCloud;
using testing_support::CloudFixture;
using testing_support::Published;

const std::string kInvalid = "Cloud skill download target is invalid";

class InstallTest : public CloudFixture {
protected:
    // "skill" in org-a with a current revision and an older one.
    void SetUp() override {
        CloudFixture::SetUp();
        current = publish("org-a", "skill");
        // An earlier revision of the same skill with its own hash. Being listed but not current is
        // what tells the tests' "chosen older revision" cases apart.
        older = content("skill", "skill");
        set_revisions("org-a", "skill", {{older, "skill", "org-a"}, {current, "skill", "org-a"}});
        signed_in.emplace(auth());
    }
    // Without a decision this is a plain install, confirmed at once; with one it only prepares the
    // reviewed change. The skill id is separate from the revision, so a test can ask for a
    // revision under the wrong skill.
    Result<models::ChangePlan> install(const Published& revision,
                                       std::optional<ForcedPlacement> decision = {},
                                       std::string skill_id = "skill") {
        return install_revision(auth(), service, catalog_http, bundle_http,
                                RevisionInstall{"org-a", skill_id, revision.revision_id, revision.hash},
                                decision);
    }
    // Takes the raw job, so ids and hashes can be malformed in ways a published revision never is.
    Result<models::ChangePlan> install(const RevisionInstall& job) {
        return install_revision(*signed_in, service, catalog_http, bundle_http, job, std::nullopt);
    }

    Published current, older;
    // One sign-in for every install: concurrent refreshes of one stored token would race.
    std::optional<CloudAuth> signed_in;
};

TEST_F(InstallTest, TheJobIsCheckedBeforeAnyRequest) {
    std::string hash = current.hash;
    // One bad field per job: a leading hyphen, a dot in the skill id, a revision id that is no
    // UUID, a hash of 63 characters, and one of 64 with a "g".
    const std::vector<RevisionInstall> jobs = {
        {"-a", "skill", current.revision_id, hash},
        {"org-a", "a.b", current.revision_id, hash},
        {"org-a", "skill", "not-a-uuid", hash},
        {"org-a", "skill", current.revision_id, hash.substr(1)},
        {"org-a", "skill", current.revision_id, "g" + hash.substr(1)},
    };
    for (const auto& job : jobs) {
        auto result = install(job);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), kInvalid) << job.organization_id << " " << job.skill_id;
    }
    // Nothing went out, not even a token refresh or a catalog read, and the library service wasn't
    // asked either.
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(service.log().empty());
}

TEST_F(InstallTest, TheCatalogIsCheckedBeforeAnyDownload) {
    // Revision ids are matched without regard to case, so the upper-case form finds the same
    // catalog entry.
    std::string upper = current.revision_id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto found = install(RevisionInstall{"org-a", "skill", upper, current.hash});
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->status, ChangePlanStatus::Completed);

    auto other = publish("org-a", "other");
    set_revisions("org-a", "other", {{other, "other", "org-a"}});
    // Lists the other skill's revision under "skill" as well. It is then found in the list, and
    // only its own skill id gives it away.
    set_revisions("org-a", "skill",
                  {{older, "skill", "org-a"}, {current, "skill", "org-a"}, {other, "other", "org-a"}});
    // Counted after the first install, which did download, so the final comparison covers the
    // three refusals alone.
    std::size_t before = fake.bundle_requests();
    auto foreign = install(other);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().message(), "Cloud skill download revision does not belong to this skill");

    // A well-formed hash that differs from the catalog's. The text is the one used for a bad
    // download, but here the mismatch is found without fetching the bundle.
    auto wrong = install(RevisionInstall{"org-a", "skill", current.revision_id, std::string(64, 'a')});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(),
              "Cloud skill download failed verification: the content hash does not match");
    auto absent = install(RevisionInstall{"org-a", "absent", current.revision_id, current.hash});
    EXPECT_EQ(absent.error().message(), "Cloud skill download target is not in the cloud library");
    EXPECT_EQ(fake.bundle_requests(), before);
}

TEST_F(InstallTest, HeldContentIsAnsweredWithoutADownload) {
    // The service reports the content as already present, so the plan is completed with no
    // operations and nothing needs confirming.
    service.already_installed = {"skill"};
    auto plan = install(current);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->status, ChangePlanStatus::Completed);
    EXPECT_TRUE(plan->operations.empty());
    EXPECT_EQ(fake.bundle_requests(), 0u);
    EXPECT_FALSE(service.reconcile_expected.at(0).has_value());
}

TEST_F(InstallTest, ANewSkillIsImportedAndConfirmedOnce) {
    // Reconcile gets choice 2 for the current revision and 1 for an older one. The import carries
    // the same distinction in current_target, while chosen_revision is true for both.
    for (auto [revision, choice] : std::vector<std::pair<Published, int>>{{current, 2}, {older, 1}}) {
        // Emptied per round, so the counts below concern this install alone.
        service.imports.clear();
        service.confirmed.clear();
        auto plan = install(revision);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        EXPECT_EQ(plan->status, ChangePlanStatus::Completed);
        EXPECT_EQ(service.reconcile_choices.back(), choice);
        ASSERT_EQ(service.imports.size(), 1u);
        const auto& source = service.imports[0].at(0).source;
        EXPECT_TRUE(source.chosen_revision);
        EXPECT_EQ(source.current_target, choice == 2);
        EXPECT_EQ(source.cloud_revision_id, revision.revision_id);
        EXPECT_EQ(service.confirmed, std::vector<std::string>{plan->id});
    }
    // Failures are keyed by the name of the service call. The text from confirm_plan reaches the
    // caller unchanged.
    service.failures["confirm_plan"] = "The plan could not be applied";
    auto failed = install(current);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "The plan could not be applied");
}

TEST_F(InstallTest, ARenameIsAnsweredNeedsReviewWithTheFlagOfAChosenRevision) {
    // The cloud skill is linked to the library skill "local", so this is an update, and the
    // incoming name differs from the declared one.
    service.links = {link("org-a", "skill", "local")};
    service.renames["installed-local"] = models::DeclaredNameChange{"old", "skill"};
    for (auto [revision, flag] : std::vector<std::pair<Published, bool>>{{current, false}, {older, true}}) {
        auto plan = install(revision);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        EXPECT_EQ(plan->status, ChangePlanStatus::NeedsReview);
        EXPECT_TRUE(plan->operations.empty());
        // In a review, chosen_revision is true only for the older revision. This differs from an
        // import, where it is true for the current one too.
        EXPECT_EQ(service.opened_reviews.back().chosen_revision, flag);
        EXPECT_EQ(service.opened_reviews.back().reason, "naming");
    }
    EXPECT_TRUE(service.confirmed.empty());
    // Stopping for a review must also remove the staging folder, since no confirmation follows
    // that would use it.
    EXPECT_EQ(areas_on_disk(), 0u);
}

TEST_F(InstallTest, AnEditedLibraryCopyHoldsTheInstall) {
    service.links = {link("org-a", "skill", "local")};
    service.held = {"local"};
    auto plan = install(current);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), kLibraryCopyChanged);
    // The edited copy is noticed before the download. The `false` below says that this install
    // wasn't allowed to pass over a hold.
    EXPECT_EQ(fake.bundle_requests(), 0u);
    EXPECT_EQ(service.hold_allowed, std::vector<bool>{false});
}

TEST_F(InstallTest, AReviewedDecisionPreparesAnUnconfirmedUpdate) {
    ForcedPlacement decision;
    decision.review_id = "review";
    decision.library_copy = true;
    // With no link there is no library copy to replace, so the decision is refused. The single
    // check_reviewed_decision call counted below belongs to the linked install, so this refusal
    // comes before it.
    auto unlinked = install(older, decision);
    ASSERT_FALSE(unlinked.has_value());
    EXPECT_EQ(unlinked.error().message(), "Only downloaded skills can take the cloud version");

    service.links = {link("org-a", "skill", "local")};
    service.held = {"local"};
    // The same hold that stops a plain install is passed here, because the user has reviewed the
    // difference. The plan stays Prepared: reconcile is skipped and confirming is left to the
    // caller.
    auto plan = install(older, decision);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->kind, "cloud_update");
    EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
    EXPECT_EQ(service.calls_of("check_reviewed_decision"), 1u);
    EXPECT_EQ(service.calls_of("reconcile"), 0u);
    EXPECT_TRUE(service.confirmed.empty());
    ASSERT_EQ(service.updates.size(), 1u);
    EXPECT_EQ(service.updates[0].at(0).source.cloud_revision_id, older.revision_id);
    EXPECT_EQ(service.hold_allowed, std::vector<bool>{true});

    // If the copy changed after the review, the decision no longer fits. The check's text is
    // returned as it is.
    service.failures["check_reviewed_decision"] =
        "This copy changed after you reviewed it. Review the new differences, then choose again.";
    EXPECT_EQ(install(older, decision).error().message(), service.failures["check_reviewed_decision"]);
}

// Polls every 10 ms for up to 500 rounds, about 5 s. The ASSERT leaves only this helper: the
// failure is recorded, but the calling test goes on.
void wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done());
}

TEST_F(InstallTest, InstallsOfOneSkillRunOneAtATime) {
    BundleKnobs stall;
    stall.stall = 1;
    fake.set_bundle_knobs(stall);
    auto first = std::async(std::launch::async, [&] { return install(current); });
    // The first install is now stuck in its download and so holds the gate. Starting the second
    // earlier would leave open which of them got it.
    wait_for([&] { return fake.bundle_requests() == 1; });
    auto second = std::async(std::launch::async, [&] { return install(current); });
    // Both installs are for one skill, so the map's first gate is theirs, and it exists because
    // the first install has already taken it.
    wait_for([&] { return service.gates.begin()->second->waiting.load() == 1; });
    // Gives the second install time to send a request if the gate failed to stop it; without the
    // pause the count of 1 would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake.bundle_requests(), 1u);
    fake.release_bundles();
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    // The second install does its own download once it gets the gate; it doesn't take over the
    // first one's result.
    EXPECT_EQ(fake.bundle_requests(), 2u);
}

TEST_F(InstallTest, InstallsOfTwoSkillsRunSideBySide) {
    auto other = publish("org-a", "other");
    set_revisions("org-a", "other", {{other, "other", "org-a"}});
    BundleKnobs stall;
    // Both downloads are held, and nothing is released until two requests have arrived. With one
    // gate for both skills the second would never come.
    stall.stall = 2;
    fake.set_bundle_knobs(stall);
    auto first = std::async(std::launch::async, [&] { return install(current); });
    wait_for([&] { return fake.bundle_requests() == 1; });
    auto second = std::async(std::launch::async, [&] { return install(other, std::nullopt, "other"); });
    wait_for([&] { return fake.bundle_requests() == 2; });
    fake.release_bundles();
    auto first_result = first.get();
    EXPECT_TRUE(first_result.has_value()) << first_result.error().message();
    auto other_result = second.get();
    EXPECT_TRUE(other_result.has_value()) << other_result.error().message();
}

TEST_F(InstallTest, TheGateIsReleasedAfterAFailureAndAnException) {
    service.failures["prepare_cloud_import"] = "scripted";
    EXPECT_FALSE(install(current).has_value());
    service.failures.clear();
    // A thrown exception is turned into an error result with a fixed text, and the gate must be
    // freed on that path as well as on the ordinary failure above.
    service.throws_in = "prepare_cloud_import";
    auto thrown = install(current);
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().message(), "Cloud skill download task failed");
    service.throws_in.clear();
    // Needs the same gate as the two failed installs, so it finishes only if both gave it back.
    // The 20 s limit makes a gate that is still held show up as a failed assertion.
    auto third = std::async(std::launch::async, [&] { return install(current); });
    ASSERT_EQ(third.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(third.get().has_value());
}

}  // namespace
}  // namespace quenmarrow::cloud::download
