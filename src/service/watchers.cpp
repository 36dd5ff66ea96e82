// Starting and retiring watcher generations. A start first retires the running
// generation and releases the authorizations, then activates and checks what
// the settings call for. Retired threads are joined later, never while the
// library lock is held.
#include <fmt/format.h>

#include <system_error>

#include "platform/watch/inotify_notifier.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/supported_agents.h"
#include "service/watcher_thread.h"

namespace quenmarrow::service {

// Starts, replaces and retires the threads that follow changes in the library and the confirmed
// agent folders. start_watchers reads the settings, start_watchers_with_settings checks them, and
// start_generation builds the channel, notifier and thread and stores them in running_watcher_.
// When a start with confirmed folders fails, revoke_confirmation withdraws the confirmation and
// starts again without those folders, but still returns the first error even if that works.
// Retired workers wait in retired_watchers_ until join_retired_watcher_workers collects them.
Result<void> QuenmarrowService::revoke_confirmation(const CoreError& first, std::string_view revoke_text) {
    auto undone = [&]() -> Result<void> {
        QM_TRY(clear_runtime_folder_access());
        QM_TRY(update_settings([](models::Settings& stored) -> Result<void> {
            stored.folders_confirmed = false;
            return {};
        }));
        // The flag is now stored as false, so a failure of this second start returns directly and
        // does not lead back here.
        return start_watchers();
    }();
    if (!undone)
        return fail(fmt::format("{}; {}: {}", first.message(), revoke_text, undone.error().message()));
    return fail(first);
}

Result<void> QuenmarrowService::start_watchers() {
    auto settings = QM_TRY(read_settings());
    if (!settings) return clear_runtime_folder_access();
    const bool confirmed = settings->folders_confirmed;
    auto started = start_watchers_with_settings(*settings, confirmed);
    // An unconfirmed start has no confirmation to revoke, so its error goes straight to the
    // caller.
    if (started || !confirmed) return started;
    return revoke_confirmation(started.error(),
                               "Quenmarrow could not revoke the invalid folder authorization");
}

Result<void> QuenmarrowService::start_watchers_with_settings(models::Settings settings, bool confirmed) {
    // Held until the new generation is stored, which keeps watch_location_if_needed from adding a
    // folder halfway through a start. It is released on return, before start_watchers can call
    // revoke_confirmation.
    auto lifecycle = watcher_lifecycle_.lock();
    if (!lifecycle) return fail("Filesystem watcher lifecycle lock was poisoned");
    QM_TRY(clear_runtime_folder_access_locked());
    QM_TRY(activate_folder_access(settings, false));
    const auto root = QM_TRY(validate_stored_library(settings.library_root));
    std::vector<AgentLocation> folders;
    if (confirmed) {
        QM_TRY(activate_folder_access(settings, true));
        QM_TRY(reject_overlapping_agent_folders(root, settings.agent_folders));
        for (const auto& [id, path] : settings.agent_folders) {
            // Called only for its error: an unknown id in the settings fails the whole start.
            QM_TRY(find_supported_agent(id));
            folders.emplace_back(id, QM_TRY(validate_existing_directory(path, "Agent folder")));
        }
    }
    // Without confirmation the list is empty and only the library's Skills folder is watched.
    return start_generation(root, folders);
}

Result<void> QuenmarrowService::start_generation(const std::filesystem::path& root,
                                                 const std::vector<AgentLocation>& folders) {
    WatcherThreadInputs inputs{settings_path_, folder_access_manager_, leftover_scan_done_, root, nullptr};
    {
        // Locked only for this copy. The generation then keeps its own share of the callback, so
        // its thread does not need this lock to call it.
        auto callback = event_callback_.lock();
        if (!callback) return fail("Event callback lock was poisoned");
        inputs.callable = **callback;
    }
    auto [sender, receiver] = SignalChannel::make();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The closure owns a counted copy of the sender, so the channel stays open while the notifier
    // lives. Error events are dropped and wake nobody.
    auto notifier = platform::watch::InotifyNotifier::create([events = sender](const Result<void>& event) {
        if (event) (void)events.send();
    });
    if (!notifier) return fail("Could not start filesystem watcher: " + notifier.error().message());
    const auto skills = root / "Skills";
    QM_TRY(enforce_test_path(skills));
    // The watches are set before the thread exists. An event that arrives in between stays pending
    // in the channel, and the thread's first receive returns at once.
    if (auto watched = (*notifier)->watch_recursive(skills); !watched)
        return fail("Could not watch managed skills: " + watched.error().message());
    for (const auto& [id, path] : folders) {
        QM_TRY(enforce_test_path(path));
        if (auto watched = (*notifier)->watch_recursive(path); !watched)
            return fail(fmt::format("Could not watch {}: {}", path.native(), watched.error().message()));
    }
    WatcherRuntime runtime;
    try {
        // The closure shares ownership of the stop flag, so the flag outlives a worker object that
        // is dropped while its thread still runs.
        runtime.worker = WatcherWorker::spawn(stop, sender, [inputs, stop, receiver]() mutable {
            run_watcher_thread(std::move(receiver), *stop, inputs);
        });
    } catch (const std::system_error& error) {
        return fail("Could not start filesystem watcher: " +
                    CoreError::from_os(error.code().value()).message());
    }
    runtime.watcher = std::move(*notifier);
    auto running = running_watcher_.lock();
    // The new thread then ends by itself once its notifier and senders are gone.
    if (!running) return fail("Filesystem watcher runtime lock was poisoned");
    **running = std::move(runtime);
    return {};
}

Result<void> QuenmarrowService::retire_watcher_worker(WatcherWorker worker) {
    // Done before the lock is tried, so the thread is told to end even when the worker cannot be
    // stored.
    worker.tell_stop();
    auto retired = retired_watchers_.lock();
    // The worker's thread is then left to end by itself.
    if (!retired) return fail("Retired filesystem watcher lock was poisoned");
    (*retired)->push_back(std::move(worker));
    return {};
}

Result<void> QuenmarrowService::join_retired_watcher_workers() {
    std::vector<WatcherWorker> workers;
    {
        auto retired = retired_watchers_.lock();
        if (!retired) return fail("Retired filesystem watcher lock was poisoned");
        // Takes the whole list and leaves an empty one, so the joins below run without the lock
        // and other workers can be retired meanwhile.
        workers = std::exchange(**retired, {});
    }
    for (auto& worker : workers) {
        worker.tell_stop();
        // The workers after a panicked one are dropped without a join.
        if (worker.join()) return fail("Filesystem watcher worker panicked");
    }
    return {};
}

}  // namespace quenmarrow::service
