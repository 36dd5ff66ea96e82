// Automatic installs over the scripted service and real downloads from the
// fake cloud: what the confirmation is handed and while which marks, how its
// answers and failures (thrown ones too) end the request, and the setting and
// library checks of the command's work.
#include "cloud/sync/automatic_install.h"

#include <gtest/gtest.h>

#include "cloud/sync/sync_fixture.h"

namespace quenmarrow::cloud::sync {
namespace {

using models::AutomaticInstallOutcome;
using testing_support::SyncFixture;

// The same value stands as version 1 in the scripted revision list and as the link state expected
// at the confirmation, so the two ends of the comparison must change together.
const std::string kInstalledHash(64, '0');

class AutomaticInstallScripted : public SyncFixture {
protected:
    // publish_linked comes first because the revision list below is built from the published entry
    // for "a". The list puts the installed hash at version 1 and the published hash at version 3,
    // so the install has a newer version to move to.
    void SetUp() override {
        publish_linked({"a"});
        // The installed hash is version 1 of the skill's revisions (found by the slug its title gives);
        // the catalog offers version 3.
        const auto revision = [](const std::string& id, const std::string& hash, int version) {
            return R"({"id":")" + id + R"(","skillId":"a","organizationId":"org-a","version":)" +
                   std::to_string(version) + R"(,"contentHash":")" + hash + R"("})";
        };
        fake.set_revisions("org-a", "a", "a-title",
                           R"({"revisions":[)" + revision(common::new_uuid_v4(), kInstalledHash, 1) + "," +
                               revision(published["a"].revision_id, published["a"].hash, 3) + "]}");
    }
    // Asks for the very revision and hash that SetUp lists as version 3. The method is const, so
    // it reads the map with at(), which throws if "a" was not published instead of adding an empty
    // entry.
    AutomaticInstallRequest request() const {
        return {"org-a", "a", published.at("a").revision_id, published.at("a").hash};
    }
    // Loads the catalog anew for every call and passes the fixture's own gate, so that gate_free()
    // can examine the same gate after the call has returned.
    Result<AutomaticInstallOutcome> install() {
        const auto catalog = loaded();
        return automatic_install_with(service, catalog_http, *bundle_http, catalog, *gate, request());
    }
    // Probes by taking the mutex and giving it straight back, so a successful check leaves the
    // gate free for the next install.
    bool gate_free() const {
        if (!gate->mutex.try_lock()) return false;
        gate->mutex.unlock();
        return true;
    }
    // One gate serves all installs of a test. A row that left it locked would therefore show in
    // its own gate_free() check and also stand in the way of the rows after it.
    std::shared_ptr<staging::CloudInstallGate> gate = std::make_shared<staging::CloudInstallGate>();
};

TEST_F(AutomaticInstallScripted, TheConfirmationGetsTheLinkAsPreparedWhileTheSkillIsMarked) {
    auto outcome = install();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, AutomaticInstallOutcome::Applied);
    ASSERT_EQ(service.automatic_confirms.size(), 1u);
    EXPECT_EQ(service.automatic_confirms[0].first, "update-plan");
    EXPECT_EQ(service.automatic_confirms[0].second,
              (std::vector<service::ExpectedLinkState>{{"local-a", kInstalledHash}}));
    // The marks are compared as they stood during the confirmation, while the next check reads
    // them after the return: set for "local-a" then, gone now.
    EXPECT_EQ(service.marks_at_confirm, std::vector<std::set<std::string>>{{"local-a"}});
    EXPECT_TRUE(service.updating.empty());
    EXPECT_EQ(service.calls_of("confirm_plan"), 0u) << "never the dialog's confirmation";
}

// Each row scripts one ending and expects its answer as text. A returned failure keeps its own
// message, while a thrown one is answered with the general task-failed text.
TEST_F(AutomaticInstallScripted, EveryEndingReleasesTheMarksAndTheGate) {
    struct Row {
        const char* name;
        std::function<void(testing_support::ScriptedSyncService&)> script;
        std::string answer;  // an outcome's text, or "error: " and the message
    };
    const std::string task_failed = "error: " + std::string(kUpdateTaskFailed);
    const Row rows[] = {
        {"a cancelled plan", [](auto& s) { s.automatic_cancels = true; }, "skipped"},
        {"a failed confirmation",
         [](auto& s) {
             s.downloads.failures["confirm_automatic_update"] = "Change plan has already been handled";
         },
         "error: Change plan has already been handled"},
        {"a throwing confirmation", [](auto& s) { s.downloads.throws_in = "confirm_automatic_update"; },
         task_failed},
        {"a throwing link read", [](auto& s) { s.downloads.throws_in = "local_cloud_links"; }, task_failed},
        {"a failing link read",
         [](auto& s) { s.downloads.failures["local_cloud_links"] = "Library database is locked"; },
         "error: Library database is locked"},
        {"a held plan", [](auto& s) { s.downloads.held = {"local-a"}; }, "held"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one service, so every knob a row may turn is reset before its script
        // runs. Otherwise the cancelled plan of the first row would still cancel the second.
        service.downloads.failures.clear();
        service.downloads.throws_in.clear();
        service.downloads.held.clear();
        service.automatic_cancels = false;
        row.script(service);
        auto outcome = install();
        // Folds both kinds of result into one string, so a held plan reads "held" and a locked
        // database reads "error: Library database is locked".
        EXPECT_EQ(outcome ? std::string(json::enum_text(*outcome)) : "error: " + outcome.error().message(),
                  row.answer);
        EXPECT_TRUE(service.updating.empty());
        EXPECT_TRUE(gate_free());
    }
}

TEST_F(AutomaticInstallScripted, TheCommandsWorkChecksTheSettingBeforeTheSignIn) {
    struct Row {
        const char* name;
        std::function<void(testing_support::ScriptedSyncService&)> script;
        bool signed_in;
        std::string answer;
    };
    models::Settings off;
    off.auto_update = false;
    // The first two rows fix the order of the checks: switched off and signed out answers
    // "skipped", not the sign-in error. The last row shows that a missing settings file counts as
    // automatic updates being on.
    const Row rows[] = {
        {"off, signed out", [&](auto& s) { s.settings = off; }, false, "skipped"},
        {"no settings file, signed out", [](auto&) {}, false, "error: " + std::string(kSignInRequired)},
        {"no library", [](auto& s) { s.downloads.configured = false; }, true,
         "error: Choose a Quenmarrow Library first"},
        {"unreadable settings",
         [](auto& s) { s.downloads.failures["read_settings"] = "Settings are unreadable"; }, true,
         "error: Settings are unreadable"},
        {"no settings file, signed in", [](auto&) {}, true, "applied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new service per row needs no resetting, and it keeps the fixture's service free of
        // calls for the library_root count at the end.
        testing_support::ScriptedSyncService fresh;
        fresh.downloads.links = service.downloads.links;
        row.script(fresh);
        // The fake's request counts run on across rows, so a signed-out row is judged by the
        // difference, which must be zero.
        const auto before = fake.catalog_requests() + fake.bundle_requests();
        auto outcome =
            cloud_automatic_install_with(auth(row.signed_in), fresh, catalog_http, *bundle_http, request());
        EXPECT_EQ(outcome ? std::string(json::enum_text(*outcome)) : "error: " + outcome.error().message(),
                  row.answer);
        if (!row.signed_in) {
            EXPECT_EQ(fake.catalog_requests() + fake.bundle_requests(), before);
        }
    }
    // A malformed revision id is refused even though the caller is signed in and the rest of the
    // request is valid.
    AutomaticInstallRequest upper = request();
    upper.revision_id = "not-a-uuid";
    auto refused = cloud_automatic_install_with(auth(), service, catalog_http, *bundle_http, upper);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kUpdateTargetInvalid);
    EXPECT_EQ(service.calls_of("library_root"), 0u) << "refused before any library call";
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
