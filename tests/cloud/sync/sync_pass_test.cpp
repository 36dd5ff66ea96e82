// One background pass over the scripted service: how each step ends it (which
// failures are silent, which fail the pass and with what text), what a plan's
// status makes of it, and what its report prints and pushes.
#include "cloud/sync/sync_pass.h"

#include <gtest/gtest.h>

#include <functional>

#include "cloud/sync/sync_fixture.h"
#include "support/recording_app_events.h"

namespace quenmarrow::cloud::sync {
namespace {

using testing_support::SyncFixture;

// Runs one whole pass at a time against a scripted service, then compares the outcome with what
// the service recorded. SetUp links "a" first, so an unscripted pass has one update to prepare and
// confirm. The table of endings builds a new service for each row, while the other tests share the
// fixture's service, where scripted failures last until they are cleared. The last test hands
// finished results straight to the report, without running a pass.
class SyncPass : public SyncFixture {
protected:
    void SetUp() override { publish_linked({"a"}); }
    // Reads signed_in at the time of the call, so a test can swap in another sign-in before it
    // runs the pass.
    PassResult pass() { return auto_update_tick_with(&signed_in, &service, catalog_http, *bundle_http); }

    CloudAuth signed_in = auth();
};

// A PassResult has two ways to go wrong. Up to the plan, a failed step mostly ends the pass as an
// error with its own text, though a library failure becomes the plain outcome NoLibrary. Once a
// plan exists, a failed confirmation is a successful result that holds AutoUpdateOutcome::Failed.
TEST_F(SyncPass, EachStepEndsThePassItsOwnWay) {
    using Script = std::function<void(testing_support::ScriptedSyncService&)>;
    struct Case {
        const char* name;
        Script script;
        PassResult expected;
    };
    const Case cases[] = {
        {"no library", [](auto& s) { s.downloads.configured = false; }, AutoUpdateOutcome::NoLibrary},
        {"library unreadable", [](auto& s) { s.downloads.failures["library_root"] = "gone"; },
         AutoUpdateOutcome::NoLibrary},
        {"library check throws", [](auto& s) { s.downloads.throws_in = "library_root"; },
         AutoUpdateOutcome::NoLibrary},
        {"settings unreadable", [](auto& s) { s.downloads.failures["read_settings"] = "Settings are unreadable"; },
         fail("Settings are unreadable")},
        {"settings read throws", [](auto& s) { s.downloads.throws_in = "read_settings"; },
         fail(std::string(kUpdateTaskFailed))},
        {"check fails", [](auto& s) { s.downloads.failures["record_cloud_check"] = "database is locked"; },
         fail("database is locked")},
        {"plan fails", [](auto& s) { s.downloads.failures["prepare_cloud_update"] = "the plan broke"; },
         fail("the plan broke")},
        {"automatic updates off",
         [](auto& s) {
             // The settings need a value before auto_update can be reached through the arrow.
             s.settings = models::Settings{};
             s.settings->auto_update = false;
         },
         AutoUpdateOutcome::UpdatesAvailable},
        {"already installed: a completed plan", [](auto& s) { s.downloads.already_installed = {"a"}; },
         AutoUpdateOutcome::Unchanged},
        {"library copy held", [](auto& s) { s.downloads.held = {"local-a"}; }, AutoUpdateOutcome::Held},
        {"renaming",
         [](auto& s) { s.downloads.renames["installed-local-a"] = models::DeclaredNameChange{"a", "other"}; },
         AutoUpdateOutcome::NameChanged},
        {"no links", [](auto& s) { s.downloads.links.clear(); }, AutoUpdateOutcome::Unchanged},
        {"prepared and confirmed", [](auto&) {}, AutoUpdateOutcome::Applied},
        {"a link changed before the confirmation", [](auto& s) { s.automatic_cancels = true; },
         AutoUpdateOutcome::Skipped},
        {"confirmation fails", [](auto& s) { s.downloads.failures["confirm_automatic_update"] = "apply broke"; },
         AutoUpdateOutcome::Failed},
        {"confirmation throws", [](auto& s) { s.downloads.throws_in = "confirm_automatic_update"; },
         AutoUpdateOutcome::Failed},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Each row gets its own service, so a scripted failure cannot reach the next row. The
        // links are copied before the script runs, because SetUp published them to the fixture's
        // service and the "no links" row has to clear them afterwards.
        testing_support::ScriptedSyncService scripted;
        scripted.downloads.links = service.downloads.links;
        each.script(scripted);
        const auto result = auto_update_tick_with(&signed_in, &scripted, catalog_http, *bundle_http);
        // error() may be read only when the result failed, hence the empty text for a success.
        EXPECT_EQ(result, each.expected) << (result ? "" : result.error().message());
        EXPECT_TRUE(scripted.updating.empty()) << "no mark is left";
    }
}

TEST_F(SyncPass, TheConfirmationGetsThePlanAndTheLinksAsCheckedWhileTheSkillsAreMarked) {
    // Adds "b" to the "a" from SetUp, so one plan covers two skills and a single confirmation must
    // carry both.
    publish_linked({"b"});
    EXPECT_EQ(pass(), PassResult(AutoUpdateOutcome::Applied));
    ASSERT_EQ(service.automatic_confirms.size(), 1u);
    const auto& [plan_id, expected] = service.automatic_confirms[0];
    EXPECT_EQ(plan_id, "update-plan");
    // The comparison is ordered: local-a comes before local-b, as they were linked.
    const std::vector<service::ExpectedLinkState> as_checked{{"local-a", std::string(64, '0')},
                                                             {"local-b", std::string(64, '0')}};
    EXPECT_EQ(expected, as_checked);
    // The snapshot taken during the confirmation holds both marks, and the next check finds none.
    // The marks therefore span the confirmation and end with it.
    EXPECT_EQ(service.marks_at_confirm, (std::vector<std::set<std::string>>{{"local-a", "local-b"}}));
    EXPECT_TRUE(service.updating.empty());

    // Calls the inner step directly, because its result also carries the plan id and the error
    // text, which the bare outcome from pass() has no room for. The plan id survives the throw,
    // and the text is the fixed task failure instead of the exception's own.
    service.downloads.throws_in = "confirm_automatic_update";
    const auto failed = run_automatic_update(service, pending(), loaded(), *bundle_http);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->outcome, AutoUpdateOutcome::Failed);
    EXPECT_EQ(failed->plan_id, "update-plan");
    EXPECT_EQ(failed->error, kUpdateTaskFailed);
    EXPECT_TRUE(service.updating.empty());
}

TEST_F(SyncPass, SignedOutMakesNoRequest) {
    signed_in = auth(false);
    // Compared as a difference, so requests made before the pass do not count.
    const auto before = fake.catalog_requests();
    EXPECT_EQ(pass(), PassResult(AutoUpdateOutcome::SignedOut));
    EXPECT_EQ(fake.catalog_requests(), before);
    // The sign-in is checked before the settings are read, so a signed-out pass stops without that
    // call.
    EXPECT_EQ(service.calls_of("read_settings"), 0u);
}

TEST_F(SyncPass, TheReportPrintsAFailureAndPushesWhatItCanRead) {
    struct Case {
        const char* name;
        PassResult pass;
        // Names of service calls that are made to fail while the report runs.
        std::vector<std::string> unreadable;
        std::string printed;
        std::vector<std::string> pushed;
    };
    // Printing and pushing are independent. A failed pass prints its text and still pushes the
    // review count, while Applied prints nothing and pushes an inventory event followed by the
    // count. An unreadable "reviews" drops just that push: the second row prints its line and
    // expects no events.
    const Case cases[] = {
        {"failed", fail("the plan broke"), {}, "Quenmarrow automatic cloud update failed: the plan broke\n",
         {"reviews 1"}},
        {"failed, reviews unreadable", fail("x"), {"reviews"}, "Quenmarrow automatic cloud update failed: x\n",
         {}},
        {"applied", AutoUpdateOutcome::Applied, {}, "", {"inventory cloud_update_applied", "reviews 1"}},
        {"apply failed", AutoUpdateOutcome::Failed, {}, "", {"inventory cloud_update_failed", "reviews 1"}},
        {"held, state unreadable", AutoUpdateOutcome::Held, {"app_state"}, "", {"reviews 1"}},
        {"conflicts", AutoUpdateOutcome::MetadataConflicts, {}, "", {"inventory metadata_changed", "reviews 1"}},
        {"skipped", AutoUpdateOutcome::Skipped, {}, "", {"reviews 1"}},
        {"unchanged", AutoUpdateOutcome::Unchanged, {}, "", {"reviews 1"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The rows share one service, so the previous row's failures have to go first.
        service.downloads.failures.clear();
        for (const auto& call : each.unreadable) service.downloads.failures[call] = "unreadable";
        testing::RecordingAppEvents events;
        ::testing::internal::CaptureStderr();
        report_pass(&events, &service, each.pass);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), each.printed);
        EXPECT_EQ(events.take(), each.pushed);
    }
    testing::RecordingAppEvents none;
    ::testing::internal::CaptureStderr();
    // Without a service there is nothing to read a count from, yet the failure is still printed.
    report_pass(&none, nullptr, fail("x"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quenmarrow automatic cloud update failed: x\n");
    EXPECT_TRUE(none.take().empty());
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
