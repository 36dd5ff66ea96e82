// CommandRouter: where every call from the page lands. A page's call is read on
// the command worker (name, then permission, then arguments, each with its
// rejection); application commands then go to the dispatcher there, the SQL
// service's commands to the SQL worker, other plugin commands are not found.
// A call whose name text is plainly a task row's is read the same way on the
// task that then runs it. Nothing runs on the caller's (main) thread but that
// look at the name. Calls that arrive before open() are held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/sql/sql_instances.h"
#include "shell/command_call.h"
#include "shell/command_dispatcher.h"
#include "shell/page_request.h"
#include "shell/serial_worker.h"

namespace quenmarrow::shell {

class CommandRouter {
public:
    // True when the page's window may call the plugin command "plugin:{plugin}|{command}".
    using PermissionCheck = std::function<bool(std::string_view key)>;

    CommandRouter(std::shared_ptr<CommandDispatcher> dispatcher, std::shared_ptr<platform::sql::SqlInstances> sql,
                  PermissionCheck permitted);
    ~CommandRouter();

    // A call as the page sent it, unread.
    void receive(PageRequest request);
    // A call already read (its arguments a value).
    void route(CommandCall call);
    // Setup has returned: release the held calls and route the rest at once.
    void open();
    // A page (re)loaded: roll back what the previous page left open.
    void page_loaded();

    static std::string not_allowed_text(std::string_view name);
    static constexpr std::string_view kNeedsName = "a call needs a command name";

private:
    void when_open(std::function<void()> job);
    // On the command worker: the name's rejection, if any, in the contract's order.
    std::optional<std::string> refuse_name(std::string_view name) const;
    void read(PageRequest request);
    void dispatch(CommandCall call);

    std::shared_ptr<CommandDispatcher> dispatcher_;
    std::shared_ptr<platform::sql::SqlInstances> sql_;
    PermissionCheck permitted_;
    std::mutex mutex_;
    bool open_ = false;
    std::vector<std::function<void()>> held_;
    // Declared last: destroyed first, so their queued jobs finish while the rest lives.
    SerialWorker sql_worker_;
    SerialWorker command_worker_;
};

}  // namespace quenmarrow::shell
