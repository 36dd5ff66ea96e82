// A program that starts the library service as the application does (event
// callback, recovery, watchers, shared state) in a fresh folder, changes a
// watched folder, and then returns from main. It exits 0 only when
// the service was freed before static destruction, with its watchers joined.
//   exit_driver <empty folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

#include "service/quenmarrow_service.h"
#include "shell/app_handle.h"
#include "shell/library_startup.h"

namespace {

using namespace quenmarrow;

class CountingSink final : public shell::EventSink {
public:
    std::atomic<int> events{0};
    Result<void> emit(std::string_view, std::string) override {
        ++events;
        return {};
    }
};

// Checked after main has returned, while static objects are destroyed.
struct FreedAtExit {
    std::weak_ptr<service::QuenmarrowService> service;
    ~FreedAtExit() {
        if (!service.expired()) {
            std::fputs("the service outlived main\n", stderr);
            _exit(3);
        }
    }
};
FreedAtExit freed_at_exit;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    const auto agent = dir / "agents/claude";
    std::filesystem::create_directories(agent);
    std::filesystem::create_directories(dir / "config");
    auto sink = std::make_shared<CountingSink>();
    auto state = std::make_shared<shell::SharedState>();
    auto runtime = std::make_shared<shell::AsyncRuntime>(2, 2);
    {
        const shell::AppHandle app(sink, state, runtime);
        auto service = service::QuenmarrowService::create(dir / "config/settings.json");
        freed_at_exit.service = service;
        if (!service->configure_library(dir / "library") || !service->configure_agent_folder("claude", agent) ||
            !service->confirm_agent_folders())
            return 4;
        if (!shell::start_library_service(app, service)) return 5;
    }
    // A change in the watched agent folder: main returns while the watcher waits out its quiet window.
    const auto skill = agent / "skill";
    std::filesystem::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "---\nname: skill\ndescription: A skill.\n---\nBody\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runtime->shutdown();
    return 0;
}
