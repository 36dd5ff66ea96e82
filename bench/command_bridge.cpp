// A command's road from the page's call to the envelope text: get_app_state on
// 5,000 skills and 20,000 placements routed through CommandRouter with the real
// table (reading the name and arguments, the command worker, the body, the
// record writer and the envelope), against service->app_state() alone, in the
// same run, printed as a ratio (routed / bare). With a display, the same call
// from the real page (performance.now() around the call, the result parsed)
// is timed against the same bare call as a second ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "platform/bookmarks/record_bookmarks.h"
#include "platform/gtk/desktop_app.h"
#include "platform/gtk/toolkit.h"
#include "platform/sql/sql_instances.h"
#include "service/quenmarrow_service.h"
#include "shell/command_router.h"
#include "shell/command_table.h"
#include "shell/window/window_shell.h"
#include "support/bench_support.h"
#include "support/library_fill.h"

namespace {

using namespace quenmarrow;

// Measures what the command road adds to a plain service call, first without a window and then
// from a real page. main fills a library, configures one service and times it both bare and
// through a router whose events go to this sink, which drops them and reports success. Once that
// router and its runtime are gone, page_ratio builds a second set around the same service, with a
// desktop window as the event sink, and repeats the comparison from script.
class NoEvents final : public shell::EventSink {
public:
    Result<void> emit(std::string_view, std::string) override { return {}; }
};

void bare(benchmark::State& state, std::shared_ptr<service::QuenmarrowService> service) {
    for (auto _ : state) {
        auto snapshot = service->app_state();
        if (!snapshot || snapshot->skills.size() != bench::kSkills) state.SkipWithError("app_state failed");
        benchmark::DoNotOptimize(snapshot);
    }
}

void routed(benchmark::State& state, shell::CommandRouter* router) {
    for (auto _ : state) {
        std::promise<std::string> answer;
        // The command name travels as JSON text, hence the inner quotes.
        router->receive({"\"get_app_state\"", "{}", shell::PageRequest::Unreadable::no,
                         [&answer](std::string envelope) { answer.set_value(std::move(envelope)); }});
        // Blocks until the callback has delivered the envelope, so one call is in flight at a time
        // and the wait for the worker is part of the figure.
        std::string envelope = answer.get_future().get();
        // Only the prefix is compared; parsing the envelope here would add work that the bare call
        // does not have.
        if (!envelope.starts_with("{\"ok\":true")) state.SkipWithError("the call failed");
        benchmark::DoNotOptimize(envelope);
    }
}

// Mean milliseconds of one call from the page, the answer parsed there; negative when it failed.
constexpr const char* kPageCalls =
    "const post = window.webkit.messageHandlers.quenmarrow;"
    "let total = 0;"
    "for (let i = 0; i < 10; i++) {"
    "  const start = performance.now();"
    "  const answer = await post.postMessage({cmd: 'get_app_state', args: {}});"
    "  total += performance.now() - start;"
    "  if (!answer.ok || answer.value.skills.length !== 5000) return -1;"
    "}"
    "return total / 10;";

// Mean of ten calls, matching the ten the page script makes. A failed call gives -1, which
// page_ratio rejects before dividing.
double bare_milliseconds(service::QuenmarrowService& service) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        if (!service.app_state()) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 10;
}

// The page's figure, when a display is there to show it.
void page_ratio(std::shared_ptr<service::QuenmarrowService> service) {
    // The toolkit has to be up before the DesktopApp below is made; without a display the function
    // ends here and the figures already printed stand.
    if (!platform::gtk::init_toolkit(nullptr, nullptr)) {
        std::puts("no display: the page's figure is left out");
        return;
    }
    auto state = std::make_shared<shell::SharedState>();
    auto runtime = std::make_shared<shell::AsyncRuntime>(2, 2);
    state->manage(service);
    auto sql = std::make_shared<platform::sql::SqlInstances>();
    platform::gtk::DesktopApp desktop{platform::gtk::DesktopOptions{}};
    desktop.show();
    shell::AppHandle app(shell::window::page_event_sink(desktop), state, runtime);
    auto router = std::make_shared<shell::CommandRouter>(
        std::make_shared<shell::CommandDispatcher>(app, shell::command_table()), sql,
        [](std::string_view) { return false; });
    // The window is connected and the router opened before the wait for loading, so the page finds
    // the command road ready when its script calls.
    shell::window::connect_window(desktop, router, app);
    router->open();
    if (!desktop.wait_for_load()) {
        std::puts("the page did not load");
        return;
    }
    // The script answers -1 when a call fails or the list is not 5,000 skills long. That length is
    // written into the script, so it has to change together with bench::kSkills.
    auto page = desktop.run_page_function(kPageCalls, {});
    const double bare = bare_milliseconds(*service);
    // Covers a script that did not run, an answer that is not a number, the -1 of either side and
    // a zero divisor.
    if (!page || !page->is_number() || page->get<double>() < 0 || bare <= 0) {
        std::puts("the page's calls failed");
        return;
    }
    std::printf("get_app_state from the page: %.3f ms / %.3f ms = %.2f\n", page->get<double>(), bare,
                page->get<double>() / bare);
    // Lets go of the router before stopping the runtime its commands run on, the same order as in
    // main.
    router.reset();
    runtime->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-bridge-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string base = base_template;
    const std::string root = base + "/library";
    // The library is filled on disk first, so that configure_library below opens it with its
    // skills in place.
    bench::fill_library(root);
    auto service = service::QuenmarrowService::create(
        base + "/config/settings.json",
        std::make_shared<service::FolderAccessManager>(
            false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    if (!service->configure_library(root)) {
        std::fputs("could not configure the library\n", stderr);
        return 1;
    }
    auto state = std::make_shared<shell::SharedState>();
    auto runtime = std::make_shared<shell::AsyncRuntime>(2, 2);
    state->manage(service);
    auto sql = std::make_shared<platform::sql::SqlInstances>();
    shell::AppHandle app(std::make_shared<NoEvents>(), state, runtime);
    auto router = std::make_unique<shell::CommandRouter>(
        std::make_shared<shell::CommandDispatcher>(app, shell::command_table()), sql,
        [](std::string_view) { return false; });
    router->open();

    // The benchmark holds a raw pointer, so the router may be reset only after run_benchmarks has
    // returned.
    benchmark::RegisterBenchmark("get_app_state/routed", routed, router.get())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("get_app_state/bare", bare, service)->Unit(benchmark::kMillisecond);
    bench::RatioReporter reporter;
    bench::run_benchmarks(argc, argv, reporter);

    std::printf("%d skills, %d placements\n", bench::kSkills, bench::kSkills * bench::kPlacementsPerSkill);
    reporter.print_ratio("get_app_state through the router", "get_app_state/routed", "get_app_state/bare");
    router.reset();
    runtime->shutdown();
    // Runs after the first router and runtime are finished, so their threads do not compete with
    // the page's timing.
    page_ratio(service);
    service.reset();
    // With an error code, a failed removal does not throw and the run still ends with 0.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
