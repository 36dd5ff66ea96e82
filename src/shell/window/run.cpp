// Start-up order: descriptor limit, the configuration built on an 8 MiB thread,
// the toolkit (a missing display fails cleanly), the one instance of the
// session (a later start raises the first window and ends), the services and
// the window, then setup once the loop is ready; only after setup are page
// calls dispatched. At quit the cloud sync loop is stopped and the library's
// changes held before the process ends.
#include "shell/window/run.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/embedded_assets.h"
#include "config/app_config.h"
#include "platform/dialogs/dialog_service.h"
#include "platform/dialogs/script_file_dialogs.h"
#include "platform/gtk/desktop_app.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/test_page_channel.h"
#include "platform/gtk/toolkit.h"
#include "platform/sql/sql_instances.h"
#include "shell/cloud_sync_exit.h"
#include "shell/command_table.h"
#include "shell/isolated_test_mode.h"
#include "shell/setup_failure.h"
#include "shell/window/window_shell.h"

namespace quenmarrow::shell::window {

namespace {

constexpr size_t kConfigStack = 8 * 1024 * 1024;

void raise_descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The application context: the built-in configuration and the asset table,
// checked once on a thread with an 8 MiB stack.
void build_context() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigStack);
    struct Context {
        bool ok = false;
    } context;
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            const auto& config = config::application_config();
            static_cast<Context*>(data)->ok =
                !config.window.label.empty() &&
                assets::find_asset("/" + std::string(config.window.page)) != nullptr;
            return nullptr;
        },
        &context);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        std::fprintf(stderr,
                     "failed to build the application context: unable to create thread with 8MiB stack: %s\n",
                     strerrordesc_np(rc));
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!context.ok) {
        std::fputs("the generated application context failed during its creation\n", stderr);
        std::exit(101);
    }
}

std::optional<std::filesystem::path> web_data_dir(const shell::StartupSteps& steps) {
    if (steps.validated_test_root) {
        auto root = steps.validated_test_root();
        if (root && *root) return **root / "webview";
    }
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return std::nullopt;
    return std::filesystem::path(base) / std::string(config::application_config().identifier) / "webview";
}

}  // namespace

void run(int argc, char** argv, const shell::StartupSteps& steps) {
    raise_descriptor_limit();
    build_context();
    const auto identifier = config::application_config().identifier;
    platform::gtk::name_program(identifier);
    if (!platform::gtk::init_toolkit(&argc, &argv)) {
        std::fputs("error while running Quenmarrow: failed to initialize the window system (no display)\n",
                   stderr);
        std::exit(1);
    }
    // A test root is a library of its own: the isolated mode never joins the user's instance.
    platform::gtk::SingleInstance instance(identifier, !shell::isolated_test_mode());
    if (instance.is_secondary()) {
        if (instance.activate_primary()) {
            std::fputs("Quenmarrow is already running; its window was brought to the front.\n", stderr);
            std::exit(0);
        }
        std::fputs("error while running Quenmarrow: the running instance could not be reached\n", stderr);
        std::exit(1);
    }

    using platform::gtk::DesktopApp;
    auto state = std::make_shared<shell::SharedState>();
    auto runtime = std::make_shared<shell::AsyncRuntime>(4, 8);
    auto desktop = std::make_unique<DesktopApp>(platform::gtk::DesktopOptions{web_data_dir(steps)});
    shell::AppHandle app(page_event_sink(*desktop), state, runtime);

    // The services register their own shared state.
    // A test build may be given a script of answers in place of the user.
    std::shared_ptr<platform::dialogs::DialogService> dialogs = platform::dialogs::script_file_dialogs_from_environment();
    if (!dialogs) dialogs = std::make_shared<platform::gtk::GtkDialogService>(desktop->window());
    state->manage<platform::dialogs::DialogService>(std::move(dialogs));
    auto sql = std::make_shared<platform::sql::SqlInstances>();
    state->manage(sql);
    auto dispatcher = std::make_shared<shell::CommandDispatcher>(app, shell::command_table());
    auto router = std::make_shared<shell::CommandRouter>(dispatcher, sql, [](std::string_view key) {
        return config::is_plugin_command_permitted(key, config::application_config().window.label);
    });
    connect_window(*desktop, router, app);
    g_signal_connect(desktop->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    instance.on_activated([window = desktop->window()] { gtk_window_present(window); });

    platform::gtk::start_test_page_channel(*desktop);
    WindowShell host(*desktop);
    struct Ready {
        DesktopApp* desktop;
        WindowShell* host;
        shell::AppHandle app;
        const shell::StartupSteps* steps;
        std::shared_ptr<shell::CommandRouter> router;
    } ready{desktop.get(), &host, app, &steps, router};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* loop = static_cast<Ready*>(data);
            loop->desktop->show();
            auto setup = shell::setup_application(*loop->host, loop->app, *loop->steps);
            if (!setup) {
                const bool test_mode = [&] {
                    if (!loop->steps->validated_test_root) return false;
                    auto root = loop->steps->validated_test_root();
                    return !root || root->has_value();
                }();
                shell::report_setup_failure(setup.error(),
                                            loop->app.state().get<platform::dialogs::DialogService>().get(),
                                            test_mode);
                std::exit(1);
            }
            loop->router->open();
            return G_SOURCE_REMOVE;
        },
        &ready);
    gtk_main();
    shell::cloud_sync_exit(app);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace quenmarrow::shell::window
