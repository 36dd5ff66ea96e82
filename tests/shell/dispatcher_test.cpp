// The dispatcher over a small table of test commands: exact names, argument
// rejections in their plain-text forms, body failures as DomainErrorDto values,
// and task commands answered from another thread.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "recording_sink.h"
#include "shell/command_dispatcher.h"

namespace quenmarrow::shell {
namespace {

using nlohmann::json;

// Runs a table of small commands through the dispatcher and checks the answer for the ways a body
// can end: a value, a rejected argument, a failed result, a missing shared value or a thrown
// object. The fixture's call() turns the answer callback into a blocking wait, so sync and task
// commands are tested alike. Service is the shared value: get_app_state is rejected until a test
// puts one into the app state, and then answers its name. The throw test builds a table of its own
// and follows each throwing command with a harmless one.
struct Service {
    std::string name = "svc";
};

std::vector<Command> test_table() {
    return {
        {"set_project_agents", CommandRuns::sync,
         [](CommandContext& c) -> CommandOutcome {
             // QM_TRY leaves the body at the first bad argument, so the order of these reads
             // decides the rejection: an empty argument object is reported for projectId, not for
             // agentIds.
             auto project = QM_TRY(c.args.string("projectId"));
             auto agents = QM_TRY(c.args.string_list("agentIds"));
             return json{{"projectId", project}, {"agentIds", agents}};
         }},
        {"set_auto_update", CommandRuns::sync,
         [](CommandContext& c) -> CommandOutcome { return json(QM_TRY(c.args.boolean("enabled"))); }},
        {"publish_skills", CommandRuns::sync,
         [](CommandContext& c) -> CommandOutcome {
             // A missing key and an explicit null both arrive here as an empty optional, and both
             // are answered with null.
             auto org = QM_TRY(c.args.optional_string("organizationId"));
             return org ? json(*org) : json(nullptr);
         }},
        {"get_app_state", CommandRuns::sync,
         [](CommandContext& c) -> CommandOutcome { return json(QM_TRY(c.inject<Service>("service"))->name); }},
        {"scan_inventory", CommandRuns::task,
         [](CommandContext&) -> CommandOutcome {
             // A thread id has no JSON form, so it is answered as streamed text; the test prints
             // its own id the same way to compare them.
             std::ostringstream id;
             id << std::this_thread::get_id();
             return json(id.str());
         }},
        {"remove_project", CommandRuns::task,
         [](CommandContext& c) -> CommandOutcome {
             QM_TRY(c.args.string("projectId"));
             // This failure carries just a message, and the code LIBRARY_UNAVAILABLE that the test
             // expects is derived from that text.
             Result<json> failed = fail("Choose a Quenmarrow Library first");
             return QM_TRY(std::move(failed));
         }},
        {"choose_library", CommandRuns::sync,
         [](CommandContext&) -> CommandOutcome {
             // This rejection brings its own code, field and recoverable flag, so nothing is
             // derived from the message.
             return std::unexpected(Rejection::domain_error(
                 {"VALIDATION", "Native folder pickers are disabled in isolated test mode. Use fixture drag-and-drop.",
                  "source", true}));
         }},
    };
}

class DispatcherTest : public ::testing::Test {
protected:
    // Answers the call; nothing when it was not handled.
    std::optional<CommandAnswer> call(std::string name, json args) {
        // The callback shares the promise because a promise cannot be copied, and because a task
        // may answer after dispatch has returned.
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        CommandCall c{std::move(name), std::move(args), [answer](CommandAnswer a) { answer->set_value(std::move(a)); }};
        // An unhandled call is never answered, so waiting on the future here would block forever.
        if (!dispatcher.dispatch(c)) return std::nullopt;
        return answer->get_future().get();
    }
    static std::string text_of(const CommandAnswer& answer) {
        EXPECT_FALSE(answer.ok);
        // Argument rejections are plain strings. For any other value the raw answer text is
        // returned, so a failed comparison shows what came instead.
        return answer.value().is_string() ? answer.value().get<std::string>() : answer.text;
    }

    TestApp app;
    // Declared after app because it is built from app.handle, and so it is also destroyed before
    // app.
    CommandDispatcher dispatcher{app.handle, test_table()};
};

TEST_F(DispatcherTest, OnlyTheExactNameIsHandled) {
    // The last name is 13 letters, a zero byte and an x, hence the length 15. Compared as a C
    // string it would end at the zero byte and wrongly match get_app_state.
    for (std::string name : {std::string("Get_App_State"), std::string("get_app_state "), std::string("get_app_stat"),
                             std::string(), std::string("get_app_state\0x", 15)})
        EXPECT_FALSE(call(name, json::object())) << name;
    EXPECT_TRUE(call("get_app_state", json::object()));
    EXPECT_EQ(CommandDispatcher::not_found_text("Get_App_State"), "Command Get_App_State not found");
}

TEST_F(DispatcherTest, ArgumentsRejectWithThePlainTexts) {
    struct Case {
        const char* name;
        json args;
        std::string text;
    };
    // The texts name what was found as well as what was expected: numbers stand in backticks,
    // strings in quotes and null bare. In the list case "a" passes and the 3 after it is the item
    // reported.
    const Case cases[] = {
        {"set_project_agents", {{"projectId", "p"}},
         "invalid args `agentIds` for command `set_project_agents`: command set_project_agents missing required key agentIds"},
        {"set_project_agents", json::object(),
         "invalid args `projectId` for command `set_project_agents`: command set_project_agents missing required key projectId"},
        {"set_project_agents", {{"projectId", "p"}, {"agentIds", {"a", 3}}},
         "invalid args `agentIds` for command `set_project_agents`: invalid type: integer `3`, expected a string"},
        {"set_auto_update", {{"enabled", "true"}},
         "invalid args `enabled` for command `set_auto_update`: invalid type: string \"true\", expected a boolean"},
        {"set_auto_update", {{"enabled", nullptr}},
         "invalid args `enabled` for command `set_auto_update`: invalid type: null, expected a boolean"},
        {"publish_skills", {{"organizationId", 5}},
         "invalid args `organizationId` for command `publish_skills`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.name, c.args);
        ASSERT_TRUE(answer);
        EXPECT_EQ(text_of(*answer), c.text);
    }
}

TEST_F(DispatcherTest, ResultsOptionalArgumentsAndInjectedValues) {
    // An empty list counts as present, unlike a missing key, and the unknown key extra is ignored.
    auto agents = call("set_project_agents", {{"projectId", "p"}, {"agentIds", json::array()}, {"extra", 1}});
    ASSERT_TRUE(agents && agents->ok);
    EXPECT_EQ(agents->value(), (json{{"projectId", "p"}, {"agentIds", json::array()}}));
    EXPECT_EQ(call("publish_skills", json::object())->value(), nullptr);
    EXPECT_EQ(call("publish_skills", {{"organizationId", nullptr}})->value(), nullptr);
    EXPECT_EQ(call("publish_skills", {{"organizationId", "o"}})->value(), "o");

    // The same dispatcher rejects the call before manage() and answers it afterwards, so shared
    // values are looked up at call time and not when the table is built.
    EXPECT_EQ(text_of(*call("get_app_state", json::object())),
              "shared value `service` is not available to command `get_app_state`");
    app.state->manage(std::make_shared<Service>());
    EXPECT_EQ(call("get_app_state", json::object())->value(), "svc");
}

// It does not derive from std::exception, so a handler for that type alone would let it through.
struct NotAnException {
    int code = 7;
};

TEST(DispatcherThrowTest, ABodyThrowingAnythingIsAnsweredWithTheInternalErrorAndTheNextCallAnswers) {
    TestApp app;
    std::vector<Command> table = {
        {"throw_int_sync", CommandRuns::sync, [](CommandContext&) -> CommandOutcome { throw 42; }},
        {"throw_text_sync", CommandRuns::sync, [](CommandContext&) -> CommandOutcome { throw std::string("text"); }},
        {"throw_custom_sync", CommandRuns::sync, [](CommandContext&) -> CommandOutcome { throw NotAnException{}; }},
        {"throw_int_task", CommandRuns::task, [](CommandContext&) -> CommandOutcome { throw 42; }},
        {"throw_text_task", CommandRuns::task, [](CommandContext&) -> CommandOutcome { throw "text"; }},
        {"throw_custom_task", CommandRuns::task, [](CommandContext&) -> CommandOutcome { throw NotAnException{}; }},
    };
    std::vector<std::string> names;
    // The names are collected before ok joins the table, so the loop below runs just the commands
    // that throw.
    for (const auto& command : table) names.emplace_back(command.name);
    table.push_back({"ok", CommandRuns::sync, [](CommandContext&) -> CommandOutcome { return json("fine"); }});
    CommandDispatcher dispatcher(app.handle, table);
    // One expected value serves every case, because the thrown number, text or struct must not
    // change the answer.
    const json internal = domain_error_value(CoreError("the command failed"));
    EXPECT_EQ(internal["code"], "INTERNAL");
    for (const auto& name : names) {
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        CommandCall c{name, json::object(), [answer](CommandAnswer a) { answer->set_value(std::move(a)); }};
        ASSERT_TRUE(dispatcher.dispatch(c));
        auto future = answer->get_future();
        // The time limit turns a lost answer into a failed test instead of a run that never ends.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
        auto got = future.get();
        EXPECT_FALSE(got.ok) << name;
        EXPECT_EQ(got.value(), internal) << name;

        auto next = std::make_shared<std::promise<CommandAnswer>>();
        CommandCall after{"ok", json::object(), [next](CommandAnswer a) { next->set_value(std::move(a)); }};
        // A call sent to the same dispatcher right after the throw shows that the throw did not
        // stop it from answering.
        ASSERT_TRUE(dispatcher.dispatch(after));
        EXPECT_EQ(next->get_future().get().value(), "fine") << name;
    }
}

TEST_F(DispatcherTest, BodyFailuresBecomeDomainErrorValuesAlsoFromTasks) {
    auto failed = call("remove_project", {{"projectId", "p"}});
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    // A body failure is answered as an object, whereas a rejected argument is answered as a plain
    // string.
    ASSERT_TRUE(failed->value().is_object());
    EXPECT_EQ(failed->value()["code"], "LIBRARY_UNAVAILABLE");

    auto own = call("choose_library", json::object());
    // Parsed values are compared here, so the key order of this text does not matter.
    EXPECT_EQ(own->value(), json::parse(R"({"code":"VALIDATION","field":"source","message":"Native folder pickers are disabled in isolated test mode. Use fixture drag-and-drop.","recoverable":true})"));

    std::ostringstream here;
    here << std::this_thread::get_id();
    auto task = call("scan_inventory", json::object());
    ASSERT_TRUE(task && task->ok);
    EXPECT_NE(task->value(), here.str());
}

}  // namespace
}  // namespace quenmarrow::shell
