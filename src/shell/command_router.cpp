// Routing rules of the page's calls; see command_router.h.
#include "shell/command_router.h"

#include <fmt/format.h>

#include "shell/sql_plugin.h"

namespace quenmarrow::shell {

CommandRouter::CommandRouter(std::shared_ptr<CommandDispatcher> dispatcher,
                             std::shared_ptr<platform::sql::SqlInstances> sql, PermissionCheck permitted)
    : dispatcher_(std::move(dispatcher)), sql_(std::move(sql)), permitted_(std::move(permitted)) {}

CommandRouter::~CommandRouter() = default;

std::string CommandRouter::not_allowed_text(std::string_view name) {
    return fmt::format("Command {} not allowed for window main", name);
}

void CommandRouter::route(CommandCall call) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            held_.push_back(std::move(call));
            return;
        }
    }
    dispatch(std::move(call));
}

void CommandRouter::open() {
    std::vector<CommandCall> held;
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        held.swap(held_);
    }
    for (auto& call : held) dispatch(std::move(call));
}

void CommandRouter::page_loaded() {
    sql_worker_.post([sql = sql_] { sql->rollback_open_transactions(); });
}

void CommandRouter::dispatch(CommandCall call) {
    if (call.args.is_null()) call.args = nlohmann::json::object();
    if (!call.args.is_object()) {
        call.respond(CommandAnswer::rejected_text(
            fmt::format("invalid args `args` for command `{}`: expected a JSON object", call.name)));
        return;
    }
    if (call.name.starts_with("plugin:")) {
        if (!permitted_(call.name)) {
            call.respond(CommandAnswer::rejected_text(not_allowed_text(call.name)));
        } else if (call.name == kSqlExecute || call.name == kSqlSelect) {
            sql_worker_.post([sql = sql_, call = std::move(call)] { call.respond(run_sql_plugin(*sql, call)); });
        } else {
            call.respond(CommandAnswer::rejected_text(CommandDispatcher::not_found_text(call.name)));
        }
        return;
    }
    command_worker_.post([dispatcher = dispatcher_, call = std::move(call)]() mutable {
        if (!dispatcher->dispatch(call)) call.respond(CommandAnswer::rejected_text(CommandDispatcher::not_found_text(call.name)));
    });
}

}  // namespace quenmarrow::shell
