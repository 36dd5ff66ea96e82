// Name lookup over a sorted table (exact bytes, no folding) and the two ways a
// command runs. A body that throws anything at all is answered as a failed
// body, so the page always hears back.
#include "shell/command_dispatcher.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace quenmarrow::shell {

namespace {

// Answers the call unless its body took the responder to answer later.
void run_body(const AppHandle& app, const Command& command, CommandCall& call) {
    CommandContext context(app, command.name, call.args, call.members.empty() ? nullptr : &call.members);
    context.responder = &call.respond;
    std::optional<CommandAnswer> answer;
    try {
        auto outcome = command.body(context);
        if (outcome) answer = CommandAnswer::success(std::move(*outcome));
        else answer = CommandAnswer::rejected(outcome.error());
    } catch (const std::exception& error) {
        answer = CommandAnswer::rejected(Rejection(CoreError(error.what())));
    } catch (...) {
        // Whatever else a body throws stops only that call.
        answer = CommandAnswer::rejected(Rejection(CoreError("the command failed")));
    }
    if (!context.answers_later) call.respond(std::move(*answer));
}

}  // namespace

CommandDispatcher::CommandDispatcher(AppHandle app, std::vector<Command> table)
    : app_(std::move(app)), table_(std::move(table)) {
    std::sort(table_.begin(), table_.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
}

std::string CommandDispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

const Command* CommandDispatcher::find(std::string_view name) const {
    auto found = std::lower_bound(table_.begin(), table_.end(), name,
                                  [](const Command& command, std::string_view key) { return command.name < key; });
    return found != table_.end() && found->name == name ? &*found : nullptr;
}

bool CommandDispatcher::runs_as_task(std::string_view name) const {
    const Command* command = find(name);
    return command && command->runs == CommandRuns::task;
}

bool CommandDispatcher::dispatch_here(CommandCall& call) const {
    const Command* command = find(call.name);
    if (!command) return false;
    run_body(app_, *command, call);
    return true;
}

void CommandDispatcher::spawn(std::function<void()> job) const { app_.runtime().spawn(std::move(job)); }

bool CommandDispatcher::dispatch(CommandCall& call) {
    const Command* command = find(call.name);
    if (!command) return false;
    if (command->runs == CommandRuns::sync) {
        run_body(app_, *command, call);
        return true;
    }
    app_.runtime().spawn([app = app_, command, owned = std::move(call)]() mutable {
        run_body(app, *command, owned);
    });
    return true;
}

}  // namespace quenmarrow::shell
