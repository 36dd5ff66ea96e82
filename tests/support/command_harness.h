// CommandHarness: the real command path for one test. A settings path and a
// library folder in a fresh temporary folder, the real library service shared,
// scripted native dialogs, a recording event sink, a real async runtime, and
// the real CommandRouter over a dispatcher of the given table. call() sends a
// call as the page does (name and arguments as JSON texts) and waits for the
// envelope's text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bookmarks/record_bookmarks.h"
#include "platform/dialogs/scripted_dialog_service.h"
#include "platform/sql/sql_instances.h"
#include "service/quenmarrow_service.h"
#include "shell/command_router.h"
#include "shell/command_table.h"
#include "shell/recording_sink.h"
#include "support/temp_dir.h"

namespace quenmarrow::testing {

class CommandHarness {
public:
    struct Options {
        // Replaces the scripted dialogs (they stay reachable as `dialogs`).
        std::shared_ptr<platform::dialogs::DialogService> dialog_service;
        // Leaves the service out of the shared state.
        bool share_service = true;
    };

    explicit CommandHarness(std::vector<shell::Command> table = shell::command_table())
        : CommandHarness(table, {}) {}
    CommandHarness(std::vector<shell::Command> table, Options options) {
        make_dirs(dir / "config");
        if (options.share_service) state->manage(service);
        state->manage<platform::dialogs::DialogService>(options.dialog_service ? options.dialog_service
                                                                               : dialogs);
        state->manage(sql);
        router = std::make_unique<shell::CommandRouter>(
            std::make_shared<shell::CommandDispatcher>(app, std::move(table)), sql,
            [](std::string_view) { return false; });
        router->open();
    }
    ~CommandHarness() {
        router.reset();
        runtime->shutdown();
    }
    CommandHarness(const CommandHarness&) = delete;
    CommandHarness& operator=(const CommandHarness&) = delete;

    // The envelope text of one call; `args_json` is the argument object's text.
    std::string call(std::string_view name, std::string_view args_json = "{}") {
        return wait(send(name, args_json));
    }
    // Sends without waiting; wait() takes the envelope text.
    std::shared_future<std::string> send(std::string_view name, std::string_view args_json = "{}") {
        auto answer = std::make_shared<std::promise<std::string>>();
        std::shared_future<std::string> future = answer->get_future().share();
        router->receive({nlohmann::json(std::string(name)).dump(), std::string(args_json),
                         shell::PageRequest::Unreadable::no,
                         [answer](std::string envelope) { answer->set_value(std::move(envelope)); }});
        return future;
    }
    static std::string wait(const std::shared_future<std::string>& future) {
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the call was not answered";
            return {};
        }
        return future.get();
    }

    // Envelopes as the page receives them, for comparison as text.
    static std::string ok(std::string_view value_json) {
        return "{\"ok\":true,\"value\":" + std::string(value_json) + "}";
    }
    static std::string error(std::string_view error_json) {
        return "{\"ok\":false,\"error\":" + std::string(error_json) + "}";
    }
    static std::string rejected(std::string_view text) {
        return error(nlohmann::json(std::string(text)).dump());
    }

    // Makes the temporary library the configured one.
    void choose_library() {
        auto state = service->configure_library(library);
        ASSERT_TRUE(state) << state.error().message();
    }
    std::string settings_text() const { return read_file(settings_path); }

    TempDir dir;
    std::string settings_path = dir / "config/settings.json";
    std::string library = dir / "library";
    std::shared_ptr<shell::RecordingSink> sink = std::make_shared<shell::RecordingSink>();
    std::shared_ptr<shell::SharedState> state = std::make_shared<shell::SharedState>();
    std::shared_ptr<shell::AsyncRuntime> runtime = std::make_shared<shell::AsyncRuntime>(4, 4);
    shell::AppHandle app{sink, state, runtime};
    std::shared_ptr<platform::bookmarks::FolderAccessManager> manager =
        std::make_shared<platform::bookmarks::FolderAccessManager>(
            false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>());
    std::shared_ptr<service::QuenmarrowService> service =
        service::QuenmarrowService::create(settings_path, manager);
    std::shared_ptr<platform::dialogs::ScriptedDialogService> dialogs =
        std::make_shared<platform::dialogs::ScriptedDialogService>();
    std::shared_ptr<platform::sql::SqlInstances> sql = std::make_shared<platform::sql::SqlInstances>();
    std::unique_ptr<shell::CommandRouter> router;
};

}  // namespace quenmarrow::testing
