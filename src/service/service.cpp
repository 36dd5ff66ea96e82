// Creation and end of the service, and its event callback. Ending the service
// stops every watcher generation it still holds and joins their threads.
#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

// Sets up the service around a settings path, a folder access manager and a shared scan flag, and
// takes its watchers down again. Both create functions end in this constructor, so they hand out
// the service in a shared pointer. The destructor first empties the two watcher slots under their
// locks, then signals the threads and joins them with no lock held.
QuenmarrowService::QuenmarrowService(std::filesystem::path settings_path,
                                     std::shared_ptr<FolderAccessManager> manager,
                                     std::shared_ptr<std::atomic<bool>> leftover_scan_done)
    : settings_path_(std::move(settings_path)),
      folder_access_manager_(std::move(manager)),
      leftover_scan_done_(leftover_scan_done ? std::move(leftover_scan_done)
                                             : std::make_shared<std::atomic<bool>>(false)) {}

std::shared_ptr<QuenmarrowService> QuenmarrowService::create(std::filesystem::path settings_path) {
    auto manager = std::make_shared<FolderAccessManager>(
        FolderAccessManager::sandbox_from_environment(),
        std::make_shared<platform::bookmarks::RecordBookmarkProvider>());
    return create(std::move(settings_path), std::move(manager));
}

// A flag passed in is shared, so services given the same one see the same value; a null flag is
// replaced by a new one set to false.
std::shared_ptr<QuenmarrowService> QuenmarrowService::create(
    std::filesystem::path settings_path, std::shared_ptr<FolderAccessManager> manager,
    std::shared_ptr<std::atomic<bool>> leftover_scan_done) {
    return std::shared_ptr<QuenmarrowService>(
        new QuenmarrowService(std::move(settings_path), std::move(manager), std::move(leftover_scan_done)));
}

QuenmarrowService::~QuenmarrowService() {
    // Moved to a local so that the lock is held only for the exchange; a worker that needs it can
    // still finish while it is joined. A slot whose lock cannot be taken is passed over, as a
    // destructor has no way to report it.
    std::optional<WatcherRuntime> running;
    if (auto guard = running_watcher_.lock()) running = std::exchange(**guard, std::nullopt);
    if (running) {
        // The worker is told before the watcher goes away, so it already knows the end is
        // intended.
        running->worker.tell_stop();
        running->watcher.reset();
    }
    std::vector<WatcherWorker> retired;
    if (auto guard = retired_watchers_.lock()) retired = std::exchange(**guard, {});
    // All are told before the first join, so they wind down together: three workers needing one
    // second each take about one second, not three.
    for (const auto& worker : retired) worker.tell_stop();
    // A thread that ended by an exception is ignored here.
    if (running) (void)running->worker.join();
    for (auto& worker : retired) (void)worker.join();
}

// The callback is replaced as a whole shared object, so a holder of the earlier pointer can still
// finish its call. An empty callback clears the slot.
Result<void> QuenmarrowService::set_event_callback(EventCallback callback) {
    auto guard = event_callback_.lock();
    if (!guard) return fail("Event callback lock was poisoned");
    **guard = callback ? std::make_shared<const EventCallback>(std::move(callback)) : nullptr;
    return {};
}

Result<models::Settings> QuenmarrowService::update_settings(const SettingsChange& change) {
    return update_settings_file(settings_path_, change);
}

}  // namespace quenmarrow::service
