// The router: permission gate for plugin commands, the SQL service on its own
// worker, held calls until setup opens the router, and the argument-object check.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "recording_sink.h"
#include "shell/command_router.h"
#include "shell/page_request.h"
#include "support/temp_dir.h"

namespace quenmarrow::shell {
namespace {

using nlohmann::json;

// Builds a router over a dispatcher with a one-row command table, a SQL registry and a permission
// callback that accepts three plugin keys, then feeds it calls by two entrances. `route` takes a
// parsed call and answers with a CommandAnswer, while `receive` takes name and arguments as JSON
// texts and answers with an envelope text. The helpers turn the answer callback into a future, so
// a test can block until another thread answers. Calls wait until `router.open()`, so a test opens
// the router before it waits for an answer. Later tests build their own router where they need
// other rows, another pool or a shorter life.
class RouterTest : public ::testing::Test {
protected:
    std::future<CommandAnswer> send(std::string name, json args) {
        // The callback shares ownership of the promise because this function returns before the
        // answer arrives. A call must be answered once: a second `set_value` would throw
        // std::future_error.
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        auto future = answer->get_future();
        router.route({std::move(name), std::move(args), [answer](CommandAnswer a) { answer->set_value(std::move(a)); }});
        return future;
    }

    // A page's call as texts; the answer is the envelope text parsed.
    static json receive_on(CommandRouter& to, std::optional<std::string> name, std::optional<std::string> args,
                           PageRequest::Unreadable unreadable = PageRequest::Unreadable::no) {
        auto answer = std::make_shared<std::promise<std::string>>();
        to.receive({std::move(name), std::move(args), unreadable,
                    [answer](std::string text) { answer->set_value(std::move(text)); }});
        auto future = answer->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // `json::parse` throws on malformed text, so an envelope must be valid JSON before a test
        // gets to compare it.
        return json::parse(future.get());
    }
    // Uses the fixture's router. `receive_on` is static and takes the router as a parameter, so
    // tests that build another one can share the same waiting code.
    json receive(std::optional<std::string> name, std::optional<std::string> args,
                 PageRequest::Unreadable unreadable = PageRequest::Unreadable::no) {
        return receive_on(router, std::move(name), std::move(args), unreadable);
    }
    // Builds the whole envelope, so comparing against it also catches an extra key or a wrong
    // `ok`.
    static json rejected(const std::string& text) { return {{"ok", false}, {"error", text}}; }

    TestApp app;
    // Kept as a member as well as passed to the router, so a test can register a pool after the
    // router has been built.
    std::shared_ptr<platform::sql::SqlInstances> sql = std::make_shared<platform::sql::SqlInstances>();
    // The single row answers with the id of the thread it ran on, which lets tests tell where a
    // sync command was executed.
    std::vector<Command> table = {{"get_app_state", CommandRuns::sync, [](CommandContext&) -> CommandOutcome {
                                       std::ostringstream id;
                                       id << std::this_thread::get_id();
                                       return json(id.str());
                                   }}};
    // Members are initialised in declaration order, so `app`, `sql` and `table` must stay above
    // the router that is built from them. The callback allows `plugin:app|version` although no row
    // has that name, which separates "not found" from "not allowed".
    CommandRouter router{std::make_shared<CommandDispatcher>(app.handle, table), sql, [](std::string_view key) {
                             return key == "plugin:sql|execute" || key == "plugin:sql|select" ||
                                    key == "plugin:app|version";
                         }};
};

// The envelope goes around the answer's own buffer when it has room, and into
// a new one when it has not; both give the same bytes.
TEST(EnvelopeText, WrapsTheAnswerWhetherOrNotItsBufferHasRoom) {
    const std::string big(100'000, 'x');
    for (bool ok : {true, false})
        for (bool room : {true, false}) {
            // The answer is already JSON text, so the string carries its own quotes and the
            // envelope must not quote it again.
            std::string text = '"' + big + '"';
            // The longest wrapping, `{"ok":false,"error":` and the closing brace, adds 21 bytes,
            // so 64 spare bytes are enough for it to go into the same buffer.
            if (room) text.reserve(text.size() + 64);
            else text.shrink_to_fit();
            const std::string expected = std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") +
                                         '"' + big + "\"}";
            EXPECT_EQ(envelope_text(CommandAnswer{ok, std::move(text)}), expected) << ok << room;
        }
}

TEST_F(RouterTest, HoldsCallsUntilOpenedThenAnswersOffTheCallingThread) {
    auto held = send("get_app_state", json::object());
    // The timeout shows that the call is neither answered nor refused while the router is closed;
    // the same future is then used after `open()`.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    router.open();
    auto answer = held.get();
    ASSERT_TRUE(answer.ok);
    std::ostringstream here;
    here << std::this_thread::get_id();
    EXPECT_NE(answer.value(), here.str());
}

TEST_F(RouterTest, RejectionsOfCallsThatReachNoCommand) {
    router.open();
    // The callback returns false for `get_app_stat`, yet the answer is "not found": permission is
    // asked for plugin names alone. For `plugin:sql|select` the missing `query` is reported
    // although database `x` is not loaded either, so required keys are checked before the pool is
    // looked up.
    const std::pair<std::pair<const char*, json>, std::string> cases[] = {
        {{"get_app_stat", json::object()}, "Command get_app_stat not found"},
        {{"plugin:sql|load", json::object()}, "Command plugin:sql|load not allowed for window main"},
        {{"plugin:window|set_title", {{"value", "x"}}}, "Command plugin:window|set_title not allowed for window main"},
        {{"plugin:app|version", json::object()}, "Command plugin:app|version not found"},
        {{"get_app_state", json::array()}, "invalid args `args` for command `get_app_state`: expected a JSON object"},
        {{"plugin:sql|select", {{"db", "sqlite:catalog-x.sqlite"}, {"query", "SELECT 1"}}},
         "database sqlite:catalog-x.sqlite is not loaded"},
        {{"plugin:sql|select", {{"db", "x"}}},
         "invalid args `query` for command `plugin:sql|select`: command plugin:sql|select missing required key query"},
    };
    for (const auto& [input, text] : cases) {
        auto answer = send(input.first, input.second).get();
        EXPECT_FALSE(answer.ok) << input.first;
        EXPECT_EQ(answer.value(), text);
    }
    // Null arguments count as no arguments, whereas the array above is refused.
    EXPECT_TRUE(send("get_app_state", nullptr).get().ok);
}

TEST_F(RouterTest, SqlCallsRunThroughARegisteredPool) {
    testing::TempDir dir;
    // The name given here is the key that calls must repeat in `db`; the file path behind it never
    // appears in a call.
    ASSERT_TRUE(sql->register_pool("sqlite:catalog-a.sqlite", {dir / "a.sqlite", {}}));
    router.open();
    json db = "sqlite:catalog-a.sqlite";
    // Column `v` has no declared type, so SQLite keeps the bound 7 as an integer and the select
    // below returns a number, not a text.
    ASSERT_TRUE(send("plugin:sql|execute", {{"db", db}, {"query", "CREATE TABLE t (v)"}}).get().ok);
    auto inserted = send("plugin:sql|execute", {{"db", db}, {"query", "INSERT INTO t VALUES ($1)"}, {"values", {7}}}).get();
    EXPECT_EQ(inserted.value(), json::array({1, 1}));
    auto rows = send("plugin:sql|select", {{"db", db}, {"query", "SELECT v FROM t"}, {"values", json::array()}}).get();
    EXPECT_EQ(rows.value(), json::parse(R"([{"v":7}])"));
}

}  // namespace
}  // namespace quenmarrow::shell

namespace quenmarrow::shell {
namespace {

// Gives well-formed JSON, for example `[[[]]]` for depth 3, so depth is the only thing a reader
// can object to.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(RouterTest, APageCallIsReadNameFirstThenPermissionThenArguments) {
    router.open();
    using U = PageRequest::Unreadable;
    // `name` and `args` are JSON texts, so a usable name carries its own quotes, and `7` is
    // readable JSON but no name.
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> args;
        U unreadable;
        std::string text;
    };
    const Case cases[] = {
        {R"("get_app_stat")", "[1]", U::no, "Command get_app_stat not found"},
        {R"("get_app_stat")", std::nullopt, U::not_data, "Command get_app_stat not found"},
        {R"("plugin:sql|load")", R"({"a":"\ud800"})", U::no, "Command plugin:sql|load not allowed for window main"},
        {R"("plugin:app|version")", "[1]", U::no, "Command plugin:app|version not found"},
        {R"("get_app_state")", std::nullopt, U::not_data,
         "invalid args `args` for command `get_app_state`: expected a JSON object"},
        {R"("get_app_state")", std::nullopt, U::too_deep,
         "invalid args `args` for command `get_app_state`: recursion limit exceeded"},
        {R"("get_app_state")", "[]", U::no, "invalid args `args` for command `get_app_state`: expected a JSON object"},
        {R"("get_app_state\ud800")", "{}", U::no, R"(Command get_app_state\ud800 not found)"},
        {std::nullopt, "{}", U::no, "a call needs a command name"},
        {"7", "{}", U::no, "a call needs a command name"},
    };
    for (const auto& c : cases) EXPECT_EQ(receive(c.name, c.args, c.unreadable), rejected(c.text)) << c.text;
    // A lone surrogate in the arguments is the invalid-arguments text with the reading error.
    auto surrogate = receive(R"("get_app_state")", R"({"a":"\ud800"})");
    EXPECT_TRUE(surrogate["error"].get<std::string>().starts_with("invalid args `args` for command `get_app_state`: "))
        << surrogate;
    // Absent arguments are accepted when marked `Unreadable::no`; the same absence marked
    // `not_data` was an error above.
    EXPECT_EQ(receive(R"("get_app_state")", std::nullopt)["ok"], true);
    EXPECT_EQ(receive(R"("get_app_state")", "null")["ok"], true);
}

TEST_F(RouterTest, DeepArgumentsGetTheReadingErrorAsArgumentsAndAsSqlParameters) {
    router.open();
    for (size_t depth : {10'000u, 20'000u, 100'000u}) {
        auto deep = receive(R"("get_app_state")", R"({"v":)" + nested(depth) + "}");
        EXPECT_EQ(deep["ok"], false);
        EXPECT_TRUE(deep["error"].get<std::string>().starts_with(
            "invalid args `args` for command `get_app_state`: recursion limit exceeded at line 1 column "))
            << deep;
        // Database `x` is not loaded, but the depth error is the answer, so the arguments are read
        // before the database is looked up.
        auto parameter = receive(R"("plugin:sql|select")",
                                 R"({"db":"x","query":"SELECT $1","values":)" + nested(depth) + "}");
        EXPECT_EQ(parameter["ok"], false);
        EXPECT_TRUE(parameter["error"].get<std::string>().starts_with(
            "invalid args `args` for command `plugin:sql|select`: recursion limit exceeded at line 1 column "))
            << parameter;
    }
    // The router must still serve an ordinary call after the deep ones.
    EXPECT_EQ(receive(R"("get_app_state")", "{}")["ok"], true);
}

}  // namespace
}  // namespace quenmarrow::shell

namespace quenmarrow::shell {
namespace {

// Formats the id just as the `get_app_state` row does, so the texts can be compared.
std::string thread_text() {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return id.str();
}

// A call of a task row is read on the task that runs it when its name is
// written plainly, and on the command worker when it is spelt with an escape;
// either way it gets the same answers, in the same reading order.
TEST_F(RouterTest, ATaskRowsCallReadsTheSameWhicheverThreadReadsIt) {
    // The added row answers with its argument and its thread id, so one answer shows both what was
    // read and where it ran. The test then builds its own router from the longer table.
    table.push_back({"task_thread", CommandRuns::task, [](CommandContext& context) -> CommandOutcome {
                         auto value = context.args.string("value");
                         if (!value) return std::unexpected(value.error());
                         return json(*value + " " + thread_text());
                     }});
    CommandRouter tasks(std::make_shared<CommandDispatcher>(app.handle, table), sql,
                        [](std::string_view) { return false; });
    tasks.open();
    auto ask = [&tasks](std::string name, std::optional<std::string> args, PageRequest::Unreadable unreadable) {
        return receive_on(tasks, std::move(name), std::move(args), unreadable);
    };
    using U = PageRequest::Unreadable;
    const std::string invalid = "invalid args `args` for command `task_thread`: ";
    const std::pair<std::optional<std::string>, U> inputs[] = {
        {"[]", U::no}, {std::nullopt, U::not_data}, {std::nullopt, U::too_deep}, {std::nullopt, U::no},
        {R"({"value":5})", U::no}, {"{", U::no}, {R"({"value":"v"})", U::no},
    };
    // `get_app_state` is a sync row, so its answer names the command worker's thread.
    const std::string worker = ask(R"("get_app_state")", "{}", U::no)["value"];
    for (const auto& [args, unreadable] : inputs) {
        json plain = ask(R"("task_thread")", args, unreadable);
        json escaped = ask(R"("task_\u0074hread")", args, unreadable);
        if (plain["ok"] == true) {
            // Both ran on a task thread: neither here nor on the command worker.
            for (const json& answer : {plain, escaped}) {
                const std::string text = answer["value"];
                ASSERT_TRUE(text.starts_with("v ")) << answer;
                EXPECT_NE(text.substr(2), thread_text());
                EXPECT_NE(text.substr(2), worker);
            }
            continue;
        }
        // Failures must match in full, so the two reading paths cannot drift apart in wording.
        EXPECT_EQ(plain, escaped) << args.value_or("none");
        EXPECT_TRUE(plain["error"].get<std::string>().starts_with(invalid) ||
                    plain["error"].get<std::string>().starts_with("invalid args `value`"))
            << plain;
    }
    // Spellings that are no plain task name take the command worker's way.
    EXPECT_EQ(ask(R"("task_thread ")", "{}", U::no), rejected("Command task_thread  not found"));
    EXPECT_EQ(ask(R"("Task_thread")", "{}", U::no), rejected("Command Task_thread not found"));
}

// A call read on a task may find its router gone: it still answers.
TEST(RouterLifetime, ATaskQueuedBehindABusyPoolAnswersAfterTheRouterIsGone) {
    TestApp app;
    // With a single task thread, `hold` occupies it and `after` has to queue.
    auto one_thread = std::make_shared<AsyncRuntime>(1, 1);
    AppHandle handle{app.sink, app.state, one_thread};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<Command> table = {
        {"hold", CommandRuns::task, [released](CommandContext&) -> CommandOutcome {
             released.wait();
             return json("held");
         }},
        {"after", CommandRuns::task, [](CommandContext&) -> CommandOutcome { return json("after"); }},
    };
    // Declared outside the inner block because the answer callbacks refer to them after the router
    // is destroyed.
    std::promise<std::string> held, after;
    {
        CommandRouter router(std::make_shared<CommandDispatcher>(handle, table),
                             std::make_shared<platform::sql::SqlInstances>(), [](std::string_view) { return false; });
        router.open();
        router.receive({R"("hold")", "{}", PageRequest::Unreadable::no, [&](std::string text) { held.set_value(text); }});
        router.receive({R"("after")", "{}", PageRequest::Unreadable::no, [&](std::string text) { after.set_value(text); }});
    }
    // Released only once the router is gone. The router's destructor therefore must not wait for
    // `hold`, or this line would never be reached.
    release.set_value();
    EXPECT_EQ(held.get_future().get(), R"({"ok":true,"value":"held"})");
    EXPECT_EQ(after.get_future().get(), R"({"ok":true,"value":"after"})");
    one_thread->shutdown();
}

}  // namespace
}  // namespace quenmarrow::shell
