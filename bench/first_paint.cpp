// Launch to first paint: a fresh process builds the application's window the
// way start-up does and shows the real page; the time from spawning it to the
// page's first contentful paint (the page's own paint mark, read back through
// the view) is compared with a bare WebKitGTK window of the same size loading
// one static page from a custom scheme, also spawned cold in the same run, the
// two in turns.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/gtk/desktop_app.h"
#include "platform/gtk/toolkit.h"
#include "platform/sql/sql_instances.h"
#include "shell/command_table.h"
#include "shell/window/window_shell.h"
#include "support/bench_support.h"

namespace {

using namespace quenmarrow;

// Answers the epoch milliseconds of the first contentful paint, or -1.
constexpr const char* kFirstPaint =
    "const entry = await new Promise((resolve) => {"
    "  const found = performance.getEntriesByName('first-contentful-paint')[0];"
    "  if (found) return resolve(found);"
    "  new PerformanceObserver((list) => {"
    "    const e = list.getEntriesByName('first-contentful-paint')[0]; if (e) resolve(e);"
    "  }).observe({type: 'paint', buffered: true});"
    "  setTimeout(() => resolve(null), 20000);"
    "});"
    "return entry ? performance.timeOrigin + entry.startTime : -1;";

constexpr const char* kBarePage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body><main><h1>Library</h1><p>One static page.</p></main></body></html>";

// Prints the first paint of `view`'s current load and quits.
void report_first_paint(WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view, kFirstPaint, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, nullptr);
            std::printf("%.3f\n", value && jsc_value_is_number(value) ? jsc_value_to_double(value) : -1.0);
            std::fflush(stdout);
            if (value) g_object_unref(value);
            gtk_main_quit();
        },
        nullptr);
}

int child_ours() {
    if (!platform::gtk::init_toolkit(nullptr, nullptr)) return 1;
    auto state = std::make_shared<shell::SharedState>();
    auto runtime = std::make_shared<shell::AsyncRuntime>(4, 8);
    platform::gtk::DesktopApp desktop(platform::gtk::DesktopOptions{});
    shell::AppHandle app(shell::window::page_event_sink(desktop), state, runtime);
    auto sql = std::make_shared<platform::sql::SqlInstances>();
    auto router = std::make_shared<shell::CommandRouter>(
        std::make_shared<shell::CommandDispatcher>(app, shell::command_table()), sql,
        [](std::string_view key) { return config::is_plugin_command_permitted(key, "main"); });
    shell::window::connect_window(desktop, router, app);
    shell::window::WindowShell host(desktop);
    g_signal_connect(desktop.view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) report_first_paint(view);
                     }),
                     nullptr);
    // In start-up's order: the window is shown, then setup installs the menu, then calls are dispatched.
    desktop.show();
    if (!shell::install_application_menu(host, app)) return 1;
    router->open();
    gtk_main();
    return 0;
}

int child_bare() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(
        context, "bare",
        [](WebKitURISchemeRequest* request, gpointer) {
            GInputStream* stream =
                g_memory_input_stream_new_from_data(kBarePage, std::strlen(kBarePage), nullptr);
            webkit_uri_scheme_request_finish(request, stream, std::strlen(kBarePage), "text/html");
            g_object_unref(stream);
        },
        nullptr, nullptr);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const auto& config = config::application_config();
    gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) report_first_paint(v);
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "bare://localhost/");
    gtk_main();
    return 0;
}

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Spawns this binary in `mode`; answers launch-to-paint in seconds, or -1.
double launch(const std::string& self, const char* mode) {
    std::string command = "'" + self + "' " + mode;
    const double started = epoch_ms();
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return -1;
    double painted = -1;
    if (std::fscanf(child, "%lf", &painted) != 1) painted = -1;
    ::pclose(child);
    return painted > 0 ? (painted - started) / 1000.0 : -1;
}

// The two windows are started in turns, so that a change in the machine's load
// while the benchmark runs weighs on both alike; each benchmark then reports its
// own series.
constexpr int kRounds = 7;

struct Series {
    std::vector<double> ours, bare;
};

Series measure_in_turns(const std::string& self) {
    Series series;
    for (int round = 0; round < kRounds; ++round) {
        series.ours.push_back(launch(self, "--child-ours"));
        series.bare.push_back(launch(self, "--child-bare"));
    }
    return series;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? -1 : values[values.size() / 2];
}

void first_paint(benchmark::State& state, const std::vector<double>* seconds) {
    size_t next = 0;
    for (auto _ : state) {
        const double value = next < seconds->size() ? (*seconds)[next++] : -1;
        if (value < 0) {
            state.SkipWithError("the window reported no first paint");
            break;
        }
        state.SetIterationTime(value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child-ours") == 0) return child_ours();
    if (argc > 1 && std::strcmp(argv[1], "--child-bare") == 0) return child_bare();
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) {
        std::fputs("first_paint needs a display (start Xvfb and set DISPLAY)\n", stderr);
        return 1;
    }
    const Series series = measure_in_turns(argv[0]);
    benchmark::RegisterBenchmark("first_paint/ours", first_paint, &series.ours)
        ->UseManualTime()
        ->Iterations(kRounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first_paint/bare_webkit", first_paint, &series.bare)
        ->UseManualTime()
        ->Iterations(kRounds)
        ->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("launch to first paint", "first_paint/ours", "first_paint/bare_webkit");
    const double ours = median(series.ours), bare = median(series.bare);
    if (ours > 0 && bare > 0)
        std::printf("launch to first paint, medians: %.3f s / %.3f s = %.2f\n", ours, bare, ours / bare);
    return 0;
}
