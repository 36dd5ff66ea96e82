// Each command waits on one blocking-pool job through run_blocking, so its
// task never does the file work itself and no wait outlives a stopped runtime.
#include "shell/scan_and_import_commands.h"

#include <fmt/format.h>

#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/run_blocking.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;

// One job on the blocking pool; its failure to complete becomes "{task}: {error}".
template <class T>
Result<T> on_blocking_pool(const AppHandle& app, std::string_view task, std::function<Result<T>()> job) {
    auto done = run_blocking<Result<T>>(app.runtime(), std::move(job));
    if (!done) return fail(fmt::format("{}: {}", task, done.error()));
    return std::move(*done);
}

CommandOutcome scan_inventory(const AppHandle& app, Service service) {
    auto scanned = scan_inventory_async(app, service);
    if (!scanned) return std::unexpected(Rejection(scanned.error()));
    emit_inventory(app, scanned->state, models::InventoryChangeReason::ScanCompleted);
    return answer_record(*scanned);
}

// The service's import runs its extraction on the calling thread, so the whole
// call is the one job; a job that did not complete is the extraction's failure.
CommandOutcome prepare_url_import(const AppHandle& app, Service service, std::string source_url) {
    return answer(on_blocking_pool<models::ChangePlan>(
        app, "GitHub archive extraction task failed",
        [service, source_url] { return service->prepare_url_import(source_url); }));
}

}  // namespace

Result<models::ScanResult> scan_inventory_async(const AppHandle& app, const Service& service) {
    return on_blocking_pool<models::ScanResult>(app, "Inventory scan task failed",
                                                [service] { return service->scan_inventory(); });
}

void register_scan_and_import_commands(CommandRegistry& registry) {
    registry.add("scan_inventory", &scan_inventory);
    registry.add("prepare_url_import", &prepare_url_import);
}

}  // namespace quenmarrow::shell
