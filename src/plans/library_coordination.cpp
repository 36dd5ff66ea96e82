// The library coordination frame: joins of retired watchers, the process-wide
// registry of per-library execution mutexes, the library's mutex, its lock file,
// recovery, the body, then the release in reverse order and a final join. The
// registry lock is held only for the lookup; entries are never removed. A body
// that throws poisons only its own library's mutex. At quit one thread takes
// the library's mutex for good, so nothing is cut midway by the process's end.
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "database/connection_reuse.h"
#include "service/library_lock_file.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

namespace {

constexpr std::string_view kUnexpectedFailure =
    "Quenmarrow stopped a library change after an unexpected internal failure";

using ExecutionMutex = PoisonMutex<>;

PoisonMutex<std::map<std::string, std::shared_ptr<ExecutionMutex>>>& library_execution_locks() {
    static PoisonMutex<std::map<std::string, std::shared_ptr<ExecutionMutex>>> registry;
    return registry;
}

Result<std::shared_ptr<ExecutionMutex>> execution_mutex_of(const std::filesystem::path& root) {
    auto registry = library_execution_locks().lock();
    if (!registry) return fail("Library execution lock registry was poisoned");
    auto& entry = (**registry)[root.native()];
    if (!entry) entry = std::make_shared<ExecutionMutex>();
    return entry;
}

bool stopped(const CoordinationSteps& steps) {
    return steps.stop && steps.stop->load(std::memory_order_acquire);
}

}  // namespace

Result<bool> QuenmarrowService::coordinate(const std::filesystem::path& root, const CoordinationSteps& steps,
                                           const std::function<Result<void>()>& body) {
    if (stopped(steps)) return false;
    if (steps.join_watchers) QM_TRY(join_retired_watcher_workers());
    auto held = [&]() -> Result<bool> {
        auto mutex = QM_TRY(execution_mutex_of(root));
        auto execution = mutex->lock();
        if (!execution) return fail("Library execution lock was poisoned");
        auto file_lock = QM_TRY(LibraryExecutionFileLock::acquire(root));
        if (stopped(steps)) return false;
        // Ends before the lock file is released: the last close checkpoints under the
        // lock, unless an outer scope (an update check's) still keeps the connections.
        std::optional<database::connection_reuse::Scope> reuse;
        if (steps.share_connections) reuse.emplace(database::connection_reuse::library_database_file(root));
        try {
            QM_TRY(recover_interrupted_plans_locked(root));
            if (stopped(steps)) return false;
            if (body) QM_TRY(body());
            return true;
        } catch (const std::exception& error) {
            mutex->poison();
            std::fprintf(stderr, "%s: %s\n", kUnexpectedFailure.data(), error.what());
        } catch (...) {
            mutex->poison();
            std::fprintf(stderr, "%s: %s\n", kUnexpectedFailure.data(), "unknown exception");
        }
        return fail(std::string(kUnexpectedFailure));
    }();
    if (!steps.join_watchers) return held;
    auto joined = join_retired_watcher_workers();
    if (!held) return held;
    if (!joined) return fail(std::move(joined).error());
    return held;
}

std::shared_future<bool> QuenmarrowService::hold_library_changes() {
    auto held = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> answer = held->get_future().share();
    try {
        std::thread([held, service = shared_from_this()]() mutable {
            auto mutex = [&]() -> std::shared_ptr<ExecutionMutex> {
                try {
                    auto root = service->library_root();
                    if (!root || !*root) return nullptr;
                    auto found = execution_mutex_of(**root);
                    return found && !(*found)->poisoned() ? *found : nullptr;
                } catch (...) {
                    return nullptr;
                }
            }();
            service.reset();
            auto execution = mutex ? mutex->lock() : std::nullopt;
            held->set_value(execution.has_value());
            if (!execution) return;
            // Kept until the process ends; the guard is never released.
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        }).detach();
    } catch (...) {
        // No thread (or no owner of the service): nothing holds the library, so quit need not wait.
        held->set_value(false);
    }
    return answer;
}

}  // namespace quenmarrow::service
