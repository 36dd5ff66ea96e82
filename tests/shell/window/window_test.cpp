// The real window under a display: the page from the embedded assets, the
// command bridge and its rejections, the content security policy, events as
// data, the menu, the drop seam and the SQL service seen from the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

#include "cloud/cloud_auth.h"
#include "config/app_config.h"
#include "platform/gtk/desktop_app.h"
#include "platform/gtk/drop_target.h"
#include "platform/gtk/link_hints.h"
#include "platform/gtk/theme_background.h"
#include "platform/gtk/toolkit.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "shell/command_table.h"
#include "shell/drop_handler.h"
#include "shell/setup.h"
#include "shell/thread_probe.h"
#include "shell/updater/update_commands.h"
#include "shell/window/window_shell.h"
#include "support/temp_dir.h"
#include "test_drag.h"
#include "test_pointer.h"

namespace quenmarrow::shell::window {
namespace {

using platform::gtk::DesktopApp;
using platform::gtk::DesktopOptions;
using platform::gtk::init_toolkit;

using nlohmann::json;

// `cmd` and `args` are the string parameters that invoke() hands over. The arguments travel as
// JSON text and are parsed in the page, so no value is ever spliced into the script.
constexpr const char* kCall =
    "return await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: cmd, args: JSON.parse(args)});";
// Run before a trigger, this empties the record and puts its own function in place of the page's
// event hook, so a test sees only what came after it. The replaced alert sets a flag instead of
// opening a dialog.
constexpr const char* kRecordEvents =
    "window.__seen = []; window.__alerted = false; window.alert = () => { window.__alerted = true; };"
    "window.__QUENMARROW_EVENT__ = (name, payload) => window.__seen.push([name, payload]);";

// Prepares every folder as the same small plan.
class OnePlan final : public shell::LocalImportPreparer {
public:
    // The path is ignored and preparing cannot fail, so whether a drop ends as prepared or failed
    // is decided before this call.
    Result<models::ChangePlan> prepare_local_import(const std::filesystem::path&) override {
        models::ChangePlan plan;
        plan.id = "plan-1";
        plan.kind = "import";
        plan.created_at = "2026-01-01T00:00:00+00:00";
        return plan;
    }
};

// The longest time the main loop went without running a 1 ms timer, while alive.
class LoopGapProbe {
public:
    // Measuring starts here, so a loop blocked right after construction counts as soon as the
    // timer first fires.
    LoopGapProbe() : last_(std::chrono::steady_clock::now()) {
        // The timer fires only when the main loop turns, so a callback that blocks for 80 ms shows
        // up as a gap of at least 80 ms. The time since the last firing is not counted until the
        // next one. The lambda captures nothing, as a C callback requires, and gets the probe
        // through `data`.
        source_ = g_timeout_add(1, [](gpointer data) -> gboolean {
            auto* self = static_cast<LoopGapProbe*>(data);
            auto now = std::chrono::steady_clock::now();
            self->longest_ = std::max(self->longest_, now - self->last_);
            self->last_ = now;
            return G_SOURCE_CONTINUE;
        }, this);
    }
    // The callback holds a raw pointer to this probe, so the source has to go before the object
    // does.
    ~LoopGapProbe() { g_source_remove(source_); }
    double longest_ms() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

private:
    guint source_ = 0;
    std::chrono::steady_clock::time_point last_;
    std::chrono::steady_clock::duration longest_{};
};

// Runs the main loop for the given time without blocking in it, sleeping 1 ms only when nothing
// was ready. The deadline is checked between iterations, so one long callback can make the call
// last longer than asked.
void spin(std::chrono::milliseconds time) {
    auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

// Where the resolver of the web view's processes writes the names they look up.
const std::string& resolver_log() {
    // The process id keeps the logs of test processes running side by side apart. The string is
    // built once, so the reference stays valid for the whole run.
    static const std::string path =
        std::string(g_get_tmp_dir()) + "/qm-resolver-" + std::to_string(::getpid()) + ".log";
    return path;
}

// Reads the whole log again on each call, one name per line, and so also sees what other processes
// have added since. A log that does not exist yet gives an empty list.
std::vector<std::string> looked_up() {
    std::vector<std::string> names;
    std::ifstream in(resolver_log());
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

// One window, page and service serve all the tests here, because they live in the static Suite.
// What a test changes stays for the next one, which is why several tests restore the page, a
// setting or an environment variable before they end.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The web view's processes start with the suite's window and take its resolver.
        ::unlink(resolver_log().c_str());
        ::setenv("QM_RESOLVER_LOG", resolver_log().c_str(), 1);
        ::setenv("LD_PRELOAD", QM_RESOLVER_PROBE, 1);
        // Without a display the suite pointer stays null, and SetUp then skips the tests one by
        // one instead of letting them dereference it.
        if (!init_toolkit(nullptr, nullptr)) return;
        s = new Suite();
    }
    static void TearDownTestSuite() {
        // The window goes first, while the resolver settings and the log file are still in place.
        // Deleting a null pointer is fine, so this also serves the run without a display.
        delete s;
        s = nullptr;
        ::unsetenv("LD_PRELOAD");
        ::unlink(resolver_log().c_str());
    }
    void SetUp() override {
        if (!s) GTEST_SKIP() << "no display";
    }

    struct Suite {
        // Builds the application around the window: shared state and services first, then the
        // command table, then the router that joins dispatcher, SQL service and permission check.
        // Only after the window is connected and the menu installed is the page opened, and its
        // load is awaited so the first test finds it ready.
        Suite() {
            desktop.show();
            state->manage(sql);
            shell::AppHandle app(page_event_sink(desktop), state, runtime);
            // Small stand-alone commands, one for each path a call can take: a body that fails, a
            // plain answer, an answer from a task, a required argument handed back, and a text of
            // which only the length returns. The last lets a test send megabytes without receiving
            // them again.
            std::vector<shell::Command> table = {
                {"remove_agent_folder", shell::CommandRuns::sync, [](shell::CommandContext&) -> shell::CommandOutcome {
                     return std::unexpected(shell::Rejection(CoreError("Unsupported agent")));
                 }},
                {"get_app_state", shell::CommandRuns::sync,
                 [](shell::CommandContext&) -> shell::CommandOutcome { return json{{"library", nullptr}}; }},
                {"scan_inventory", shell::CommandRuns::task,
                 [](shell::CommandContext&) -> shell::CommandOutcome { return json("from a task"); }},
                {"remove_project", shell::CommandRuns::sync, [](shell::CommandContext& c) -> shell::CommandOutcome {
                     return json(QM_TRY(c.args.string("projectId")));
                 }},
                {"scan_project", shell::CommandRuns::sync, [](shell::CommandContext& c) -> shell::CommandOutcome {
                     return json(QM_TRY(c.args.string("text")).size());
                 }},
            };
            // Two commands of the real table, over a service without a settings file.
            for (auto& command : shell::command_table())
                if (command.name == "get_folder_configuration" || command.name == "choose_library" ||
                    command.name == "confirm_change_plan")
                    table.push_back(std::move(command));
            // The folder `config` does not exist at this point; the last test creates it before it
            // configures a library.
            state->manage(service::QuenmarrowService::create(
                dir / "config/settings.json", std::make_shared<platform::bookmarks::FolderAccessManager>(
                                                  false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>())));
            state->manage(std::make_shared<cloud::CloudAuth>(cloud::CloudAuthParts{}));
            for (auto& command : shell::update_commands()) table.push_back(std::move(command));
            state->manage<shell::LocalImportPreparer>(std::make_shared<OnePlan>());
            // The dispatcher is given the table built above, so a name outside it is answered as
            // not found. Permission for plugin commands is asked of the configuration for the
            // window label "main", the label that the page reports too.
            router = std::make_shared<shell::CommandRouter>(
                std::make_shared<shell::CommandDispatcher>(app, table), sql,
                [](std::string_view key) { return config::is_plugin_command_permitted(key, "main"); });
            connect_window(desktop, router, app);
            EXPECT_TRUE(shell::install_application_menu(host, app));
            router->open();
            EXPECT_TRUE(desktop.wait_for_load());
        }
        // Members are destroyed in reverse order, so the temporary folder, declared first,
        // outlives the SQL pools and the state whose files lie in it. For the same reason
        // `desktop` stands before `host`, which is constructed over it.
        testing::TempDir dir;
        DesktopApp desktop{DesktopOptions{}};
        WindowShell host{desktop};
        std::shared_ptr<shell::SharedState> state = std::make_shared<shell::SharedState>();
        std::shared_ptr<shell::AsyncRuntime> runtime = std::make_shared<shell::AsyncRuntime>(2, 2);
        std::shared_ptr<platform::sql::SqlInstances> sql = std::make_shared<platform::sql::SqlInstances>();
        std::shared_ptr<shell::CommandRouter> router;
    };
    static inline Suite* s = nullptr;

    // Runs `body` as a function in the page, with `args` as its named string parameters, and waits
    // for the answer. A failure is recorded and gives a JSON null, so the test goes on and its own
    // comparisons fail too, with their messages.
    static json page(const std::string& body, const std::map<std::string, std::string>& args = {}) {
        auto result = s->desktop.run_page_function(body, args);
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        return result ? *result : json();
    }
    // Answers the page's envelope as it is, {"ok": true, "value": ...} or {"ok": false, "error":
    // ...}; a refused command is therefore a result to compare and not a failure of this helper.
    static json invoke(const std::string& cmd, const json& args) {
        return page(kCall, {{"cmd", cmd}, {"args", args.dump()}});
    }
    // Waits the full time even when an event has already arrived, so that a second, unwanted one
    // has the chance to show up in the list as well.
    static json seen_after(std::chrono::milliseconds wait) {
        spin(wait);
        return page("return window.__seen;");
    }
};

TEST_F(WindowTest, ShowsThePageFromTheEmbeddedAssetsAtTheRoot) {
    auto info = page(
        "return {path: location.pathname, scheme: location.protocol, title: document.title,"
        " nodes: document.body.querySelectorAll('*').length, text: document.body.textContent.trim().length,"
        " label: window.__QUENMARROW__.windowLabel, bridge: typeof window.webkit.messageHandlers.quenmarrow};");
    EXPECT_EQ(info["path"], "/");
    EXPECT_EQ(info["scheme"], "quenmarrow:");
    EXPECT_EQ(info["title"], "Quenmarrow");
    EXPECT_GT(info["nodes"].get<int>(), 0);
    EXPECT_GT(info["text"].get<int>(), 0);
    EXPECT_EQ(info["label"], "main");
    EXPECT_EQ(info["bridge"], "object");
    // Tries to overwrite the object the application gave the page. Strict code would throw and
    // other code would ignore the assignment, hence the try; in both cases the label must still
    // read "main".
    EXPECT_EQ(page("try { window.__QUENMARROW__ = 1; } catch (e) {} return window.__QUENMARROW__.windowLabel;"), "main");
    // The main module ran: it rendered into the container, which the document leaves empty.
    auto root = page(
        "for (let i = 0; i < 200 && !document.getElementById('root')?.childElementCount; ++i)"
        "  await new Promise((r) => setTimeout(r, 25));"
        "const root = document.getElementById('root');"
        "return {children: root.childElementCount, text: root.textContent.trim().length,"
        " modules: document.querySelectorAll('script[type=module][src^=\"/assets/\"]').length};");
    // The script has polled for up to 200 times 25 ms, five seconds, before it answers, because
    // loading finishes before the module has necessarily rendered.
    EXPECT_GT(root["children"].get<int>(), 0) << root;
    EXPECT_GT(root["text"].get<int>(), 0) << root;
    EXPECT_GE(root["modules"].get<int>(), 1) << root;
}

TEST_F(WindowTest, StyleSheetAndFontsLoadFromTheScheme) {
    // Under load WebKit can answer a face that the page is still fetching as "unloaded"; ask again
    // for a while before judging.
    auto fonts = page(
        "const ask = () => Promise.all(['16px \"Inter Variable\"', '16px \"JetBrains Mono Variable\"'].map("
        "  (f) => document.fonts.load(f, 'Q').then((l) => l.map((x) => x.status), (e) => ['error'])));"
        "let faces = await ask();"
        "for (let i = 0; i < 40 && faces.flat().some((s) => s !== 'loaded' && s !== 'error'); ++i) {"
        "  await new Promise((r) => setTimeout(r, 50)); faces = await ask(); }"
        "return {faces, family: getComputedStyle(document.body).fontFamily};");
    // Both families must give exactly one face in state "loaded". A family without a matching face
    // would give an empty list and a rejected load the word "error", so neither slips through.
    EXPECT_EQ(fonts["faces"], json::parse(R"([["loaded"],["loaded"]])")) << fonts;
    EXPECT_TRUE(fonts["family"].get<std::string>().starts_with("\"Inter Variable\"")) << fonts;
}

// Filling one canvas pixel turns a CSS colour in whatever notation into three bytes, so the
// comparison does not depend on how the style sheet writes it. The script puts the root's class
// back, because later tests share this page.
TEST_F(WindowTest, TheViewsColourBeforeThePagePaintsIsThePageThemesBackground) {
    // Each theme's --background as the page's style sheet gives it, painted by WebKit itself.
    auto painted = page(
        "const probe = (value) => { const c = document.createElement('canvas'); c.width = c.height = 1;"
        "  const x = c.getContext('2d'); x.fillStyle = value; x.fillRect(0, 0, 1, 1);"
        "  return Array.from(x.getImageData(0, 0, 1, 1).data.slice(0, 3)); };"
        "const root = document.documentElement; const before = root.className;"
        "const token = (dark) => { root.classList.toggle('dark', dark);"
        "  return getComputedStyle(root).getPropertyValue('--background').trim(); };"
        "const out = {light: probe(token(false)), dark: probe(token(true))}; root.className = before; return out;");
    // GdkRGBA channels run from 0 to 1 while the canvas gives 0 to 255. Rounding matters: 0.2 is
    // 51 exactly in theory, but a product of 50.999 cut off would give 50.
    auto bytes = [](const GdkRGBA& colour) {
        return json::array({std::lround(colour.red * 255), std::lround(colour.green * 255),
                            std::lround(colour.blue * 255)});
    };
    EXPECT_EQ(painted["light"], bytes(platform::gtk::theme_background(false))) << painted;
    EXPECT_EQ(painted["dark"], bytes(platform::gtk::theme_background(true))) << painted;
    // The view's own colour is set natively and has to follow the system's preference,
    // independently of the class on the page's root element.
    GdkRGBA view{};
    webkit_web_view_get_background_color(s->desktop.view(), &view);
    const GdkRGBA expected = platform::gtk::theme_background(platform::gtk::system_prefers_dark());
    EXPECT_TRUE(gdk_rgba_equal(&view, &expected));
}

// Compares whole bodies to show that two addresses give the same document. If the fetch of the
// unknown path were rejected, `other` would hold the word 'refused' and fail the comparison with
// true.
TEST_F(WindowTest, TheRootIsServedAsThePageWithThePolicyHeader) {
    auto served = page(
        "const root = await fetch('/'); const named = await fetch('/index.html');"
        "return {policy: root.headers.get('content-security-policy'), type: root.headers.get('content-type'),"
        " same: (await root.text()) === (await named.text()), other: await fetch('/missing.js').then("
        "  async (r) => (await r.text()) === (await (await fetch('/index.html')).text()), () => 'refused')};");
    EXPECT_EQ(served["policy"], config::page_content_security_policy("/index.html")) << served;
    // No <base>, form target or plug-in can point the page elsewhere.
    for (const char* directive : {"base-uri 'none';", "form-action 'none';", "object-src 'none';"})
        EXPECT_NE(served["policy"].get<std::string>().find(directive), std::string::npos) << directive;
    EXPECT_EQ(served["type"], "text/html; charset=utf-8");
    EXPECT_EQ(served["same"], true);
    // A path that names no asset is one of the page's routes: it gets the page.
    EXPECT_EQ(served["other"], true) << served;
}

TEST_F(WindowTest, CallsResolveWithEnvelopesAndRejectWithThePlainTexts) {
    EXPECT_EQ(invoke("get_app_state", json::object()), json::parse(R"({"ok":true,"value":{"library":null}})"));
    EXPECT_EQ(invoke("scan_inventory", json::object()), json::parse(R"({"ok":true,"value":"from a task"})"));
    // An omitted argument object is an empty one.
    EXPECT_EQ(page("return await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'get_app_state'});"),
              json::parse(R"({"ok":true,"value":{"library":null}})"));
    // Covers an unknown name, a missing argument and plugin commands that the window may not use.
    // Their errors reach the page as plain strings, in contrast to the error object of a command
    // body that fails, checked further down.
    const std::pair<std::pair<std::string, json>, std::string> rejected[] = {
        {{"get_app_stat", json::object()}, "Command get_app_stat not found"},
        {{"remove_project", json::object()},
         "invalid args `projectId` for command `remove_project`: command remove_project missing required key projectId"},
        {{"plugin:sql|load", {{"db", "sqlite:catalog-x.sqlite"}}}, "Command plugin:sql|load not allowed for window main"},
        {{"plugin:window|set_title", {{"value", "x"}}}, "Command plugin:window|set_title not allowed for window main"},
    };
    for (const auto& [call, text] : rejected)
        EXPECT_EQ(invoke(call.first, call.second), (json{{"ok", false}, {"error", text}})) << call.first;
    // A failed body reaches the page as its error object, not as a text.
    auto failed = invoke("remove_agent_folder", json::object());
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], shell::domain_error_value(CoreError("Unsupported agent"))) << failed;
    EXPECT_TRUE(failed["error"].is_object()) << failed;
}

TEST_F(WindowTest, RealCommandsKeepTheirRecordsKeyOrderOnThePage) {
    // The key order is taken inside the page, as arrays and as text. nlohmann::json sorts the keys
    // of an object, so an answer returned as an object would have lost its order by the time it is
    // compared here.
    const auto keys = page(
        "const answer = await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'get_folder_configuration', "
        "args: {}});"
        "return [Object.keys(answer.value), answer.value.agents.map((agent) => Object.keys(agent).join(',')), "
        "JSON.stringify(answer.value)];");
    EXPECT_EQ(keys[0], json::parse(R"(["libraryRoot","confirmed","onboardingCompleted","agents","autoUpdate",)"
                                   R"("autoUpdateIntervalMinutes"])"));
    EXPECT_EQ(keys[1], json::array({"id,label,path", "id,label,path", "id,label,path", "id,label,path", "id,label,path"}));
    // The whole record as one string also pins the values and the order of the agents, beyond the
    // key names checked above.
    EXPECT_EQ(keys[2],
              R"({"libraryRoot":null,"confirmed":false,"onboardingCompleted":false,"agents":[)"
              R"({"id":"claude","label":"Claude Code","path":null},{"id":"codex","label":"Codex","path":null},)"
              R"({"id":"cursor","label":"Cursor","path":null},{"id":"muse","label":"Muse Code","path":null},)"
              R"({"id":"agents","label":"Shared agents","path":null}],"autoUpdate":true,"autoUpdateIntervalMinutes":15})");

    ::setenv("QUENMARROW_TEST_MODE", "1", 1);
    // The variable is set for this one call and removed straight after, since the environment
    // belongs to the process and later tests would meet it. The error is turned into text in the
    // page so that its key order is compared too.
    const auto refused = page(
        "const answer = await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'choose_library', args: {}});"
        "return [answer.ok, JSON.stringify(answer.error)];");
    ::unsetenv("QUENMARROW_TEST_MODE");
    EXPECT_EQ(refused, json::parse(R"([false, "{\"code\":\"VALIDATION\",\"message\":\"Native folder pickers are )"
                                   R"(disabled in isolated test mode. Use fixture drag-and-drop.\",\"field\":\"source\",)"
                                   R"(\"recoverable\":true}"])"));
}

// A listener on 127.0.0.1 that counts the connections made to it.
class LoopbackListener {
public:
    // Binds with port 0, so the system picks a free one, and reads the choice back. Listening
    // starts before the thread does, so a connection made right after construction is queued and
    // counted, not refused.
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        EXPECT_EQ(::listen(fd_, 8), 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd entry{fd_, POLLIN, 0};
                // The wait ends after 20 ms at the latest, which bounds how long the destructor
                // waits for the loop to notice `stop_`.
                if (::poll(&entry, 1, 20) <= 0) continue;
                int client = ::accept(fd_, nullptr, nullptr);
                if (client >= 0) {
                    // Accepting is all that counts here: the connection is closed at once and no
                    // byte of it is read or answered.
                    ++connections_;
                    ::close(client);
                }
            }
        });
    }
    ~LoopbackListener() {
        // The order matters: flag, join, close. Closing the descriptor while the thread still
        // polls it could make it watch an unrelated descriptor that got the same number.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Written by the test's thread and read by the listener's; the counter below goes the other
    // way, so both are atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(WindowTest, ReleaseStatusOfThisBuildArrivesInItsKeyOrder) {
    // The answer is made a string in the page, because parsing it into a JSON object here would
    // sort its keys and hide a wrong order.
    auto text = page("return JSON.stringify(await window.webkit.messageHandlers.quenmarrow.postMessage("
                     "{cmd: 'get_release_status', args: {}}));");
    EXPECT_EQ(text, R"({"ok":true,"value":{"configured":false,"currentVersion":"0.2.0"}})");
}

TEST_F(WindowTest, AFetchToALoopbackListenerNeverReachesIt) {
    LoopbackListener listener;
    // The word 'blocked' alone proves little, as the listener drops its connections without an
    // answer and the fetch would fail then as well. The connection count is what tells the two
    // apart.
    auto outcome = page("try { await fetch(url); return 'reached'; } catch (e) { return 'blocked'; }",
                        {{"url", "http://127.0.0.1:" + std::to_string(listener.port()) + "/x"}});
    // Leaves the listener's thread about five of its 20 ms rounds to accept a connection that is
    // already waiting.
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(outcome, "blocked");
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(WindowTest, MenuActivationAndAcceleratorEachDeliverOneOpenSettings) {
    page(kRecordEvents);
    ASSERT_TRUE(s->desktop.activate_menu_item("quenmarrow.settings"));
    EXPECT_EQ(seen_after(std::chrono::milliseconds(300)), json::parse(R"([["app://open-settings",null]])"));
    // Starting a new record between the two triggers means the second comparison, too, expects
    // exactly one event and not the sum of both.
    page(kRecordEvents);
    gtk_accel_groups_activate(G_OBJECT(s->desktop.window()), GDK_KEY_comma, GDK_CONTROL_MASK);
    EXPECT_EQ(seen_after(std::chrono::milliseconds(300)), json::parse(R"([["app://open-settings",null]])"));
}

TEST_F(WindowTest, EventPayloadsArriveAsDataFromAnyThread) {
    page(kRecordEvents);
    // A quote and a bracket to close a string literal and its call, the end of a script element,
    // and U+2028, which JavaScript counts as a line end. Pasted into a script as source, the text
    // would run alert and set the flag checked below.
    const std::string hostile = "\"); alert(1);//</script>\u2028";
    auto sink = page_event_sink(s->desktop);
    // The join blocks the main thread, so the main loop does not turn until emit has returned. An
    // emit that waited for the main loop would therefore hang here; the event can arrive only
    // during the spin that follows.
    std::thread([&] { ASSERT_TRUE(sink->emit("review://changed", json{{"text", hostile}}.dump())); }).join();
    auto seen = seen_after(std::chrono::milliseconds(300));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][0], "review://changed");
    EXPECT_EQ(seen[0][1]["text"], hostile);
    EXPECT_EQ(page("return window.__alerted;"), false);
}

TEST_F(WindowTest, DroppingTwoFoldersPushesOneImportFailed) {
    page(kRecordEvents);
    // Two folders in one drop are refused together, so the page must see a single failure, neither
    // one per folder nor an import of the first.
    s->desktop.deliver_drop({s->dir / "a", s->dir / "b"});
    EXPECT_EQ(seen_after(std::chrono::milliseconds(300)),
              json::parse(R"([["import://failed",{"error":{"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true},"source":"drop"}]])"));
}

TEST_F(WindowTest, SqlServiceFromThePageAndRollbackOnReload) {
    const std::string db = "sqlite:catalog-0123456789abcdef0123456789abcdef.sqlite";
    // A database can be used from the page only after its key has been registered here with a
    // file; the unregistered name further down is refused.
    ASSERT_TRUE(s->sql->register_pool(db, {s->dir / "catalog.sqlite", {}}));
    auto sql = [&](const char* cmd, const char* query, json values) {
        return invoke(cmd, {{"db", db}, {"query", query}, {"values", std::move(values)}});
    };
    EXPECT_EQ(sql("plugin:sql|execute", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", json::array())["ok"], true);
    EXPECT_EQ(sql("plugin:sql|execute", "INSERT INTO t (v) VALUES ($1)", {"a"}),
              json::parse(R"({"ok":true,"value":[1,1]})"));
    EXPECT_EQ(sql("plugin:sql|select", "SELECT id, v FROM t", json::array()),
              json::parse(R"({"ok":true,"value":[{"id":1,"v":"a"}]})"));
    EXPECT_EQ(invoke("plugin:sql|select", {{"db", "sqlite:catalog-nope.sqlite"}, {"query", "SELECT 1"}})["ok"], false);

    // Opens a transaction from the page and leaves it unfinished, so that the reload has something
    // to undo.
    EXPECT_EQ(sql("plugin:sql|execute", "BEGIN IMMEDIATE", json::array())["ok"], true);
    EXPECT_EQ(sql("plugin:sql|execute", "INSERT INTO t (v) VALUES ('half')", json::array())["ok"], true);
    s->desktop.reload();
    ASSERT_TRUE(s->desktop.wait_for_load());
    spin(std::chrono::milliseconds(100));
    // Only the first row may be left: a count of 2 would mean that the half-done insert was kept.
    EXPECT_EQ(sql("plugin:sql|select", "SELECT count(*) AS n FROM t", json::array())["value"][0]["n"], 1);
    // SQLite refuses a BEGIN inside an open transaction, so this success shows that the page's
    // abandoned one has really ended.
    EXPECT_EQ(sql("plugin:sql|execute", "BEGIN IMMEDIATE", json::array())["ok"], true);
    EXPECT_EQ(sql("plugin:sql|execute", "COMMIT", json::array())["ok"], true);

    // Closes by key prefix, so this test's pool is gone before the next one runs; a query under
    // the same key must then fail.
    s->sql->close_pools("sqlite:catalog-", std::nullopt);
    EXPECT_EQ(sql("plugin:sql|select", "SELECT 1", json::array())["ok"], false);
}

// Each way a page could reach the network on its own, aimed at a loopback
// listener ("{http}" / "{https}": the listener's address, "{host}": the same
// port by a host name our resolver answers with 127.0.0.1).
constexpr std::pair<const char*, const char*> kWaysOut[] = {
    {"fetch", "fetch('{http}/f').catch(() => {});"},
    {"XHR", "const x = new XMLHttpRequest(); x.open('GET', '{http}/x'); x.send();"},
    {"WebSocket", "try { new WebSocket('ws://127.0.0.1:{port}/w'); } catch (e) {}"},
    {"EventSource", "try { new EventSource('{http}/e'); } catch (e) {}"},
    {"beacon", "try { navigator.sendBeacon('{http}/b', 'x'); } catch (e) {}"},
    {"img", "const i = new Image(); i.src = '{http}/i.png'; document.body.append(i);"},
    {"CSS url", "const d = document.createElement('div'); d.style.background = 'url({http}/c.png)'; document.body.append(d);"},
    {"@import", "const st = document.createElement('style'); st.textContent = '@import url(\"{http}/s.css\");'; document.head.append(st);"},
    {"@font-face", "const st = document.createElement('style'); st.textContent = '@font-face { font-family: X; src: url({http}/f.woff2); } body { font-family: X; }'; document.head.append(st); document.fonts.load('16px X').catch(() => {});"},
    {"prefetch", "const l = document.createElement('link'); l.rel = 'prefetch'; l.href = '{http}/p'; document.head.append(l);"},
    {"preload", "const l = document.createElement('link'); l.rel = 'preload'; l.as = 'fetch'; l.href = '{http}/pl'; document.head.append(l);"},
    {"dns-prefetch", "const l = document.createElement('link'); l.rel = 'dns-prefetch'; l.href = '{host}'; document.head.append(l);"},
    {"preconnect http", "const l = document.createElement('link'); l.rel = 'preconnect'; l.href = '{http}'; document.head.append(l);"},
    {"preconnect https", "const l = document.createElement('link'); l.rel = 'preconnect'; l.href = '{https}'; document.head.append(l);"},
    {"preconnect host name", "const l = document.createElement('link'); l.rel = 'preconnect'; l.href = '{host}'; document.head.append(l);"},
    {"media", "const a = document.createElement('audio'); a.src = '{http}/a.mp3'; a.play().catch(() => {}); document.body.append(a);"},
    {"video", "const v = document.createElement('video'); v.src = '{http}/v.mp4'; document.body.append(v);"},
    {"iframe", "const f = document.createElement('iframe'); f.src = '{http}/frame'; document.body.append(f);"},
    {"object", "const o = document.createElement('object'); o.data = '{http}/o'; document.body.append(o);"},
    {"module import", "import('{http}/m.js').catch(() => {});"},
    {"worker", "try { new Worker('{http}/w.js'); } catch (e) {}"},
    {"form", "const f = document.createElement('form'); f.action = '{http}/form'; f.method = 'post'; document.body.append(f); f.submit();"},
    {"location", "location.href = '{http}/loc';"},
    {"meta refresh", "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url={http}/meta'; document.head.append(m);"},
    {"window.open", "window.open('{http}/open');"},
    {"link stylesheet", "const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '{http}/l.css'; document.head.append(l);"},
    {"script", "const sc = document.createElement('script'); sc.src = '{http}/s.js'; document.head.append(sc);"},
    {"host name fetch", "fetch('{host}/f').catch(() => {});"},
};

// Searches from the start again after each replacement, until a slot no longer occurs. That ends
// because no value contains its own slot. With port 4711, a text ending in ":{port}/w" comes out
// ending in ":4711/w".
std::string fill(std::string text, int port) {
    const std::pair<std::string, std::string> slots[] = {
        {"{http}", "http://127.0.0.1:" + std::to_string(port)},
        {"{https}", "https://127.0.0.1:" + std::to_string(port)},
        {"{host}", "http://page.quenmarrow.test:" + std::to_string(port)},
        {"{port}", std::to_string(port)},
    };
    for (const auto& [slot, value] : slots)
        for (size_t at; (at = text.find(slot)) != std::string::npos;) text.replace(at, slot.size(), value);
    return text;
}

// Checks first that the link-hint features are off in the view, then tries each way out against a
// listener of its own, and at last looks at what a connection count cannot show: the page's
// address and the names looked up.
TEST_F(WindowTest, NoWayOutOfThePageReachesALoopbackListener) {
    WebKitSettings* settings = webkit_web_view_get_settings(s->desktop.view());
    WebKitFeatureList* features = webkit_settings_get_all_features();
    int seen = 0;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        std::string_view id = webkit_feature_get_identifier(feature);
        // The view lists many features; those not named as link hints are passed over.
        if (std::ranges::find(platform::gtk::kLinkHintFeatures, id) == platform::gtk::kLinkHintFeatures.end()) continue;
        ++seen;
        EXPECT_FALSE(webkit_settings_get_feature_enabled(settings, feature)) << id;
    }
    webkit_feature_list_unref(features);
    // Guards the loop above, which would pass without checking anything if no identifier matched.
    EXPECT_GE(seen, 3);

    for (const auto& [name, script] : kWaysOut) {
        // A new listener for each script ties a connection to the script that made it, and the
        // port number differs from that of any listener still open.
        LoopbackListener listener;
        // The outer try turns an exception in the script into a normal end. Being refused early is
        // a good outcome here, and page() would otherwise record it as a failure.
        page("try { " + fill(script, listener.port()) + " } catch (e) {} return true;");
        // There is no event to wait for when nothing happens, so the time is fixed; connections
        // made later than this are not seen.
        spin(std::chrono::milliseconds(250));
        EXPECT_EQ(listener.connections(), 0) << name;
    }
    spin(std::chrono::milliseconds(200));
    // The form, the location change and the refresh would replace the page if they worked, so the
    // address must still be the root.
    EXPECT_EQ(page("return location.href;"), "quenmarrow://localhost/");
    // A name can be looked up without a connection ever following, as with a DNS prefetch, and the
    // listeners would not notice that.
    EXPECT_EQ(std::ranges::count(looked_up(), "page.quenmarrow.test"), 0);
}

// Turns each link-hint feature of the view on or off.
void set_link_hints(WebKitWebView* view, bool on) {
    // Works on the settings object of the live view, so the change also holds for the tests that
    // follow until it is set back.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::ranges::find(platform::gtk::kLinkHintFeatures, webkit_feature_get_identifier(feature)) !=
            platform::gtk::kLinkHintFeatures.end())
            webkit_settings_set_feature_enabled(settings, feature, on);
    }
    // The feature pointers belong to this list and must not be used once it is released.
    webkit_feature_list_unref(features);
}

// Runs the same links twice, first with the hints on and then off. Differing labels make differing
// host names, so lookups from the first round cannot be taken for lookups of the second.
TEST_F(WindowTest, LinkHintsToAHostNameLookNothingUp) {
    LoopbackListener control, listener;
    // DNS prefetch and preconnects (plain, TLS, scheme-relative) to names under `label`.
    const std::string hints =
        "for (const [rel, href] of [['dns-prefetch', 'http://dns-' + label + '.quenmarrow.test/'],"
        "  ['preconnect', 'http://hint-' + label + '.quenmarrow.test:' + port],"
        "  ['preconnect', 'https://tls-' + label + '.quenmarrow.test:' + port],"
        "  ['preconnect', '//bare-' + label + '.quenmarrow.test']]) {"
        "  const l = document.createElement('link'); l.rel = rel; l.href = href; document.head.append(l); }"
        "return true;";
    // Counts logged names that contain the label. With its dash and dot, "-on." is found in a name
    // such as dns-on.quenmarrow.test but not in dns-off.quenmarrow.test.
    const auto names_with = [](std::string_view label) {
        return std::ranges::count_if(looked_up(),
                                     [&](const std::string& name) { return name.find(label) != name.npos; });
    };
    // The control: with the hints turned back on, the same links make the network
    // process look the names up, and our resolver hears of it.
    set_link_hints(s->desktop.view(), true);
    page(hints, {{"label", "on"}, {"port", std::to_string(control.port())}});
    // Waits up to 150 times 20 ms, three seconds, but stops at the first name found, as one lookup
    // is enough for the control.
    for (int i = 0; i < 150 && names_with("-on.") == 0; ++i) spin(std::chrono::milliseconds(20));
    // Switched off before the assertion, which leaves the test when it fails and would otherwise
    // leave the hints on for the rest of the suite.
    set_link_hints(s->desktop.view(), false);
    // Without this proof that lookups are noticed at all, the zero counts below would mean
    // nothing.
    ASSERT_GT(names_with("-on."), 0) << "the resolver heard of no lookup";

    page(hints, {{"label", "off"}, {"port", std::to_string(listener.port())}});
    // Waiting for something not to happen cannot end early, so the whole second is spent.
    spin(std::chrono::milliseconds(1000));
    EXPECT_EQ(names_with("-off."), 0);
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(WindowTest, ASubframeGetsNoPageAndItsCallsAreRefused) {
    // Tries two frames, one pointed at the page's own document and one left blank, and calls
    // through each frame's own window object. The exception is caught and turned into a text so
    // that it can be compared, and both frames are removed afterwards.
    auto framed = page(
        "const f = document.createElement('iframe'); f.src = '/index.html'; document.body.append(f);"
        "await new Promise((r) => setTimeout(r, 500));"
        "const w = f.contentWindow; let call;"
        "try { call = await w.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'get_app_state'}); }"
        "catch (e) { call = 'refused: ' + e.message; }"
        "const blank = document.createElement('iframe'); document.body.append(blank);"
        "await new Promise((r) => setTimeout(r, 300)); let other;"
        "try { other = await blank.contentWindow.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'get_app_state'}); }"
        "catch (e) { other = 'refused: ' + e.message; }"
        "f.remove(); blank.remove();"
        "return {href: String(w.location.href), bridge: typeof w.__QUENMARROW__, call, other};");
    // The address shows that the frame did not load the document although its path is one that the
    // top frame may load.
    EXPECT_EQ(framed["href"], "about:blank") << framed;
    EXPECT_EQ(framed["bridge"], "undefined") << framed;
    EXPECT_EQ(framed["call"], "refused: this frame may not call the application") << framed;
    EXPECT_EQ(framed["other"], "refused: this frame may not call the application") << framed;
    // The top frame still calls.
    EXPECT_EQ(invoke("get_app_state", json::object())["ok"], true);
}

// The cases pin the order of the checks: first a command name, then whether the command exists or
// is permitted, and last its arguments. An unknown command with unusable arguments is thus
// reported as not found. The values JSON cannot carry, such as functions, symbols and page
// elements, must reject with a text and not leave the promise open.
TEST_F(WindowTest, EveryCallSettlesInTheContractsOrder) {
    const std::string post = "return await window.webkit.messageHandlers.quenmarrow.postMessage(";
    const std::pair<std::string, std::string> cases[] = {
        {"{cmd: 'no_such', args: [1]}", "Command no_such not found"},
        {"{cmd: 'no_such', args: {f() {}}}", "Command no_such not found"},
        {"{cmd: 'plugin:window|set_title', args: 5}", "Command plugin:window|set_title not allowed for window main"},
        {"{cmd: 'plugin:window|set_title', args: {s: Symbol('x')}}",
         "Command plugin:window|set_title not allowed for window main"},
        {"{cmd: 'get_app_state', args: {f: function () {}}}",
         "invalid args `args` for command `get_app_state`: expected a JSON object"},
        {"{cmd: 'get_app_state', args: {s: Symbol('x')}}",
         "invalid args `args` for command `get_app_state`: expected a JSON object"},
        {"{cmd: 'get_app_state', args: {n: document.body}}",
         "invalid args `args` for command `get_app_state`: expected a JSON object"},
        {"{cmd: 'get_app_state', args: {w: new WeakMap()}}",
         "invalid args `args` for command `get_app_state`: expected a JSON object"},
        {"{cmd: 'get_app_state\\ud800'}", "Command get_app_state\\ud800 not found"},
        {"{args: {}}", "a call needs a command name"},
    };
    // The call is pasted in as source text, because a function or a symbol could not be passed
    // through the string parameters of page().
    for (const auto& [call, text] : cases) EXPECT_EQ(page(post + call + ");"), (json{{"ok", false}, {"error", text}})) << call;
    // Half of a surrogate pair is a legal JavaScript string but has no UTF-8 form. Only the start
    // of the message is compared, up to where the parser's own words begin.
    auto surrogate = page(post + "{cmd: 'get_app_state', args: {t: 'a\\ud800'}});");
    EXPECT_EQ(surrogate["ok"], false);
    EXPECT_TRUE(surrogate["error"].get<std::string>().starts_with("invalid args `args` for command `get_app_state`: "))
        << surrogate;
    // The arrays are nested in a loop, so building them needs no deep recursion in the page.
    // `depth` arrives as a string, and the comparison with a number converts it.
    for (int depth : {20'000, 100'000}) {
        auto deep = page("let a = []; for (let i = 0; i < depth; ++i) a = [a];" + post + "{cmd: 'get_app_state', args: {v: a}});",
                         {{"depth", std::to_string(depth)}});
        EXPECT_EQ(deep["ok"], false);
        EXPECT_TRUE(deep["error"].get<std::string>().starts_with(
            "invalid args `args` for command `get_app_state`: recursion limit exceeded"))
            << deep;
    }
    // After the two deeply nested calls the bridge must still answer an ordinary one.
    EXPECT_EQ(invoke("get_app_state", json::object())["ok"], true);
}

TEST_F(WindowTest, LargeCallsAndAnswersAreReadAndWrittenOffTheMainThread) {
    const std::string db = "sqlite:catalog-big.sqlite";
    ASSERT_TRUE(s->sql->register_pool(db, {s->dir / "big.sqlite", {}}));
    const auto main_thread = std::this_thread::get_id();
    // Throws away what earlier tests recorded, so the stages taken at the end belong to the two
    // calls below.
    shell::probe::take();
    {
        // The probe's scope covers just one call, which keeps the two printed figures apart. They
        // are printed and not compared, because they depend on the machine and its load.
        LoopGapProbe gap;
        auto size = page(
            "const text = 'x'.repeat(16 * 1024 * 1024);"
            "return await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'scan_project', args: {text}});");
        // The command answers with the length only, 16 times 1024 times 1024, or 16777216, so this
        // round is large on the way in and small on the way out.
        EXPECT_EQ(size, (json{{"ok", true}, {"value", 16 * 1024 * 1024}}));
        std::printf("main loop's longest gap around a 16 MiB argument: %.1f ms\n", gap.longest_ms());
    }
    {
        LoopGapProbe gap;
        // The reverse case: a short query whose answer is large. The page hands back only the
        // number of elements, so that the helper's own reply stays small; if the query fails, the
        // whole envelope comes back and shows up in the message.
        auto length = page(
            "const answer = await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'plugin:sql|select',"
            " args: {db: name, query: 'SELECT zeroblob(8000000) AS b', values: []}});"
            "return answer.ok ? answer.value[0].b.length : answer;",
            {{"name", db}});
        EXPECT_EQ(length, 8000000);
        std::printf("main loop's longest gap around an 8 MB answer: %.1f ms\n", gap.longest_ms());
    }
    auto stages = shell::probe::take();
    // Makes sure that stages were recorded, since the loop after it would pass on an empty list.
    EXPECT_GE(stages.size(), 4u);
    for (const auto& [stage, thread] : stages) EXPECT_NE(thread, main_thread) << stage;
}

TEST_F(WindowTest, EventsThatAreNotUtf8AreRefusedAtTheSink) {
    page(kRecordEvents);
    auto sink = page_event_sink(s->desktop);
    // The byte FF cannot occur anywhere in UTF-8.
    EXPECT_FALSE(sink->emit("review://changed", "\"\xff\""));
    // Here the event name is at fault: C3 opens a two-byte sequence, and the bracket after it is
    // not a continuation byte.
    EXPECT_FALSE(sink->emit("review://\xc3(", "null"));
    // A NUL byte is valid UTF-8 but is refused as well. The explicit length of 6 is needed to
    // carry it, since construction from a plain literal would stop at the NUL.
    EXPECT_FALSE(sink->emit("review://changed", std::string("\"a\0b\"", 6)));
    EXPECT_TRUE(sink->emit("review://changed", "\"ok\""));
    // The list must hold the one accepted event alone, which shows that the refused ones did not
    // reach the page in some altered form.
    EXPECT_EQ(seen_after(std::chrono::milliseconds(300)), json::parse(R"([["review://changed","ok"]])"));
}

TEST_F(WindowTest, DropsOfOneFolderPrepareAndOthersFail) {
    using platform::gtk::dropped_paths;
    const std::string failed =
        R"([["import://failed",{"error":{"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true},"source":"drop"}]])";
    page(kRecordEvents);
    // Goes through the same conversion from addresses to paths as a drop in the window, which a
    // list of plain paths would leave out.
    s->desktop.deliver_drop(dropped_paths({"file://" + (s->dir / "skill")}));
    auto prepared = seen_after(std::chrono::milliseconds(300));
    ASSERT_EQ(prepared.size(), 1u) << prepared;
    EXPECT_EQ(prepared[0][0], "import://prepared");
    EXPECT_EQ(prepared[0][1]["source"], "drop");
    // A file on another host, and a folder together with a web address. The second must fail as a
    // whole; importing the folder and silently leaving out the rest would be wrong.
    for (const auto& uris : {std::vector<std::string>{"file://otherhost/etc"},
                             std::vector<std::string>{"file://" + (s->dir / "skill"), "https://example.invalid/x"}}) {
        page(kRecordEvents);
        s->desktop.deliver_drop(dropped_paths(uris));
        EXPECT_EQ(seen_after(std::chrono::milliseconds(300)), json::parse(failed)) << uris[0];
    }
}

using drag::DragSource;
using drag::Point;

// A point of the web view on the screen.
Point on_screen(WebKitWebView* view, int x, int y) {
    // The view's coordinates are first moved into its top-level window and then shifted by that
    // window's place on the screen. With the window at 100, 50 and the view 30 below its top, the
    // view's point 40, 40 becomes 140, 120.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    int origin_x = 0, origin_y = 0, in_x = 0, in_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    gtk_widget_translate_coordinates(GTK_WIDGET(view), top, x, y, &in_x, &in_y);
    return {origin_x + in_x, origin_y + in_y};
}

// Uses spin as the wait, so the window handles the drag's events between the moves; with a plain
// sleep its main loop would stand still for the whole drag.
void drag_pointer(Point from, Point to) { drag::drag_pointer(from, to, spin); }

// What the page is handed of drops, and a box of its own that it lets the user drag.
constexpr const char* kWatchDrops =
    "window.__drops = [];"
    "if (!window.__watching) {"
    "  window.__watching = true;"
    "  addEventListener('dragover', (e) => e.preventDefault(), true);"
    "  addEventListener('drop', (e) => { e.preventDefault(); "
    "window.__drops.push(e.dataTransfer.getData('text/plain')); }, true);"
    "  const box = document.createElement('div'); box.id = 'qm-drag-box'; box.draggable = true; "
    "box.textContent = 'drag me';"
    "  box.style.cssText = "
    "'position:fixed;left:40px;top:40px;width:120px;height:60px;z-index:2147483647;background:#fc0';"
    "  box.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'in-page'));"
    "  document.body.append(box);"
    "}"
    "return true;";

// Each drag is checked from two sides: what the page's own drop listener received and which import
// events the application sent. Files must appear only as events, and text only in the page.
TEST_F(WindowTest, RealDragsOfFilesAreDropsAndEveryOtherDragIsThePages) {
    if (!pointer::available()) GTEST_SKIP() << "the display has no test input";
    WebKitWebView* view = s->desktop.view();
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(view), &area);
    const Point target = on_screen(view, area.width / 2, area.height / 2);
    // The other program's window sits over the view's lower left corner.
    const Point source = on_screen(view, 40, area.height - 140);
    // A point 50 pixels inside the other program's window, where the button goes down. For a view
    // 800 high, the window starts at 660 and the grip lies at 710, both counted from the view's
    // top.
    const Point grip{source.x + 50, source.y + 50};
    const std::string folder = "file://" + (s->dir / "skill");
    const json failed = json::parse(
        R"([["import://failed",{"error":{"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true},"source":"drop"}]])");

    struct Case {
        const char* name;
        const char* kind;
        std::vector<std::string> items;
        json drops;  // what the page's own drop listener was handed
    };
    const Case cases[] = {
        {"text from another program", "text", {"dragged words"}, json::array({"dragged words"})},
        {"one folder", "uris", {folder}, json::array()},
        {"another host's file", "uris", {"file://otherhost/etc"}, json::array()},
        {"a folder and a web address", "uris", {folder, "https://example.invalid/x"}, json::array()},
    };
    for (const auto& drag : cases) {
        page(kRecordEvents);
        // Empties the list of drops on each run, but installs the listeners and the box only once
        // per loaded page; a second set would record the same drop twice.
        page(kWatchDrops);
        // Lives for one pass of the loop, so its program and window are gone before the next case
        // starts its own.
        DragSource other(source.x, source.y, drag.kind, drag.items);
        ASSERT_TRUE(other.ready()) << drag.name;
        drag_pointer(grip, target);
        EXPECT_EQ(page("return window.__drops;"), drag.drops) << drag.name;
        auto seen = seen_after(std::chrono::milliseconds(200));
        // Of the cases with addresses, this is the only one that can be imported; the others must
        // give one failure, and the dragged text no event at all.
        if (std::string_view(drag.name) == "one folder") {
            ASSERT_EQ(seen.size(), 1u) << seen;
            EXPECT_EQ(seen[0][0], "import://prepared");
            EXPECT_EQ(seen[0][1]["source"], "drop");
        } else if (std::string_view(drag.kind) == "uris") {
            EXPECT_EQ(seen, failed) << drag.name;
        } else {
            EXPECT_EQ(seen, json::array()) << drag.name;
        }
    }

    // The page's own box, dragged across the page.
    page(kRecordEvents);
    page(kWatchDrops);
    // The box lies at 40, 40 and is 120 by 60, so 100, 70 is its middle.
    drag_pointer(on_screen(view, 100, 70), target);
    EXPECT_EQ(page("return window.__drops;"), json::array({"in-page"}));
    // A drag that starts in the page must not be taken for an import, although it ends over the
    // same view.
    EXPECT_EQ(seen_after(std::chrono::milliseconds(200)), json::array());
    // Takes the box away for the tests that follow. The page's marker stays set, so kWatchDrops
    // would not add a new box before the next load.
    page("document.getElementById('qm-drag-box').remove(); return true;");
}

// Right-clicks the view at x, y and answers the stock actions of the context
// menu that opens, as the user would be offered them (the menu is not shown).
std::optional<std::vector<int>> context_menu_at(WebKitWebView* view, int x, int y) {
    using namespace std::chrono_literals;
    // Keeps two results apart: no value means that no menu was asked for, an empty list that one
    // came without items.
    std::optional<std::vector<int>> offered;
    const gulong handler = g_signal_connect(
        view, "context-menu",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
                auto* out = static_cast<std::optional<std::vector<int>>*>(data);
                out->emplace();
                for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
                    (*out)->push_back(
                        webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
                // TRUE tells WebKit that the signal is handled, which keeps the menu from opening
                // and taking the pointer from later tests.
                return TRUE;
            }),
        &offered);
    const Point at = on_screen(view, x, y);
    pointer::move(at.x, at.y);
    spin(100ms);
    pointer::press(true, 3);
    spin(50ms);
    pointer::press(false, 3);
    // The request comes from the web process, so the loop has to run until it arrives, for two
    // seconds at most.
    for (int i = 0; i < 100 && !offered; ++i) spin(20ms);
    // The handler writes through a pointer to a local of this function and must not outlive it.
    g_signal_handler_disconnect(view, handler);
    return offered;
}

TEST_F(WindowTest, ReloadingOffTheRootShowsTheNotFoundPageWithItsWayBack) {
    const char* not_found =
        "for (let i = 0; i < 200 && !document.querySelector('main a[href=\"/\"]'); ++i)"
        "  await new Promise((r) => setTimeout(r, 25));"
        "const link = document.querySelector('main a[href=\"/\"]');"
        "return {path: location.pathname, heading: document.querySelector('main h1, main h2')?.textContent ?? null,"
        " link: link ? link.textContent : null};";
    // pushState changes the address without loading anything, so the reload below is the first
    // time this path is asked of the application.
    page("history.pushState({}, '', '/elsewhere'); return true;");
    if (pointer::available()) {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(s->desktop.view()), &area);
        // Clicks 20 pixels above the lower edge, halfway across. The actions of the real menu are
        // checked here, ahead of the reload and of the hand-made menu further down.
        const auto offered = context_menu_at(s->desktop.view(), area.width / 2, area.height - 20);
        ASSERT_TRUE(offered) << "no context menu opened";
        for (auto browser : {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                             WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP})
            EXPECT_EQ(std::ranges::count(*offered, static_cast<int>(browser)), 0) << browser;
    }
    s->desktop.reload();
    ASSERT_TRUE(s->desktop.wait_for_load());
    auto shown = page(not_found);
    EXPECT_EQ(shown["path"], "/elsewhere") << shown;
    EXPECT_EQ(shown["heading"], "Page not found") << shown;
    EXPECT_EQ(shown["link"], "Return to your library") << shown;

    // Reaches an unknown path by a direct load this time, and one of several segments, where a
    // page with relative asset paths would fail to find its files.
    webkit_web_view_load_uri(s->desktop.view(), "quenmarrow://localhost/no/such/place");
    ASSERT_TRUE(s->desktop.wait_for_load());
    EXPECT_EQ(page(not_found)["heading"], "Page not found");

    // The context menu keeps editing items and loses the browser's.
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    // The separator sits between items that are all to go and must not be left over at the top of
    // the menu.
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    DesktopApp::trim_for_test(menu);
    std::vector<int> left;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
        left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
    // Order counts in this comparison, and a separator left behind would add an element of its
    // own, so this also shows that the separator is gone.
    EXPECT_EQ(left, (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE}));
    g_object_unref(menu);

    // Loads the window's page anew, since the shared view still stands on the not-found route.
    s->desktop.show();
    ASSERT_TRUE(s->desktop.wait_for_load());
}

TEST_F(WindowTest, NavigationAwayFromTheSchemeIsRefused) {
    page("location.href = 'file:///etc/hostname'; return true;");
    // The refusal happens while the main loop runs; asking for the protocol at once could come
    // before the navigation was even tried.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(page("return location.protocol;"), "quenmarrow:");
}

// Last in the suite: it gives the suite's service a library.
TEST_F(WindowTest, ConfirmingFromThePageInTheIsolatedTestModeLeavesThePlanPrepared) {
    // This is the very service that the page's commands use, so a plan prepared through it can be
    // confirmed from the page.
    auto service = s->state->get<service::QuenmarrowService>();
    const std::string library = s->dir / "library";
    // The settings path given to the service lies in this folder, which nothing has created so
    // far.
    std::filesystem::create_directories(s->dir / "config");
    ASSERT_TRUE(service->configure_library(library));
    // The source lies in the library's own Incoming folder, and the file written there gives the
    // skill its name in the header between the dashes.
    const std::string source = library + "/Incoming/alpha";
    std::filesystem::create_directories(source);
    std::ofstream(source + "/SKILL.md") << "---\nname: alpha\n---\nBody\n";
    auto plan = service->prepare_local_import(source);
    ASSERT_TRUE(plan) << plan.error().message();

    ::setenv("QUENMARROW_TEST_MODE", "1", 1);
    const auto refused = page(
        "const answer = await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'confirm_change_plan', "
        "args: {planId: planId}});"
        "return [answer.ok, JSON.stringify(answer.error)];",
        {{"planId", plan->id}});
    ::unsetenv("QUENMARROW_TEST_MODE");
    EXPECT_EQ(refused, json::parse(R"([false, "{\"code\":\"VALIDATION\",\"message\":\"Native folder pickers are )"
                                   R"(disabled in isolated test mode. Use fixture drag-and-drop.\",\"field\":\"source\",)"
                                   R"(\"recoverable\":true}"])"));
    // Opens the library through a handle of its own, so the status is read from what is stored and
    // not from the service's memory.
    auto db = database::LibraryDatabase::open(library);
    ASSERT_TRUE(db);
    auto stored = db->get_plan(plan->id);
    // Two layers are checked: the read itself has to succeed, and it has to have found a plan with
    // this id.
    ASSERT_TRUE(stored && *stored);
    // A refused confirmation must leave the plan as it was, neither claimed nor finished, so that
    // it can still be confirmed later.
    EXPECT_EQ((*stored)->status, models::ChangePlanStatus::Prepared);
}

}  // namespace
}  // namespace quenmarrow::shell::window
