// Starting and retiring watcher generations. A start first retires the running
// generation and releases the authorizations, then activates and checks what
// the settings call for. Retired threads are joined later, never while the
// library lock is held.
#include <fmt/format.h>

#include "service/quenmarrow_service.h"
#include "service/supported_agents.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::revoke_confirmation(const CoreError& first, std::string_view revoke_text) {
    auto undone = [&]() -> Result<void> {
        QM_TRY(clear_runtime_folder_access());
        QM_TRY(update_settings([](models::Settings& stored) -> Result<void> {
            stored.folders_confirmed = false;
            return {};
        }));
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
    if (started || !confirmed) return started;
    return revoke_confirmation(started.error(),
                               "Quenmarrow could not revoke the invalid folder authorization");
}

Result<void> QuenmarrowService::start_watchers_with_settings(models::Settings settings, bool confirmed) {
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
            QM_TRY(find_supported_agent(id));
            folders.emplace_back(id, QM_TRY(validate_existing_directory(path, "Agent folder")));
        }
    }
    // The notifier and the thread of a generation come with the reconciliation.
    return {};
}

Result<void> QuenmarrowService::retire_watcher_worker(WatcherWorker worker) {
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
