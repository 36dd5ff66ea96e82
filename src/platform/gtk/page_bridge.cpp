// Calls and events between the page and the shell. Answers leave only while the
// committed address is on our scheme, since WebKit tells us no frame origin.
#include "platform/gtk/page_bridge.h"

#include <mutex>
#include <string>

#include "platform/gtk/asset_scheme.h"
#include "platform/gtk/main_thread.h"

namespace quenmarrow::platform::gtk {

namespace {

constexpr const char* kHandlerName = "quenmarrow";
// Constant source; the event's name and payload arrive as the arguments.
constexpr const char* kDeliverEvent =
    "const deliver = window.__QUENMARROW_EVENT__;"
    "if (typeof deliver === 'function') deliver(event, JSON.parse(payload));";

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const shell::CommandAnswer& result) {
    std::string text = json_text(result.envelope());
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    if (value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, "the answer could not be encoded");
    }
}

}  // namespace

class PageBridge::Sink final : public shell::EventSink, public std::enable_shared_from_this<PageBridge::Sink> {
public:
    explicit Sink(WebKitWebView* view) : view_(view) {}

    void detach() {
        std::lock_guard lock(mutex_);
        view_ = nullptr;
    }

    Result<void> emit(std::string_view event, std::string text) override {
        auto self = shared_from_this();
        post_to_main([self, name = std::string(event), text = std::move(text)] { self->deliver(name, text); });
        return {};
    }

private:
    void deliver(const std::string& event, const std::string& payload) {
        WebKitWebView* view = nullptr;
        {
            std::lock_guard lock(mutex_);
            view = view_;
        }
        if (!view || !is_app_uri(webkit_web_view_get_uri(view))) return;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        webkit_web_view_call_async_javascript_function(view, kDeliverEvent, -1, g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }

    std::mutex mutex_;
    WebKitWebView* view_;
};

PageBridge::PageBridge(WebKitWebView* view, WebKitUserContentManager* content, std::string_view window_label)
    : view_(view), content_(content), sink_(std::make_shared<Sink>(view)) {
    // The label is our own constant, written as a JSON literal.
    std::string source = "Object.defineProperty(window, '__QUENMARROW__', {value: Object.freeze({windowLabel: " +
                         nlohmann::json(std::string(window_label)).dump() +
                         ", protocol: 1}), writable: false, configurable: false, enumerable: false});";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    handler_ = g_signal_connect(content_, "script-message-with-reply-received::quenmarrow", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
}

PageBridge::~PageBridge() {
    sink_->detach();
    g_signal_handler_disconnect(content_, handler_);
    webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
}

std::shared_ptr<shell::EventSink> PageBridge::event_sink() const { return sink_; }

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    if (!is_app_uri(webkit_web_view_get_uri(self->view_)) || !self->router_) {
        webkit_script_message_reply_return_error_message(reply, "this page may not call the application");
        return TRUE;
    }
    char* raw = jsc_value_to_json(message, 0);
    auto call = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "a call needs a command name");
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    shell::Responder respond = [reply, context](shell::CommandAnswer result) {
        post_to_main([reply, context, result = std::move(result)] {
            answer(reply, context, result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };
    nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();
    self->router_->route({call["cmd"].get<std::string>(), std::move(args), std::move(respond)});
    return TRUE;
}

}  // namespace quenmarrow::platform::gtk
