// CommandRouter: where every call from the page lands. Application commands go
// to the dispatcher on the command worker, the SQL service's commands to the
// SQL worker, other plugin commands through the permission table; nothing runs
// on the caller's (main) thread. Calls that arrive before open() are held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/sql/sql_instances.h"
#include "shell/command_call.h"
#include "shell/command_dispatcher.h"
#include "shell/serial_worker.h"

namespace quenmarrow::shell {

class CommandRouter {
public:
    // True when the page's window may call the plugin command "plugin:{plugin}|{command}".
    using PermissionCheck = std::function<bool(std::string_view key)>;

    CommandRouter(std::shared_ptr<CommandDispatcher> dispatcher, std::shared_ptr<platform::sql::SqlInstances> sql,
                  PermissionCheck permitted);
    ~CommandRouter();

    void route(CommandCall call);
    // Setup has returned: release the held calls and route the rest at once.
    void open();
    // A page (re)loaded: roll back what the previous page left open.
    void page_loaded();

    static std::string not_allowed_text(std::string_view name);

private:
    void dispatch(CommandCall call);

    std::shared_ptr<CommandDispatcher> dispatcher_;
    std::shared_ptr<platform::sql::SqlInstances> sql_;
    PermissionCheck permitted_;
    std::mutex mutex_;
    bool open_ = false;
    std::vector<CommandCall> held_;
    // Declared last: destroyed first, so their queued jobs finish while the rest lives.
    SerialWorker sql_worker_;
    SerialWorker command_worker_;
};

}  // namespace quenmarrow::shell
