// The router: permission gate for plugin commands, the SQL service on its own
// worker, held calls until setup opens the router, and the argument-object check.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "recording_sink.h"
#include "shell/command_router.h"
#include "support/temp_dir.h"

namespace quenmarrow::shell {
namespace {

using nlohmann::json;

class RouterTest : public ::testing::Test {
protected:
    std::future<CommandAnswer> send(std::string name, json args) {
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        auto future = answer->get_future();
        router.route({std::move(name), std::move(args), [answer](CommandAnswer a) { answer->set_value(std::move(a)); }});
        return future;
    }

    TestApp app;
    std::shared_ptr<platform::sql::SqlInstances> sql = std::make_shared<platform::sql::SqlInstances>();
    std::vector<Command> table = {{"get_app_state", CommandRuns::sync, [](CommandContext&) -> CommandOutcome {
                                       std::ostringstream id;
                                       id << std::this_thread::get_id();
                                       return json(id.str());
                                   }}};
    CommandRouter router{std::make_shared<CommandDispatcher>(app.handle, table), sql, [](std::string_view key) {
                             return key == "plugin:sql|execute" || key == "plugin:sql|select" ||
                                    key == "plugin:app|version";
                         }};
};

TEST_F(RouterTest, HoldsCallsUntilOpenedThenAnswersOffTheCallingThread) {
    auto held = send("get_app_state", json::object());
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    router.open();
    auto answer = held.get();
    ASSERT_TRUE(answer.ok);
    std::ostringstream here;
    here << std::this_thread::get_id();
    EXPECT_NE(answer.value, here.str());
}

TEST_F(RouterTest, RejectionsOfCallsThatReachNoCommand) {
    router.open();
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
        EXPECT_EQ(answer.value, text);
    }
    EXPECT_TRUE(send("get_app_state", nullptr).get().ok);
}

TEST_F(RouterTest, SqlCallsRunThroughARegisteredPool) {
    testing::TempDir dir;
    ASSERT_TRUE(sql->register_pool("sqlite:catalog-a.sqlite", {dir / "a.sqlite", {}}));
    router.open();
    json db = "sqlite:catalog-a.sqlite";
    ASSERT_TRUE(send("plugin:sql|execute", {{"db", db}, {"query", "CREATE TABLE t (v)"}}).get().ok);
    auto inserted = send("plugin:sql|execute", {{"db", db}, {"query", "INSERT INTO t VALUES ($1)"}, {"values", {7}}}).get();
    EXPECT_EQ(inserted.value, json::array({1, 1}));
    auto rows = send("plugin:sql|select", {{"db", db}, {"query", "SELECT v FROM t"}, {"values", json::array()}}).get();
    EXPECT_EQ(rows.value, json::parse(R"([{"v":7}])"));
}

}  // namespace
}  // namespace quenmarrow::shell
