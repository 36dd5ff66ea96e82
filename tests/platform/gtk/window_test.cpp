// The real window under a display: the page from the embedded assets, the
// command bridge and its rejections, the content security policy, events as
// data, the menu, the drop seam and the SQL service seen from the page.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <thread>

#include "config/app_config.h"
#include "platform/gtk/desktop_app.h"
#include "platform/gtk/toolkit.h"
#include "shell/drop_handler.h"
#include "shell/setup.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::gtk {
namespace {

using nlohmann::json;

// The body of an async page function whose parameters are `cmd` and `args`. Arguments travel as
// strings, so `args` arrives as JSON text and is parsed in the page. postMessage gives a promise
// for the reply; without the await the result would not be the reply itself.
constexpr const char* kCall =
    "return await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: cmd, args: JSON.parse(args)});";
constexpr const char* kRecordEvents =
    "window.__seen = []; window.__alerted = false; window.alert = () => { window.__alerted = true; };"
    "window.__QUENMARROW_EVENT__ = (name, payload) => window.__seen.push([name, payload]);";

// Drives the default GLib main context from the test thread, since no main loop runs between page
// calls. The iteration does not block, and an idle turn sleeps 1 ms, so the deadline is looked at
// even when no event comes.
void spin(std::chrono::milliseconds time) {
    auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

// The tests share one window, one page and one database registry for the whole suite. What a test
// leaves behind in the page is there for the next one, so each test that records events installs
// its own fresh recorders.
class WindowTest : public ::testing::Test {
protected:
    // When the toolkit cannot start, `s` stays null, and SetUp turns that into a skip for each
    // test instead of a failure.
    static void SetUpTestSuite() {
        if (!init_toolkit(nullptr, nullptr)) return;
        s = new Suite();
    }
    static void TearDownTestSuite() {
        delete s;
        s = nullptr;
    }
    void SetUp() override {
        if (!s) GTEST_SKIP() << "no display";
    }

    // The application wired as the page sees it, with a small command table in place of the full
    // one. The checks in the constructor are EXPECTs because a fatal assertion cannot be used in a
    // constructor.
    struct Suite {
        Suite() {
            desktop.show();
            // The shared state and the router get the same SqlInstances, so a pool that a test
            // registers through `s->sql` is the one the page's SQL commands find.
            state->manage(sql);
            shell::AppHandle app(desktop.event_sink(), state, runtime);
            // One command for each kind of outcome: a domain failure, a plain value, a value
            // computed as a task, and a call that needs an argument.
            std::vector<shell::Command> table = {
                {"remove_agent_folder", shell::CommandRuns::sync, [](shell::CommandContext&) -> shell::CommandOutcome {
                     return std::unexpected(shell::Rejection(CoreError("Unsupported agent")));
                 }},
                {"get_app_state", shell::CommandRuns::sync,
                 [](shell::CommandContext&) -> shell::CommandOutcome { return json{{"library", nullptr}}; }},
                {"scan_inventory", shell::CommandRuns::task,
                 [](shell::CommandContext&) -> shell::CommandOutcome { return json("from a task"); }},
                {"remove_project", shell::CommandRuns::sync, [](shell::CommandContext& c) -> shell::CommandOutcome {
                     // A missing projectId leaves the handler here with the rejection whose text
                     // the tests compare; otherwise the argument is echoed.
                     return json(QM_TRY(c.args.string("projectId")));
                 }},
            };
            // The dispatcher answers the commands of the table, the SQL instances serve the
            // plugin's database commands, and the callback decides by key which plugin commands
            // the window "main" may use.
            router = std::make_shared<shell::CommandRouter>(
                std::make_shared<shell::CommandDispatcher>(app, table), sql,
                [](std::string_view key) { return config::is_plugin_command_permitted(key, "main"); });
            desktop.set_router(router);
            // The handler holds its own copy of `app`, because the local one is gone when the
            // constructor returns and drops come later.
            desktop.set_drop_handler([app](const auto& paths) { shell::handle_drop_event(app, paths); });
            EXPECT_TRUE(shell::install_application_menu(desktop, app));
            router->open();
            // Tests call into the page at once, so the constructor does not return before the load
            // has been waited for. The router, the drop handler and the menu are in place by then.
            EXPECT_TRUE(desktop.wait_for_load());
        }
        // Members are destroyed in reverse order, so the folder goes last, after the router, the
        // SQL instances that may hold files in it, and the window.
        testing::TempDir dir;
        DesktopApp desktop{DesktopOptions{}};
        std::shared_ptr<shell::SharedState> state = std::make_shared<shell::SharedState>();
        std::shared_ptr<shell::AsyncRuntime> runtime = std::make_shared<shell::AsyncRuntime>(2, 2);
        std::shared_ptr<sql::SqlInstances> sql = std::make_shared<sql::SqlInstances>();
        std::shared_ptr<shell::CommandRouter> router;
    };
    static inline Suite* s = nullptr;

    // Runs `body` in the page and returns its result. A failure is recorded with its message and
    // gives a null value, as a fatal assertion cannot be used in a function that returns
    // something.
    static json page(const std::string& body, const std::map<std::string, std::string>& args = {}) {
        auto result = s->desktop.run_page_function(body, args);
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        return result ? *result : json();
    }
    // Sends one command over the bridge the way the page does. Empty arguments go out as the text
    // "{}", which kCall parses back into an object.
    static json invoke(const std::string& cmd, const json& args) {
        return page(kCall, {{"cmd", cmd}, {"args", args.dump()}});
    }
    // Waits the full time instead of stopping at the first event, so that a second, unwanted
    // delivery is in the list too.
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
    // The assignment may throw or be ignored; the catch allows both. What counts is that the label
    // can still be read afterwards, so page code cannot replace the object.
    EXPECT_EQ(page("try { window.__QUENMARROW__ = 1; } catch (e) {} return window.__QUENMARROW__.windowLabel;"), "main");
    // The main module ran: it rendered into the container, which the document leaves empty.
    auto root = page(
        "for (let i = 0; i < 200 && !document.getElementById('root')?.childElementCount; ++i)"
        "  await new Promise((r) => setTimeout(r, 25));"
        "const root = document.getElementById('root');"
        "return {children: root.childElementCount, text: root.textContent.trim().length,"
        " modules: document.querySelectorAll('script[type=module][src^=\"/assets/\"]').length};");
    // The script looked up to 200 times, 25 ms apart, which gives the module about five seconds to
    // render after the load.
    EXPECT_GT(root["children"].get<int>(), 0) << root;
    EXPECT_GT(root["text"].get<int>(), 0) << root;
    EXPECT_GE(root["modules"].get<int>(), 1) << root;
}

TEST_F(WindowTest, StyleSheetAndFontsLoadFromTheScheme) {
    // fonts.load resolves to the faces that match the family and cover the letter Q. A rejected
    // load becomes "error", so it shows up in the comparison instead of failing the whole call.
    auto fonts = page(
        "const faces = await Promise.all(['16px \"Inter Variable\"', '16px \"JetBrains Mono Variable\"'].map("
        "  (f) => document.fonts.load(f, 'Q').then((l) => l.map((x) => x.status), (e) => ['error'])));"
        "return {faces, family: getComputedStyle(document.body).fontFamily};");
    // One loaded face for each family. A family without any matching font-face rule would give an
    // empty list here, not an error.
    EXPECT_EQ(fonts["faces"], json::parse(R"([["loaded"],["loaded"]])")) << fonts;
    EXPECT_TRUE(fonts["family"].get<std::string>().starts_with("\"Inter Variable\"")) << fonts;
}

TEST_F(WindowTest, TheRootIsServedAsThePageWithThePolicyHeader) {
    auto served = page(
        "const root = await fetch('/'); const named = await fetch('/index.html');"
        "return {policy: root.headers.get('content-security-policy'), type: root.headers.get('content-type'),"
        " same: (await root.text()) === (await named.text()), missing: (await fetch('/missing.js').then("
        "  (r) => r.status, () => 'refused'))};");
    // The fetch was for "/", yet the expected policy is the one for "/index.html": the root must
    // carry the same policy as the page it stands for.
    EXPECT_EQ(served["policy"], config::page_content_security_policy("/index.html")) << served;
    EXPECT_EQ(served["type"], "text/html; charset=utf-8");
    EXPECT_EQ(served["same"], true);
    // Both a non-200 status and a refused fetch are accepted; the latter is the text 'refused',
    // which differs from 200 as well.
    EXPECT_NE(served["missing"], 200);
}

TEST_F(WindowTest, CallsResolveWithEnvelopesAndRejectWithThePlainTexts) {
    EXPECT_EQ(invoke("get_app_state", json::object()), json::parse(R"({"ok":true,"value":{"library":null}})"));
    // A command that runs as a task gives the same envelope as a sync one; the page only awaits
    // longer.
    EXPECT_EQ(invoke("scan_inventory", json::object()), json::parse(R"({"ok":true,"value":"from a task"})"));
    // An omitted argument object is an empty one.
    EXPECT_EQ(page("return await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: 'get_app_state'});"),
              json::parse(R"({"ok":true,"value":{"library":null}})"));
    // A misspelt name, a missing argument, and two plugin commands the window may not use. The SQL
    // load is refused by the permission check although other SQL commands work from this page.
    const std::pair<std::pair<std::string, json>, std::string> rejected[] = {
        {{"get_app_stat", json::object()}, "Command get_app_stat not found"},
        {{"remove_project", json::object()},
         "invalid args `projectId` for command `remove_project`: command remove_project missing required key projectId"},
        {{"plugin:sql|load", {{"db", "sqlite:catalog-x.sqlite"}}}, "Command plugin:sql|load not allowed for window main"},
        {{"plugin:window|set_title", {{"value", "x"}}}, "Command plugin:window|set_title not allowed for window main"},
    };
    // The promise resolves for a rejected call as well: the refusal is told by "ok" being false,
    // with the text under "error".
    for (const auto& [call, text] : rejected)
        EXPECT_EQ(invoke(call.first, call.second), (json{{"ok", false}, {"error", text}})) << call.first;
    // A failed body reaches the page as its error object, not as a text.
    auto failed = invoke("remove_agent_folder", json::object());
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], shell::domain_error_value(CoreError("Unsupported agent"))) << failed;
    // The line above compares with the output of the same conversion the application has at hand,
    // so it would also hold if both were texts. This pins the shape.
    EXPECT_TRUE(failed["error"].is_object()) << failed;
}

// A listener on 127.0.0.1 that counts the connections made to it.
class LoopbackListener {
public:
    // Binds with port 0, so the system picks a free one, and getsockname reads it back. The socket
    // listens before the thread starts, so the port can be used as soon as the constructor
    // returns.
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
            // The poll gives up after 20 ms, so a stop request is noticed soon even when nobody
            // connects.
            while (!stop_) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 20) <= 0) continue;
                int client = ::accept(fd_, nullptr, nullptr);
                if (client >= 0) {
                    // Counted at accept, before any byte is read, so a connection that sends
                    // nothing is counted too.
                    ++connections_;
                    ::close(client);
                }
            }
        });
    }
    ~LoopbackListener() {
        // The thread uses the socket until it ends, so it is stopped and joined before the
        // descriptor is closed.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Written on one thread and read on another, hence the atomics.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(WindowTest, AFetchToALoopbackListenerNeverReachesIt) {
    LoopbackListener listener;
    auto outcome = page("try { await fetch(url); return 'reached'; } catch (e) { return 'blocked'; }",
                        {{"url", "http://127.0.0.1:" + std::to_string(listener.port()) + "/x"}});
    // Leaves time for a connection already under way to be accepted and counted.
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(outcome, "blocked");
    // The listener closes without answering, so the page would report 'blocked' even after
    // connecting. Only this count shows that nothing was reached.
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(WindowTest, MenuActivationAndAcceleratorEachDeliverOneOpenSettings) {
    page(kRecordEvents);
    ASSERT_TRUE(s->desktop.activate_menu_item("quenmarrow.settings"));
    EXPECT_EQ(seen_after(std::chrono::milliseconds(300)), json::parse(R"([["app://open-settings",null]])"));
    page(kRecordEvents);
    // Activates Ctrl+comma through the window's accelerator groups directly, so the test needs no
    // keyboard focus and no key event.
    gtk_accel_groups_activate(G_OBJECT(s->desktop.window()), GDK_KEY_comma, GDK_CONTROL_MASK);
    EXPECT_EQ(seen_after(std::chrono::milliseconds(300)), json::parse(R"([["app://open-settings",null]])"));
}

TEST_F(WindowTest, EventPayloadsArriveAsDataFromAnyThread) {
    page(kRecordEvents);
    // Holds what would break out of a script built by joining strings: a closing quote and
    // bracket, a script end tag, and U+2028, which counts as a line end in JavaScript.
    const std::string hostile = "\"); alert(1);//</script>\u2028";
    auto sink = s->desktop.event_sink();
    // The main thread is blocked in join meanwhile, so emit has to return without waiting for the
    // main loop. Delivery happens later, while seen_after spins.
    std::thread([&] { ASSERT_TRUE(sink->emit("review://changed", json{{"text", hostile}}.dump())); }).join();
    auto seen = seen_after(std::chrono::milliseconds(300));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][0], "review://changed");
    EXPECT_EQ(seen[0][1]["text"], hostile);
    EXPECT_EQ(page("return window.__alerted;"), false);
}

TEST_F(WindowTest, DroppingTwoFoldersPushesOneImportFailed) {
    page(kRecordEvents);
    // The event belongs to the drop as a whole, so two folders must not give two failures.
    s->desktop.deliver_drop({s->dir / "a", s->dir / "b"});
    EXPECT_EQ(seen_after(std::chrono::milliseconds(300)),
              json::parse(R"([["import://failed",{"error":{"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true},"source":"drop"}]])"));
}

TEST_F(WindowTest, SqlServiceFromThePageAndRollbackOnReload) {
    const std::string db = "sqlite:catalog-0123456789abcdef0123456789abcdef.sqlite";
    // The page names databases only by this key; the file behind it is chosen here. Without the
    // registration the calls below would be refused, as the unknown name further down is.
    ASSERT_TRUE(s->sql->register_pool(db, {s->dir / "catalog.sqlite", {}}));
    // The values are bound in order to $1 and so on; {"a"} becomes the JSON array ["a"].
    auto sql = [&](const char* cmd, const char* query, json values) {
        return invoke(cmd, {{"db", db}, {"query", query}, {"values", std::move(values)}});
    };
    EXPECT_EQ(sql("plugin:sql|execute", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", json::array())["ok"], true);
    EXPECT_EQ(sql("plugin:sql|execute", "INSERT INTO t (v) VALUES ($1)", {"a"}),
              json::parse(R"({"ok":true,"value":[1,1]})"));
    EXPECT_EQ(sql("plugin:sql|select", "SELECT id, v FROM t", json::array()),
              json::parse(R"({"ok":true,"value":[{"id":1,"v":"a"}]})"));
    EXPECT_EQ(invoke("plugin:sql|select", {{"db", "sqlite:catalog-nope.sqlite"}, {"query", "SELECT 1"}})["ok"], false);

    // The transaction is left open on purpose, with one row inserted in it, when the page goes
    // away.
    EXPECT_EQ(sql("plugin:sql|execute", "BEGIN IMMEDIATE", json::array())["ok"], true);
    EXPECT_EQ(sql("plugin:sql|execute", "INSERT INTO t (v) VALUES ('half')", json::array())["ok"], true);
    s->desktop.reload();
    // The next calls must run in the new document, not in the one being replaced.
    ASSERT_TRUE(s->desktop.wait_for_load());
    spin(std::chrono::milliseconds(100));
    // Only the committed row "a" is left. Had the transaction lived on, or been committed, the
    // count would be 2.
    EXPECT_EQ(sql("plugin:sql|select", "SELECT count(*) AS n FROM t", json::array())["value"][0]["n"], 1);
    // A new transaction can start only if the old one is really over and its write lock is free.
    EXPECT_EQ(sql("plugin:sql|execute", "BEGIN IMMEDIATE", json::array())["ok"], true);
    EXPECT_EQ(sql("plugin:sql|execute", "COMMIT", json::array())["ok"], true);

    // Closes by name prefix, which covers the pool registered above; the same select then fails.
    s->sql->close_pools("sqlite:catalog-", std::nullopt);
    EXPECT_EQ(sql("plugin:sql|select", "SELECT 1", json::array())["ok"], false);
}

TEST_F(WindowTest, NavigationAwayFromTheSchemeIsRefused) {
    page("location.href = 'file:///etc/hostname'; return true;");
    // A navigation would need a moment to take effect, so asking at once could pass too early.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(page("return location.protocol;"), "quenmarrow:");
}

}  // namespace
}  // namespace quenmarrow::platform::gtk
