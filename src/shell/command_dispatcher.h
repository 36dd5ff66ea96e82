// command_dispatcher: picks a command of the table by its exact name, runs a
// synchronous one at once on the calling thread and an asynchronous one as a
// task (or at once, for a caller that is one already), and answers the call with the result or the rejection. Unknown names
// are left unanswered and reported as not handled; the caller rejects them.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/app_handle.h"
#include "shell/command_args.h"
#include "shell/command_call.h"

namespace quenmarrow::shell {

// The result's JSON text, or the rejection.
using CommandOutcome = std::expected<JsonText, Rejection>;

// What a body sees: the application handle, its own name and its arguments.
class CommandContext {
public:
    CommandContext(const AppHandle& app, std::string_view name, const nlohmann::json& args,
                   const CommandArgs::Members* members = nullptr)
        : app(app), args(name, args, members) {}

    // An injected shared value; missing, it rejects with a plain text naming the key.
    template <class T>
    ArgResult<std::shared_ptr<T>> inject(std::string_view key) const {
        auto value = app.state().get<T>();
        if (!value)
            return std::unexpected(Rejection::plain(
                fmt::format("shared value `{}` is not available to command `{}`", key, args.command())));
        return value;
    }

    const AppHandle& app;
    CommandArgs args;
    // The call's responder, for a body that answers later (take_answer); once
    // taken the dispatcher leaves the answer to that body.
    Responder* responder = nullptr;
    bool answers_later = false;
};

using CommandBody = std::function<CommandOutcome(CommandContext&)>;

enum class CommandRuns { sync, task };

struct Command {
    std::string_view name;
    CommandRuns runs;
    CommandBody body;
};

class CommandDispatcher {
public:
    CommandDispatcher(AppHandle app, std::vector<Command> table);

    // True when the name is in the table (whatever the command then answers);
    // false leaves `call` untouched and unanswered.
    bool dispatch(CommandCall& call);
    bool knows(std::string_view name) const { return find(name) != nullptr; }
    bool runs_as_task(std::string_view name) const;
    // For a caller already running as a task of the runtime: runs the body
    // here, whichever way its row runs. Same answer as dispatch.
    bool dispatch_here(CommandCall& call) const;
    // Runs `job` as a task of the application's runtime.
    void spawn(std::function<void()> job) const;

    static std::string not_found_text(std::string_view name);

private:
    const Command* find(std::string_view name) const;

    AppHandle app_;
    std::vector<Command> table_;  // sorted by name
};

}  // namespace quenmarrow::shell
