// DesktopApp: the one application window of the built-in configuration with its
// web view on the `quenmarrow:` scheme, the page bridge, the menu bar and the
// drop target. Lives on the GTK main thread; create it after gtk_init_check.
// Navigation, subframes and new windows away from our scheme are refused.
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
#include "shell/setup.h"

namespace quenmarrow::platform::gtk {

struct DesktopOptions {
    // Where the web view keeps its storage; nothing keeps it in memory only.
    std::optional<std::filesystem::path> data_dir;
};

class DesktopApp final : public shell::DesktopShell {
public:
    explicit DesktopApp(const DesktopOptions& options);
    ~DesktopApp() override;
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    void set_router(std::shared_ptr<shell::CommandRouter> router);
    void set_drop_handler(DropHandler handler) { drop_handler_ = std::move(handler); }
    std::shared_ptr<shell::EventSink> event_sink() const { return bridge_->event_sink(); }

    // Shows the window and loads the page from the scheme's root.
    void show();
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }

    Result<void> set_application_menu(const std::vector<shell::Submenu>& menu,
                                      std::function<void(std::string_view id)> on_event) override;
    Result<std::filesystem::path> app_config_dir() override;

    // The seams the toolkit's own events go through.
    void deliver_drop(const std::vector<std::filesystem::path>& paths);
    bool activate_menu_item(std::string_view id);

#ifdef QM_TEST_BUILD
    // Test builds only: runs `body` as an async page function with string
    // arguments and answers its result as JSON, spinning the main loop meanwhile.
    Result<nlohmann::json> run_page_function(const std::string& body, const std::map<std::string, std::string>& args,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Spins the main loop until the current load has finished.
    bool wait_for_load(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void reload() { webkit_web_view_reload(view_); loaded_ = false; }
#endif

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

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
    bool loaded_ = false;
};

}  // namespace quenmarrow::platform::gtk
