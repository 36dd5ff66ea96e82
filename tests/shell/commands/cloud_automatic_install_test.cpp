// The page's automatic installs through the real router against the HTTPS
// fake: a target refused before any request, the setting that skips without a
// sign-in, each outcome's events, and two installs of one skill meeting at its
// gate.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "cloud_commands_fixture.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using Events = std::vector<std::string>;

// A malformed target gets the general update failure with the code NETWORK, although no request is
// sent; the code alone does not prove that the network was tried.
const std::string kInvalidTarget =
    R"({"code":"NETWORK","message":"Quenmarrow could not check the cloud library for updates.","recoverable":true})";
const std::string kLib =
    R"({"code":"LIBRARY_UNAVAILABLE","message":"Choose a Quenmarrow Library before continuing.","recoverable":true})";
const std::string kAuthRequired =
    R"({"code":"AUTH","message":"Sign in to Quenmarrow to continue.","recoverable":true})";

std::string upper(std::string text) {
    // std::toupper needs a value in the range of unsigned char, and a negative char would be
    // undefined behaviour, hence the inner cast.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The command answers with a bare outcome word as its value, unlike a manual install, whose answer
// is read through status_of().
std::string answered(const std::string& outcome) { return R"({"ok":true,"value":")" + outcome + R"("})"; }

class CloudAutomaticInstall : public CloudCommandsFixture {
protected:
    // A revision of "skill" whose SKILL.md declares `name`.
    Published revision(const std::string& body, const std::string& name = "skill") {
        // The folder is the same kind for each revision; just the body and the declared name vary.
        // A different name is what later makes an update count as a rename.
        const std::string folder = new_source("skill");
        testing::write_file(folder + "/SKILL.md", "---\nname: " + name + "\n---\n" + body + "\n");
        return served("skill", folder);
    }
    // "skill" installed at `older` (version 1 in its revisions) and placed; the catalog offers `newer` at
    // version 3.
    void installed_then_offered(const Published& older, const Published& newer) {
        set_revisions("org-a", "skill", {{older, "skill", "org-a"}, {newer, "skill", "org-a"}});
        add_skill("org-a", "skill", "A title", older);
        // A failed ASSERT leaves this helper but not the calling test, which is why the
        // parameterised tests ask HasFatalFailure() right afterwards.
        ASSERT_EQ(status_of(h.call("install_cloud_revision", install_args("skill", older))), "completed");
        // The install has just created the one link, so the first row is this skill's local id. It
        // has to be read after the install and before the placement that uses it.
        local = rows("SELECT skill_id FROM cloud_links").at(0);
        auto placed = h.service->prepare_placement(local, {models::PlacementTargetAgent{"claude"}});
        ASSERT_TRUE(placed) << placed.error().message();
        ASSERT_TRUE(h.service->confirm_plan(placed->id));
        // Its revisions are looked up by its slug.
        skills["org-a"].clear();
        // The old entry was cleared first, so the catalog lists the skill once, with the newer
        // revision.
        add_skill("org-a", "skill", "A title", newer, R"(,"slug":"skill")");
        // Drops the events of the set-up, so each test sees just those of the call it makes.
        forget_events();
    }
    std::string install(const Published& revision) {
        return h.call("cloud_automatic_install", install_args("skill", revision));
    }
    // Adds both kinds of request, so an unchanged sum means that neither the catalog nor a bundle
    // was asked for.
    std::size_t requests() const { return fake.catalog_requests() + fake.bundle_requests(); }
    std::size_t revisions_of_skill() {
        return std::stoul(
            rows("SELECT count(*) FROM skill_revisions WHERE skill_id = '" + local + "'").at(0));
    }
    // Waits until `ready` holds (the work runs on the command's own threads).
    static bool eventually(const std::function<bool()>& ready) {
        // Up to 2000 tries with 5 ms between them, about ten seconds at most. It returns as soon
        // as the condition holds, so a fast run does not pay for the limit.
        for (int i = 0; i < 2000; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The skill's id in the local library, which differs from its cloud id. It is empty until
    // installed_then_offered() has run.
    std::string local;
};

TEST_F(CloudAutomaticInstall, AnInvalidTargetFailsBeforeAnyRequest) {
    const Published good = revision("one");
    // Starts from valid arguments and replaces one key, so a refusal can be traced to that value.
    const auto args = [&](const std::string& key, const std::string& value) {
        auto object = nlohmann::json::parse(install_args("skill", good));
        object[key] = value;
        return object.dump();
    };
    // Covers over-long ids, a leading hyphen, and text that is not a UUID. The hash is first one
    // digit short, then of full length but with `g`, which is not a hex digit.
    const std::pair<std::string, std::string> refused[] = {
        {"organizationId", std::string(256, 'o')}, {"organizationId", "-x"},
        {"skillId", std::string(101, 's')},        {"revisionId", "not-a-uuid"},
        {"expectedHash", good.hash.substr(1)},     {"expectedHash", "g" + good.hash.substr(1)},
    };
    const auto before = requests();
    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(key + " = " + value);
        forget_events();
        EXPECT_EQ(h.call("cloud_automatic_install", args(key, value)), CommandHarness::error(kInvalidTarget));
        // A refusal before any request is still announced: the failed update first, then the
        // reviews.
        EXPECT_EQ(new_events(), (Events{"inventory:cloud_update_failed", "reviews"}));
    }
    EXPECT_EQ(requests(), before);
}

struct OutcomeRow {
    const char* name;
    const char* declared_name;  // of the offered revision
    bool edit_library_copy;
    const char* outcome;
    // The reason in the change event, written without the `inventory:` prefix that the test adds.
    const char* reason;
};

class CloudAutomaticInstallOutcome : public CloudAutomaticInstall,
                                     public ::testing::WithParamInterface<OutcomeRow> {};

// Upper-case ids act as their lower-case forms.
TEST_P(CloudAutomaticInstallOutcome, AnnouncesItsReasonThenTheReviews) {
    const auto& row = GetParam();
    // The name declared here decides the rename case: `renamed` differs from the installed
    // `skill`, so that update waits for a review instead of being applied.
    const auto newer = revision("two", row.declared_name);
    installed_then_offered(revision("one"), newer);
    ASSERT_FALSE(HasFatalFailure());
    // Adds a file to the library's own copy, which the held row needs: a local edit must not be
    // overwritten by an automatic update.
    if (row.edit_library_copy)
        testing::write_file(h.library + "/Skills/" + local + "/content/edited.md", "edited here\n");
    // The revision id and the hash are sent in capitals, while the check on `downloaded_hash`
    // below uses the hash as published, so the stored form must not be the one that was sent.
    const auto args = nlohmann::json{{"organizationId", "org-a"},
                                     {"skillId", "skill"},
                                     {"revisionId", upper(newer.revision_id)},
                                     {"expectedHash", upper(newer.hash)}}
                          .dump();
    EXPECT_EQ(h.call("cloud_automatic_install", args), answered(row.outcome));
    EXPECT_EQ(new_events(), (Events{std::string("inventory:") + row.reason, "reviews"}));
    // The link moves to the new hash just for the applied row. For the held and review rows the
    // comparison has to be false, so the old revision stays recorded.
    const bool applied = std::string_view(row.outcome) == "applied";
    EXPECT_EQ(rows("SELECT downloaded_hash FROM cloud_links").at(0) == newer.hash, applied);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloudAutomaticInstallOutcome,
    ::testing::Values(OutcomeRow{"applied", "skill", false, "applied", "cloud_update_applied"},
                      OutcomeRow{"held", "skill", true, "held", "cloud_update_held"},
                      OutcomeRow{"needs_review", "renamed", false, "needs_review", "cloud_update_renamed"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CloudAutomaticInstall, AnInstalledRevisionIsNotDownloadedAgain) {
    const auto newer = revision("two");
    installed_then_offered(revision("one"), newer);
    EXPECT_EQ(install(newer), answered("applied"));
    forget_events();
    // Counts bundles alone, because the second call may still ask the catalog before it finds that
    // there is nothing to download.
    const auto bundles = fake.bundle_requests();
    EXPECT_EQ(install(newer), answered("skipped"));
    EXPECT_EQ(new_events(), (Events{"inventory:cloud_update_available", "reviews"}));
    EXPECT_EQ(fake.bundle_requests(), bundles);
}

TEST_F(CloudAutomaticInstall, SignedOutTheSettingDecidesFirst) {
    const auto newer = revision("two");
    installed_then_offered(revision("one"), newer);
    ASSERT_TRUE(shared_auth->sign_out());
    forget_events();
    // Taken after the sign-out, so whatever that may send is not counted against the two installs.
    const auto before = requests();
    // With automatic updates still on, the absent sign-in is an error, and it is announced as a
    // failed update.
    EXPECT_EQ(install(newer), CommandHarness::error(kAuthRequired));
    EXPECT_EQ(new_events(), (Events{"inventory:cloud_update_failed", "reviews"}));

    const auto off = h.call("set_auto_update", R"({"enabled":false})");
    ASSERT_EQ(off.rfind(R"({"ok":true)", 0), 0u) << off;
    forget_events();
    // The same signed-out call with the setting off is a skip, not an error, so the setting is
    // looked at before the sign-in.
    EXPECT_EQ(install(newer), answered("skipped"));
    EXPECT_EQ(new_events(), (Events{"inventory:cloud_update_available", "reviews"}));
    EXPECT_EQ(requests(), before);
}

class CloudAutomaticInstallAtTheGate : public CloudAutomaticInstall,
                                       public ::testing::WithParamInterface<const char*> {};

// Two installs of one skill, or an install after a manual one, meet at the gate:
// the second waits for the first and then finds nothing to do.
TEST_P(CloudAutomaticInstallAtTheGate, TheSecondWaitsThenSkips) {
    const auto newer = revision("two");
    installed_then_offered(revision("one"), newer);
    ASSERT_FALSE(HasFatalFailure());
    const auto revisions_before = revisions_of_skill();
    // The test takes the gate for the same organization and skill as the installs do, so that it
    // can watch the number of waiters.
    const auto gate = h.service->cloud_install_gate("org-a", "skill");
    testing::BundleKnobs stall;
    // Holds back the bundle answer until release_bundles(), which keeps the first install in the
    // middle of its work for as long as the test needs.
    stall.stall = 1;
    fake.set_bundle_knobs(stall);
    const auto bundles = fake.bundle_requests();
    auto first = h.send(GetParam(), install_args("skill", newer));
    // The second install may not start until the first has asked for its bundle. Otherwise either
    // could reach the gate first and the expected answers could be swapped.
    ASSERT_TRUE(eventually([&] { return fake.bundle_requests() > bundles; }));
    auto second = h.send("cloud_automatic_install", install_args("skill", newer));
    // One waiter shows that the second call has reached the gate. The short wait after it confirms
    // that it stays unanswered while the first is held up.
    ASSERT_TRUE(eventually([&] { return gate->waiting.load() == 1; }));
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    fake.release_bundles();
    const auto first_answer = CommandHarness::wait(first);
    // The first call's answer depends on the parameter: the outcome word for an automatic install,
    // a completed status for a manual one.
    EXPECT_TRUE(first_answer == answered("applied") || status_of(first_answer) == "completed")
        << first_answer;
    EXPECT_EQ(CommandHarness::wait(second), answered("skipped"));
    // One bundle and one new revision for two calls: the second looked at the state again after
    // the gate opened, instead of acting on what it knew before.
    EXPECT_EQ(fake.bundle_requests(), bundles + 1);
    EXPECT_EQ(revisions_of_skill(), revisions_before + 1);
}

INSTANTIATE_TEST_SUITE_P(First, CloudAutomaticInstallAtTheGate,
                         ::testing::Values("cloud_automatic_install", "install_cloud_revision"),
                         [](const auto& row) { return std::string(row.param); });

// Without a library the unconfigured state is announced, and the review list, which cannot be read, is not.
TEST(CloudAutomaticInstallWithoutLibrary, IsRefusedAfterTheFailedUpdate) {
    testing::FakeCatalog catalog;
    // A plain harness without the cloud fixture, so no library has been chosen.
    CommandHarness h;
    h.state->manage(std::make_shared<cloud::CloudAuth>(catalog.auth()));
    // Every value is well formed, so the refusal comes from the library and not from the target
    // check.
    const auto args = nlohmann::json{{"organizationId", "org-a"},
                                     {"skillId", "skill"},
                                     {"revisionId", "0b5e0a53-2b0a-4f43-9e43-1a8f3c0a8f11"},
                                     {"expectedHash", std::string(64, 'a')}}
                          .dump();
    EXPECT_EQ(h.call("cloud_automatic_install", args), CommandHarness::error(kLib));
    const auto events = h.sink->events();
    // A single event, where the other failures push two, because there is no review list to send.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "inventory://changed");
    EXPECT_EQ(events[0].second["reason"], "cloud_update_failed");
    EXPECT_EQ(events[0].second["state"]["library"]["status"], "unconfigured");
    EXPECT_TRUE(catalog.fake.requests().empty());
}

}  // namespace
}  // namespace quenmarrow::shell
