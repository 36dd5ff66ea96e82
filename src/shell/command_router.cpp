// Routing rules of the page's calls; see command_router.h. Every call is
// answered: a job that throws answers the internal error.
#include "shell/command_router.h"

#include <fmt/format.h>

#include "json/value.h"
#include "shell/sql_plugin.h"
#include "shell/thread_probe.h"

namespace quenmarrow::shell {

namespace {

bool is_sql(std::string_view name) { return name == kSqlExecute || name == kSqlSelect; }

// The name as the page wrote it; a text that is no valid UTF-8 (a lone
// surrogate) is named by its JSON spelling, so it can match no command.
std::optional<std::string> read_name(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    probe::note("parse");
    auto value = json::parse_value(*text);
    if (value) return value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
    if (text->size() >= 2 && text->front() == '"' && text->back() == '"') return text->substr(1, text->size() - 2);
    return std::nullopt;
}

std::string invalid_args(std::string_view name, std::string_view reason) {
    return fmt::format("invalid args `args` for command `{}`: {}", name, reason);
}

// Without where anything ended: errors read from the call's members then carry
// no position, as errors of a value do. Depth is bounded by the parser.
void drop_positions(json::Buffered& node) {
    node.end.reset();
    for (auto& item : node.items) drop_positions(item);
    for (auto& member : node.members) {
        member.key_end.reset();
        drop_positions(member.value);
    }
}

// The argument text read, without positions, or the invalid-arguments text.
std::expected<json::Buffered, std::string> read_args(std::string_view name, const PageRequest& request) {
    using Unreadable = PageRequest::Unreadable;
    if (request.unreadable == Unreadable::too_deep) return std::unexpected(invalid_args(name, "recursion limit exceeded"));
    if (request.unreadable == Unreadable::not_data) return std::unexpected(invalid_args(name, "expected a JSON object"));
    json::Buffered node;
    node.kind = json::Buffered::Kind::object;
    if (!request.args_json) return node;
    probe::note("parse");
    auto parsed = json::parse_buffered(*request.args_json);
    if (!parsed) return std::unexpected(invalid_args(name, parsed.error().text()));
    drop_positions(*parsed);
    return std::move(*parsed);
}

template <class Job>
void answer_guarded(const Responder& respond, Job job) {
    try {
        job();
    } catch (...) {
        respond(CommandAnswer::rejected(Rejection(CoreError("the call could not be handled"))));
    }
}

// The name of a call whose name text is a quoted plain name (lower-case
// letters, digits, "_"), as written: a key to pick the thread that reads the
// call, never its reading. Anything else, plugin names too, gives none.
std::optional<std::string_view> plain_name(const std::optional<std::string>& text) {
    constexpr std::size_t kLongestName = 64;
    if (!text || text->size() < 3 || text->size() > kLongestName + 2) return std::nullopt;
    if (text->front() != '"' || text->back() != '"') return std::nullopt;
    std::string_view name = std::string_view(*text).substr(1, text->size() - 2);
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    return name;
}

// Reads a call in the contract's order: its name, the name's rejection by
// `refuse`, then its arguments. None when the call has been answered.
template <class Refuse>
std::optional<CommandCall> read_call(PageRequest& request, const Responder& respond, Refuse refuse) {
    auto name = read_name(request.name_json);
    if (!name) {
        respond(CommandAnswer::rejected_text(std::string(CommandRouter::kNeedsName)));
        return std::nullopt;
    }
    if (auto refused = refuse(*name)) {
        respond(CommandAnswer::rejected_text(std::move(*refused)));
        return std::nullopt;
    }
    auto args = read_args(*name, request);
    if (!args) {
        respond(CommandAnswer::rejected_text(std::move(args.error())));
        return std::nullopt;
    }
    probe::note("convert");
    CommandCall call{std::move(*name), json::to_value(*args), respond};
    if (args->is_object()) call.members = std::move(args->members);
    return call;
}

// Absent arguments are an empty object; anything but an object is answered here.
bool arguments_object(CommandCall& call) {
    if (call.args.is_null()) call.args = nlohmann::json::object();
    if (call.args.is_object()) return true;
    call.respond(CommandAnswer::rejected_text(invalid_args(call.name, "expected a JSON object")));
    return false;
}

// A call of a task row, read and run on the task that runs its body: it skips
// the command worker, one hand-off between threads fewer. Needs nothing of the
// router, which may be gone by the time the task runs.
void read_as_task(const CommandDispatcher& dispatcher, PageRequest request) {
    Responder respond = text_responder(std::move(request.reply));
    answer_guarded(respond, [&] {
        auto refuse = [&dispatcher](std::string_view name) -> std::optional<std::string> {
            if (dispatcher.runs_as_task(name)) return std::nullopt;
            return CommandDispatcher::not_found_text(name);
        };
        auto call = read_call(request, respond, refuse);
        if (!call || !arguments_object(*call)) return;
        if (!dispatcher.dispatch_here(*call))
            respond(CommandAnswer::rejected_text(CommandDispatcher::not_found_text(call->name)));
    });
}

}  // namespace

CommandRouter::CommandRouter(std::shared_ptr<CommandDispatcher> dispatcher,
                             std::shared_ptr<platform::sql::SqlInstances> sql, PermissionCheck permitted)
    : dispatcher_(std::move(dispatcher)), sql_(std::move(sql)), permitted_(std::move(permitted)) {}

CommandRouter::~CommandRouter() = default;

std::string CommandRouter::not_allowed_text(std::string_view name) {
    return fmt::format("Command {} not allowed for window main", name);
}

void CommandRouter::when_open(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            held_.push_back(std::move(job));
            return;
        }
    }
    job();
}

void CommandRouter::receive(PageRequest request) {
    when_open([this, request = std::move(request)]() mutable {
        if (auto name = plain_name(request.name_json); name && dispatcher_->runs_as_task(*name)) {
            dispatcher_->spawn([dispatcher = dispatcher_, request = std::move(request)]() mutable {
                read_as_task(*dispatcher, std::move(request));
            });
            return;
        }
        command_worker_.post([this, request = std::move(request)]() mutable { read(std::move(request)); });
    });
}

void CommandRouter::route(CommandCall call) {
    when_open([this, call = std::move(call)]() mutable { dispatch(std::move(call)); });
}

void CommandRouter::open() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        held.swap(held_);
    }
    for (auto& job : held) job();
}

void CommandRouter::page_loaded() {
    sql_worker_.post([sql = sql_] { sql->rollback_open_transactions(); });
}

std::optional<std::string> CommandRouter::refuse_name(std::string_view name) const {
    if (name.starts_with("plugin:")) {
        if (!permitted_(name)) return not_allowed_text(name);
        if (!is_sql(name)) return CommandDispatcher::not_found_text(name);
        return std::nullopt;
    }
    if (!dispatcher_->knows(name)) return CommandDispatcher::not_found_text(name);
    return std::nullopt;
}

void CommandRouter::read(PageRequest request) {
    Responder respond = text_responder(std::move(request.reply));
    answer_guarded(respond, [&] {
        auto call = read_call(request, respond, [this](std::string_view name) { return refuse_name(name); });
        if (call) dispatch(std::move(*call));
    });
}

void CommandRouter::dispatch(CommandCall call) {
    if (auto refused = refuse_name(call.name)) return call.respond(CommandAnswer::rejected_text(std::move(*refused)));
    if (!arguments_object(call)) return;
    if (is_sql(call.name)) {
        call.members.clear();  // SQL reads its values only; no second copy of them waits
        sql_worker_.post([sql = sql_, call = std::move(call)] {
            answer_guarded(call.respond, [&] { call.respond(run_sql_plugin(*sql, call)); });
        });
        return;
    }
    auto run = [dispatcher = dispatcher_, call = std::move(call)]() mutable {
        Responder respond = call.respond;
        answer_guarded(respond, [&] {
            if (!dispatcher->dispatch(call)) respond(CommandAnswer::rejected_text(CommandDispatcher::not_found_text(call.name)));
        });
    };
    // A read call is already on the command worker.
    if (command_worker_.is_current()) return run();
    command_worker_.post(std::move(run));
}

}  // namespace quenmarrow::shell
