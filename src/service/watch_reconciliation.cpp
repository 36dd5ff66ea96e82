// One reconciliation of a watcher generation, on its temporary service, and
// adding a folder to the running generation. The reconciliation refreshes the
// placements already known; it does not walk the agent folders.
#include <fmt/format.h>

#include "service/path_guards.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<std::optional<WatchUpdate>> QuenmarrowService::reconcile_watch_event_for_watcher(
    const std::filesystem::path& root, const std::atomic<bool>& stop) {
    std::optional<WatchUpdate> update;
    auto body = [&]() -> Result<void> {
        const auto before = QM_TRY(app_state());
        const auto before_reviews = QM_TRY(reviews());
        auto after_reviews = QM_TRY(refresh_review_locked(root));
        auto after = QM_TRY(app_state());
        const bool state_changed = !models::same_snapshot(before, after);
        const bool reviews_changed = !models::same_reviews(before_reviews, after_reviews);
        update = WatchUpdate{std::move(after), std::move(after_reviews), state_changed, reviews_changed};
        return {};
    };
    QM_TRY(coordinate(root, CoordinationSteps{true, &stop}, body));
    return update;
}

Result<void> QuenmarrowService::watch_location_if_needed(const std::filesystem::path& folder) {
    if (auto test_root = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*test_root, folder));
    auto lifecycle = watcher_lifecycle_.lock();
    if (!lifecycle) return fail("Filesystem watcher lifecycle lock was poisoned");
    auto running = running_watcher_.lock();
    if (!running) return fail("Filesystem watcher runtime lock was poisoned");
    if (!**running) return {};
    if (auto watched = (**running)->watcher->watch_recursive(folder); !watched)
        return fail(fmt::format("Could not watch {}: {}", folder.native(), watched.error().message()));
    return {};
}

}  // namespace quenmarrow::service
