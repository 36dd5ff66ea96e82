// Setup: the order of its steps, a failing step ending it, and the settings
// path of both modes with the isolated test root's link and escape checks.
#include "shell/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud/cloud_auth.h"
#include "cloud/sync/cloud_sync_scheduler.h"
#include "database/library_database.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "platform/dialogs/scripted_dialog_service.h"
#include "platform/sys/hooks.h"
#include "recording_sink.h"
#include "shell/drop_handler.h"
#include "recovery/refuse_backup.h"
#include "service/shared_operations.h"
#include "shell/library_startup.h"
#include "shell/setup_failure.h"
#include "shell/trigger_cloud_sync.h"
#include "support/crash_harness.h"
#include "support/memory_secret_store.h"
#include "support/scripted_outbox_pass.h"
#include "support/temp_dir.h"

namespace quenmarrow::shell {
namespace {

// Runs start-up on a fake desktop with real temporary folders and judges it by what it leaves
// behind: recorded calls, shared state, pushed events and printed errors. FakeShell logs desktop
// calls in `calls`, and the first test's step callbacks write to the same list, so one vector
// shows the combined order. The LibraryStartup tests work a level lower, on
// `start_library_service`. Where they need a library, one service instance chooses it and a fresh
// instance is started on the same settings file. System call recording begins after that choice,
// so that the choice's own calls stay out of the result.
class FakeShell final : public DesktopShell {
public:
    std::vector<std::string> calls;
    std::function<void(std::string_view)> on_event;
    std::vector<Submenu> menu;
    bool fail_menu = false;

    Result<void> set_application_menu(const std::vector<Submenu>& m,
                                      std::function<void(std::string_view)> e) override {
        // Logged before the failure check, so a refused menu still shows up in the order of calls.
        calls.push_back("menu");
        if (fail_menu) return fail("menu failed");
        menu = m;
        on_event = std::move(e);
        return {};
    }
    // The returned path need not exist: the tests only compare the path built from it.
    Result<std::filesystem::path> app_config_dir() override {
        calls.push_back("config_dir");
        return std::filesystem::path("/home/u/.config/com.quenmarrow.desktop");
    }
};

TEST(Setup, RunsItsStepsInOrderAndStopsAtAFailure) {
    TestApp app;
    FakeShell shell;
    std::vector<std::string>& calls = shell.calls;
    StartupSteps steps;
    steps.register_updater = [&](const AppHandle&) -> Result<void> {
        calls.push_back("updater");
        return {};
    };
    // An empty optional means no isolated root, which is why `config_dir` follows `test_root` in
    // the expected order.
    steps.validated_test_root = [&]() -> Result<std::optional<std::filesystem::path>> {
        calls.push_back("test_root");
        return std::nullopt;
    };
    std::filesystem::path settings;
    // Keeps the path it receives, which shows that the config folder reached this last step with
    // `settings.json` appended.
    steps.start_services = [&](const AppHandle&, const std::filesystem::path& p) -> Result<void> {
        settings = p;
        calls.push_back("services");
        return {};
    };
    ASSERT_TRUE(setup_application(shell, app.handle, steps));
    EXPECT_EQ(calls, (std::vector<std::string>{"menu", "updater", "test_root", "config_dir", "services"}));
    EXPECT_EQ(settings, "/home/u/.config/com.quenmarrow.desktop/settings.json");

    ASSERT_EQ(shell.menu.size(), 3u);
    EXPECT_EQ(shell.menu[0].title, "Quenmarrow");
    EXPECT_EQ(shell.menu[1].title, "Edit");
    EXPECT_EQ(shell.menu[2].title, "Window");
    // A standard item must push nothing, so the single event expected below can only come from the
    // settings item.
    shell.on_event("standard.copy");
    shell.on_event("quenmarrow.settings");
    auto events = app.sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "app://open-settings");
    EXPECT_TRUE(events[0].second.is_null());

    // A second shell keeps this run's desktop calls apart. The step callbacks still write to the
    // first shell's list, while a `config_dir` request made after the failed menu would appear in
    // `broken.calls`.
    FakeShell broken;
    broken.fail_menu = true;
    auto failed = setup_application(broken, app.handle, steps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "menu failed");
    EXPECT_EQ(broken.calls, (std::vector<std::string>{"menu"}));
}

TEST(Setup, SettingsItemIsTheOnlyCustomEntry) {
    int custom = 0;
    for (const auto& submenu : application_menu()) {
        for (const auto& entry : submenu.entries) {
            if (entry.kind != MenuEntry::Kind::custom) continue;
            ++custom;
            EXPECT_EQ(entry.id, "quenmarrow.settings");
            EXPECT_EQ(entry.title, "Settings\u2026");
            // Size counts bytes: 8 for "Settings" and 3 for the ellipsis in UTF-8.
            EXPECT_EQ(entry.title.size(), 11u);
            EXPECT_EQ(entry.accelerator, "CmdOrCtrl+,");
        }
    }
    // Without this count, a menu with no custom entry would pass, since the checks in the loop
    // would not run.
    EXPECT_EQ(custom, 1);
}

TEST(Setup, SettingsPathInTheIsolatedTestRoot) {
    testing::TempDir dir;
    FakeShell shell;
    // `root` is the good layout, `bare` lacks a config folder, and `linkedconfig` is a real folder
    // whose `config` is a link. Each failure below thus has one cause.
    testing::make_dirs(dir / "root/config");
    testing::make_dirs(dir / "bare");
    testing::make_dirs(dir / "outside");
    testing::make_dirs(dir / "linkedconfig");
    std::filesystem::create_directory_symlink(dir / "root", dir / "rootlink");
    std::filesystem::create_directory_symlink(dir / "root/config", dir / "linkedconfig/config");

    // The trailing `./` must vanish from the result, which shows that the root is normalised
    // before `config/settings.json` is added.
    auto ok = resolve_settings_path(std::filesystem::path(dir / "root/./"), shell);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, std::filesystem::path(dir / "root/config/settings.json"));

    const std::pair<std::string, std::string> failures[] = {
        {dir / "rootlink", "Test root must not be a symlink"},
        {dir / "linkedconfig", "Test config must not be a symlink"},
        {dir / "bare", "Test config " + dir / "bare/config" + ": No such file or directory (os error 2)"},
        {dir / "missing", "Test root " + dir / "missing" + ": No such file or directory (os error 2)"},
    };
    for (const auto& [root, message] : failures) {
        auto result = resolve_settings_path(std::filesystem::path(root), shell);
        ASSERT_FALSE(result) << root;
        EXPECT_EQ(result.error().message(), message) << root;
    }
    // With a test root given, the desktop's config folder is never asked for, neither on success
    // nor on failure.
    EXPECT_TRUE(shell.calls.empty());
}

// The library service's start-up on the fake desktop: the order of its steps,
// a failed restore that skips recovery and the watchers, a failed watcher start
// that is only printed, and the settings file of the confined mode.
class LibraryStartup : public ::testing::Test {
protected:
    // Must stay the first member, because the two paths below are built from it.
    testing::TempDir dir;
    std::string settings = dir / "config/settings.json";
    std::string library = dir / "library";
    TestApp app;

    // Start-up's pass would read the library beside the steps these tests watch.
    void SetUp() override { app.state->manage<OutboxPass>(std::make_shared<testing::ScriptedOutboxPass>()); }

    // Each call makes a separate service with its own access manager and bookmark provider. What
    // one instance chose reaches the next through the settings file they share.
    std::shared_ptr<service::QuenmarrowService> make_service(bool sandboxed) {
        return service::QuenmarrowService::create(
            settings, std::make_shared<platform::bookmarks::FolderAccessManager>(
                          sandboxed, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    }
    // Chooses without the sandbox, whatever kind of service the test starts afterwards.
    void choose_library() {
        auto chosen = make_service(false)->configure_library(library);
        ASSERT_TRUE(chosen) << chosen.error().message();
    }
    // Reduces the recorded system calls to the steps of interest and merges equal neighbours, so
    // the tests don't depend on how often a step opens its file. For example, settings, settings,
    // flock, flock, settings becomes settings, lock, settings.
    std::vector<std::string> steps_seen() {
        std::vector<std::string> seen;
        for (const auto& call : platform::sys::hooks::recorded_calls()) {
            std::string step;
            if (call.call == platform::sys::Call::openat && call.detail.ends_with("settings.json"))
                step = "settings";
            if (call.call == platform::sys::Call::flock) step = "lock";
            if (!step.empty() && (seen.empty() || seen.back() != step)) seen.push_back(step);
        }
        return seen;
    }
};

TEST_F(LibraryStartup, RestoreRecoverThenWatchAndShareTheService) {
    choose_library();
    // The hooks come after `choose_library`, which touches the settings file itself and would add
    // steps to the recording.
    platform::sys::hooks::ScopedHooks hooks;
    platform::sys::hooks::start_recording();
    auto made = make_service(false);
    ASSERT_TRUE(start_library_service(app.handle, made));
    // Restore reads the settings, recovery reads them and takes the lock, the watchers read them again.
    EXPECT_EQ(steps_seen(), (std::vector<std::string>{"settings", "lock", "settings"}));
    // Compares pointers: the application must share the very service that was started, not another
    // one made from the same settings.
    EXPECT_EQ(app.state->get<service::QuenmarrowService>(), made);
}

TEST_F(LibraryStartup, ADroppedFolderIsPreparedByTheSharedService) {
    choose_library();
    ASSERT_TRUE(start_library_service(app.handle, make_service(false)));
    testing::make_dirs(library + "/Incoming/x");
    testing::write_file(library + "/Incoming/x/SKILL.md", "---\nname: x\n---\n");
    // An empty folder outside the library, for the drop that must fail.
    testing::make_dirs(dir / "elsewhere");
    handle_drop_event(app.handle, {library + "/Incoming/x"});
    handle_drop_event(app.handle, {dir / "elsewhere"});
    // Read without waiting, so each drop must have pushed its event by the time
    // `handle_drop_event` returns.
    auto events = app.sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "import://prepared");
    EXPECT_EQ(events[0].second["source"], "drop");
    EXPECT_EQ(events[0].second["plan"]["kind"], "import");
    EXPECT_EQ(events[1].first, "import://failed");
    EXPECT_EQ(events[1].second["source"], "drop");
}

TEST_F(LibraryStartup, ALibraryWithoutIncomingGetsItAtTheNextStart) {
    choose_library();
    ASSERT_TRUE(std::filesystem::is_directory(library + "/Incoming"));
    // `std::filesystem::remove` deletes a folder only when it is empty, so this also relies on a
    // new library's Incoming having no content.
    std::filesystem::remove(library + "/Incoming");
    ASSERT_TRUE(start_library_service(app.handle, make_service(false)));
    EXPECT_TRUE(std::filesystem::is_directory(library + "/Incoming"));
}

TEST_F(LibraryStartup, AFailedRestoreIsPrintedAndSkipsRecoveryAndWatchers) {
    choose_library();  // no library authorization: the sandboxed restore fails
    platform::sys::hooks::ScopedHooks hooks;
    platform::sys::hooks::start_recording();
    ::testing::internal::CaptureStderr();
    // Start-up reports success although the restore failed; the problem is only printed, so the
    // application can open and ask for the folder again.
    ASSERT_TRUE(start_library_service(app.handle, make_service(true)));
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "Quenmarrow folder authorization needs attention: Choose the Quenmarrow Library again so it can be "
        "accessed again.\n");
    // A single settings read and no lock: recovery would have added "lock" and the watchers a
    // second "settings".
    EXPECT_EQ(steps_seen(), (std::vector<std::string>{"settings"}));
    EXPECT_TRUE(app.state->get<service::QuenmarrowService>());
}

TEST_F(LibraryStartup, AFailedWatcherStartIsPrintedAndSetupGoesOn) {
    choose_library();
    platform::sys::hooks::ScopedHooks hooks;
    // The library disappears once recovery is done, before it unlocks, so the watcher start cannot validate
    // it.
    platform::sys::hooks::before_call({platform::sys::Call::flock, ""}, 2,
                                      [&] { std::filesystem::rename(library, dir / "moved"); });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start_library_service(app.handle, make_service(false)));
    // The one missing library gives two messages, in the order the steps run: creating Incoming,
    // then starting the watchers. Neither makes start-up fail.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quenmarrow could not create the library's Incoming folder: No such file or directory (os error 2)\n"
              "Quenmarrow watcher initialization failed: No such file or directory (os error 2)\n");
}

TEST_F(LibraryStartup, WithoutALibraryRecoveryLocksAndReadsNothingOfOne) {
    platform::sys::hooks::ScopedHooks hooks;
    platform::sys::hooks::start_recording();
    auto made = make_service(false);
    // Called directly, without `start_library_service`, so the recording holds the work of
    // recovery alone.
    ASSERT_TRUE(made->recover_interrupted_plans());
    for (const auto& call : platform::sys::hooks::recorded_calls()) {
        EXPECT_NE(call.call, platform::sys::Call::flock);
        // Searches each call's detail for the library path, so any access below that folder would
        // be noticed, not just the lock.
        EXPECT_EQ(call.detail.find(library), std::string::npos) << call.detail;
    }
    EXPECT_FALSE(std::filesystem::exists(library));
}

TEST_F(LibraryStartup, BlockedRecoveryFailsSetupAndIsShown) {
    choose_library();
    {
        // The block closes this database handle before start-up opens the library.
        auto database = database::LibraryDatabase::open(library).value();
        auto plan = database.create_plan("restore", {}, service::now()).value();
        // A plan that is claimed, has one started operation and is never finished looks to
        // recovery like a change that was cut off midway.
        ASSERT_TRUE(database.claim_prepared_plan(plan.id, service::now()));
        ASSERT_TRUE(database.put_transaction_anchors(
            {.plan_id = plan.id, .root_identity = "1:1", .started_operations = 1}));
    }
    auto started = start_library_service(app.handle, make_service(false));
    ASSERT_FALSE(started);
    const std::string line = "Failed to setup app: " + std::string(recovery::kBackupRefusedSummary);
    // `line` is built from the constant, so on its own it would follow any rewording; this check
    // pins how the text begins.
    EXPECT_TRUE(
        line.starts_with("Failed to setup app: Quenmarrow cannot finish recovering an interrupted change: "));
    // A service whose recovery is blocked must not be shared, or commands could reach a library
    // left in the middle of a change.
    EXPECT_FALSE(app.state->get<service::QuenmarrowService>());

    // Both modes print the same line, but only a desktop launch shows a dialog; in test mode
    // nobody would be there to close it.
    for (bool test_mode : {false, true}) {
        SCOPED_TRACE(test_mode ? "test mode" : "desktop launch");
        platform::dialogs::ScriptedDialogService dialogs;
        ::testing::internal::CaptureStderr();
        report_setup_failure(started.error(), &dialogs, test_mode);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n");
        const auto shown = dialogs.shown();
        if (test_mode) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].kind, "confirm");
            EXPECT_EQ(shown[0].title, "Quenmarrow");
            EXPECT_EQ(shown[0].message, line);
        }
    }
}

TEST_F(LibraryStartup, StartUpSharesARunningSyncLoopThatEndsWithTheApplication) {
    choose_library();
    std::weak_ptr<service::QuenmarrowService> service_left;
    std::shared_ptr<std::atomic<bool>> stop;
    {
        // This test needs an application it can destroy midway, so it uses its own instead of the
        // fixture's.
        TestApp own;
        own.state->manage<OutboxPass>(std::make_shared<testing::ScriptedOutboxPass>());
        // Signed out, and never near a real keychain.
        cloud::CloudAuthParts parts;
        parts.store = std::make_shared<testing::MemorySecretStore>();
        own.state->manage(std::make_shared<cloud::CloudAuth>(std::move(parts)));
        auto made = make_service(false);
        service_left = made;
        // The service is moved in so that the test keeps only the weak pointer; a strong one left
        // here would hide a leak.
        ASSERT_TRUE(start_library_service(own.handle, std::move(made)));
        auto scheduler = own.state->get<cloud::sync::CloudSyncScheduler>();
        ASSERT_TRUE(scheduler);
        // The flag is shared on its own, so it can still be read after the application and the
        // scheduler are gone.
        stop = scheduler->stop;

        trigger_cloud_sync(own.handle);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The pass runs on another thread, so the test polls for its first event, for ten seconds
        // at most.
        while (own.sink->texts().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto events = own.sink->events();
        ASSERT_EQ(events.size(), 1u) << "a signed-out pass pushes only the reviews";
        EXPECT_EQ(events[0].first, "review://changed");
        EXPECT_FALSE(scheduler->stopped());
    }
    // The pass pushes its event before it returns and lets go of the application.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for both conditions, since the loop may still be finishing its pass when the block
    // above ends. On a timeout the two checks below tell which one was not met.
    while ((!stop->load() || !service_left.expired()) && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stop->load()) << "the last handle stopped the loop";
    EXPECT_TRUE(service_left.expired()) << "between passes the loop holds nothing of the application";
}

TEST_F(LibraryStartup, ASchedulerSharedEarlierStays) {
    auto shared = std::make_shared<cloud::sync::CloudSyncScheduler>();
    // Shared before start-up, which must then keep this instance; replacing it would leave earlier
    // holders signalling a loop that nobody runs.
    app.state->manage(shared);
    ASSERT_TRUE(start_library_service(app.handle, make_service(false)));
    EXPECT_EQ(app.state->get<cloud::sync::CloudSyncScheduler>(), shared);
}

TEST_F(LibraryStartup, ConfinedModeKeepsTheSettingsInConfig) {
    const std::string root = dir / "root";
    testing::make_dirs(root + "/config");
    ::chmod(root.c_str(), 0700);
    const std::string nonce(64, '7');
    // The marker file holds the same text as the nonce variable set in the child.
    testing::write_file(root + "/.quenmarrow-test-root", nonce);
    // The environment is changed in a child process, so test mode doesn't leak into the other
    // tests of this program.
    auto end = testing::run_in_child([&] {
        ::setenv("QUENMARROW_TEST_MODE", "1", 1);
        ::setenv("QUENMARROW_TEST_ROOT", root.c_str(), 1);
        ::setenv("QUENMARROW_TEST_PARENT", dir.path().c_str(), 1);
        ::setenv("QUENMARROW_TEST_NONCE", nonce.c_str(), 1);
        FakeShell shell;
        TestApp child_app;
        // The exit code tells the failures apart: 1 when setup failed, 2 when the service is
        // missing or its settings lie elsewhere.
        if (!setup_application(shell, child_app.handle, library_startup_steps())) return 1;
        auto shared = child_app.state->get<service::QuenmarrowService>();
        return shared && shared->settings_path() == root + "/config/settings.json" ? 0 : 2;
    });
    EXPECT_FALSE(end.killed);
    EXPECT_EQ(end.code, 0);
}

}  // namespace
}  // namespace quenmarrow::shell
