// DesktopApp: the one application window of the built-in configuration with its
// web view on the `quenmarrow:` scheme, the page bridge, the menu bar and the
// drop target. Lives on the GTK main thread; create it after gtk_init_check.
// Its interface is the window's alone: calls in, answers and events out, menu,
// drop and page-load callbacks; the application wires itself to it from above.
// Navigation and new windows away from our scheme, subframe documents and the
// page's link hints (preconnect, DNS prefetch) are refused.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/drop_target.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/gtk/page_bridge.h"
#include "error/core_error.h"
#ifdef QM_TEST_BUILD
#include <nlohmann/json.hpp>
#endif
#include "platform/menu/menu_model.h"

namespace quenmarrow::platform::gtk {

struct DesktopOptions {
    // Where the web view keeps its storage; nothing keeps it in memory only.
    std::optional<std::filesystem::path> data_dir;
};

class DesktopApp final {
public:
    explicit DesktopApp(const DesktopOptions& options);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    void set_call_handler(PageCallHandler handler) { bridge_->set_call_handler(std::move(handler)); }
    void set_drop_handler(DropHandler handler) { drop_handler_ = std::move(handler); }
    // Called on the main thread each time a page (re)load commits.
    void set_page_committed(std::function<void()> handler) { page_committed_ = std::move(handler); }
    std::shared_ptr<PageEvents> events() const { return bridge_->events(); }

    // Shows the window and loads the page from the scheme's root.
    void show();
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }

    // Replaces the menu bar; `on_event` receives the id of every activated item.
    Result<void> set_application_menu(const std::vector<menu::Submenu>& menu,
                                      std::function<void(std::string_view id)> on_event);
    // The per-user application configuration folder (neither created nor examined).
    Result<std::filesystem::path> app_config_dir() const;

    // The seams the toolkit's own events go through.
    void deliver_drop(const std::vector<std::filesystem::path>& paths);
    bool activate_menu_item(std::string_view id);

#ifdef QM_TEST_BUILD
    // Test builds only: the context menu of the current page, as WebKit offers it
    // when the user opens it, after our trimming.
    static void trim_for_test(WebKitContextMenu* menu) { on_context_menu(nullptr, menu, nullptr, nullptr, nullptr); }
    // Test builds only: runs `body` as an async page function with string
    // arguments and answers its result as JSON, spinning the main loop meanwhile.
    Result<nlohmann::json> run_page_function(const std::string& body, const std::map<std::string, std::string>& args,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Test builds only: the same without spinning; `done` runs on the main loop.
    void call_page_function(const std::string& body, const std::map<std::string, std::string>& args,
                            std::function<void(Result<nlohmann::json>)> done);
    // Test builds only: where the view's top left corner is on the screen.
    std::pair<int, int> view_origin_on_screen() const;
    // Spins the main loop until the current load has finished. The waits are
    // generous: a loaded machine can take many seconds to start the web process.
    bool wait_for_load(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void reload() { webkit_web_view_reload(view_); loaded_ = false; }
#endif

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);

    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    std::unique_ptr<PageBridge> bridge_;
    MenuBar menu_;
    std::function<void(std::string_view)> menu_handler_;
    DropHandler drop_handler_;
    DropHandler drop_seam_;  // what the drop target calls: forwards to drop_handler_
    std::function<void()> page_committed_;
    bool loaded_ = false;
};

}  // namespace quenmarrow::platform::gtk
