// Drop handling runs on the main thread and waits for the preparation there.
#include "shell/drop_handler.h"

#include "shell/events.h"
#include "shell/rejection.h"

namespace quenmarrow::shell {

namespace {

void emit_failed(const AppHandle& app, const CoreError& error) {
    (void)app.emit(kImportFailedEvent, nlohmann::json{{"error", domain_error_value(error)}, {"source", "drop"}});
}

}  // namespace

void handle_drop_event(const AppHandle& app, const std::vector<std::filesystem::path>& paths) {
    if (paths.size() != 1) {
        emit_failed(app, CoreError("Drop exactly one local skill folder at a time"));
        return;
    }
    auto preparer = app.state().get<LocalImportPreparer>();
    if (!preparer) {
        emit_failed(app, CoreError("The library service is not ready"));
        return;
    }
    auto plan = preparer->prepare_local_import(paths.front());
    if (!plan) {
        emit_failed(app, plan.error());
        return;
    }
    (void)app.emit(kImportPreparedEvent, nlohmann::json{{"plan", std::move(*plan)}, {"source", "drop"}});
}

}  // namespace quenmarrow::shell
