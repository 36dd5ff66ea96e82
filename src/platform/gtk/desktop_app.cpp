// Window and web view set-up. The window follows the built-in configuration:
// title, default size, minimum size (as geometry hints) and icon; the view's
// background is the page theme's until the page paints.
#include "platform/gtk/desktop_app.h"

#include "config/app_config.h"
#include "platform/gtk/asset_scheme.h"
#include "platform/gtk/context_menu.h"
#include "platform/gtk/link_hints.h"
#include "platform/gtk/theme_background.h"

namespace quenmarrow::platform::gtk {

namespace {

WebKitWebsiteDataManager* make_data_manager(const DesktopOptions& options) {
    if (!options.data_dir) return webkit_website_data_manager_new_ephemeral();
    std::string data = (*options.data_dir / "data").native();
    std::string cache = (*options.data_dir / "cache").native();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
}

void set_window_icon(GtkWindow* window) {
    const auto& icon = config::application_config().default_window_icon;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width * icon.height * 4))
        return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

}  // namespace

DesktopApp::DesktopApp(const DesktopOptions& options) {
    const auto& config = config::application_config();
    WebKitWebsiteDataManager* data = make_data_manager(options);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_asset_scheme(context_);
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                           "user-content-manager", content_, nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    disable_link_hints(settings);
    // The page takes seconds to paint first; until then the view shows this.
    const GdkRGBA background = theme_background(system_prefers_dark());
    webkit_web_view_set_background_color(view_, &background);
    bridge_ = std::make_unique<PageBridge>(view_, content_, config.window.label);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    drop_seam_ = [this](const std::vector<std::filesystem::path>& paths) { deliver_drop(paths); };
    attach_drop_target(view_, &drop_seam_);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    set_window_background(window_, background);
    std::string title(config.window.title);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_window_icon(GTK_WINDOW(window_));
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
}

DesktopApp::~DesktopApp() {
    bridge_.reset();
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(view_);
    g_object_unref(accelerators_);
    g_object_unref(content_);
    g_object_unref(context_);
}

void DesktopApp::show() {
    loaded_ = false;
    // The load launches the web process; it starts while the window is realized.
    webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
    gtk_widget_show_all(window_);
}

Result<void> DesktopApp::set_application_menu(const std::vector<menu::Submenu>& menu,
                                              std::function<void(std::string_view id)> on_event) {
    menu_handler_ = std::move(on_event);
    if (menu_.bar) gtk_widget_destroy(menu_.bar);
    menu_ = build_menu_bar(menu, GTK_WINDOW(window_), view_, accelerators_, &menu_handler_);
    if (!menu_.bar) return fail("the application menu could not be built");
    gtk_box_pack_start(GTK_BOX(box_), menu_.bar, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_.bar);
    return {};
}

Result<std::filesystem::path> DesktopApp::app_config_dir() const {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return fail("the per-user configuration folder is unknown");
    return std::filesystem::path(base) / std::string(config::application_config().identifier);
}

void DesktopApp::deliver_drop(const std::vector<std::filesystem::path>& paths) {
    if (drop_handler_) drop_handler_(paths);
}

bool DesktopApp::activate_menu_item(std::string_view id) {
    auto found = menu_.items.find(id);
    if (found == menu_.items.end()) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(found->second));
    return true;
}

gboolean DesktopApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (!is_app_uri(webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // A frame's document is the main frame's alone: no page loads into a subframe.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void DesktopApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        if (self->page_committed_) self->page_committed_();
    }
    if (event == WEBKIT_LOAD_FINISHED) self->loaded_ = true;
}

gboolean DesktopApp::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
    trim_context_menu(menu);
    return FALSE;
}

#ifdef QM_TEST_BUILD
void DesktopApp::call_page_function(const std::string& body, const std::map<std::string, std::string>& args,
                                    std::function<void(Result<nlohmann::json>)> done) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : args)
        g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
    using Done = std::function<void(Result<nlohmann::json>)>;
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> finish(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string message = error ? error->message : "page function failed";
                g_clear_error(&error);
                (*finish)(fail(message));
                return;
            }
            std::string json = "null";
            if (!jsc_value_is_undefined(value)) {
                char* text = jsc_value_to_json(value, 0);
                if (text) json = text;
                g_free(text);
            }
            g_object_unref(value);
            (*finish)(nlohmann::json::parse(json, nullptr, false));
        },
        new Done(std::move(done)));
}

Result<nlohmann::json> DesktopApp::run_page_function(const std::string& body,
                                                     const std::map<std::string, std::string>& args,
                                                     std::chrono::milliseconds timeout) {
    auto outcome = std::make_shared<std::optional<Result<nlohmann::json>>>();
    call_page_function(body, args, [outcome](Result<nlohmann::json> answer) { *outcome = std::move(answer); });
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!*outcome && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    // Keep spinning until the callback ran.
    while (!*outcome) g_main_context_iteration(nullptr, TRUE);
    return std::move(**outcome);
}

std::pair<int, int> DesktopApp::view_origin_on_screen() const {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    int origin_x = 0, origin_y = 0, in_x = 0, in_y = 0;
    if (GdkWindow* window = gtk_widget_get_window(top)) gdk_window_get_origin(window, &origin_x, &origin_y);
    gtk_widget_translate_coordinates(GTK_WIDGET(view_), top, 0, 0, &in_x, &in_y);
    return {origin_x + in_x, origin_y + in_y};
}

bool DesktopApp::wait_for_load(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!loaded_ && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    return loaded_;
}
#endif

}  // namespace quenmarrow::platform::gtk
