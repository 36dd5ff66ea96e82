// Drop handling runs on the main thread and waits for the preparation there.
#include "shell/drop_handler.h"

#include "error/command_error.h"
#include "models/documents.h"

namespace quenmarrow::shell {

namespace {

// The result of the emit is dropped, so an event that cannot be sent does not stop the handler.
void emit_failed(const AppHandle& app, const CoreError& error) {
    (void)app.emit_record(models::kImportFailedEvent, models::ImportFailedDto{command_error(error), "drop"});
}

}  // namespace

void handle_drop_event(const AppHandle& app, const std::vector<std::filesystem::path>& paths) {
    // An empty drop is refused as well as one of two or more; with several paths not even the
    // first is prepared.
    if (paths.size() != 1) {
        emit_failed(app, CoreError("Drop exactly one local skill folder at a time"));
        return;
    }
    // Looked up on each drop, so one that comes before setup has shared the preparer gets the
    // failed event.
    auto preparer = app.state().get<LocalImportPreparer>();
    if (!preparer) {
        emit_failed(app, CoreError("The library service is not ready"));
        return;
    }
    auto plan = preparer->prepare_local_import(paths.front());
    // The plan may be read only past this check.
    if (!plan) {
        emit_failed(app, plan.error());
        return;
    }
    (void)app.emit_record(models::kImportPreparedEvent, models::ImportPreparedDto{std::move(*plan), "drop"});
}

}  // namespace quenmarrow::shell
