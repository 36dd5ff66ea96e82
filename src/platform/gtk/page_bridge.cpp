// Calls and events between the page and the shell. WebKit tells us neither the
// frame nor the origin of a message: answers leave only while the committed
// address is on our scheme, and only for calls signed with the key that the
// top frame's wrapper alone holds.
#include "platform/gtk/page_bridge.h"

#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/gtk/asset_scheme.h"
#include "platform/gtk/main_thread.h"

namespace quenmarrow::platform::gtk {

namespace {

constexpr const char* kHandlerName = "quenmarrow";
// Constant source; the event's name and payload arrive as the arguments.
constexpr const char* kDeliverEvent =
    "const deliver = window.__QUENMARROW_EVENT__;"
    "if (typeof deliver === 'function') deliver(event, JSON.parse(payload));";
// Runs first in the top frame, before any page script, and keeps the only
// reference to the native postMessage. It signs each call with this window's
// key, which no page script can read; calls without it (any other frame) are
// refused. The arguments travel as their JSON text and the answer comes back
// as the envelope's, so the JSON work stays in the page's process and the
// shell's workers. Arguments that are not data (structured clone or JSON
// writing fails) are sent as a notice naming only the command: every call settles.
constexpr const char* kPostWrapper = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quenmarrow;
  if (!handler) return;
  const key = @KEY@;
  const post = handler.postMessage, apply = Reflect.apply, define = Object.defineProperty;
  const clone = structuredClone, parse = JSON.parse, write = JSON.stringify, then = Promise.prototype.then;
  const TooDeep = RangeError;
  const send = function postMessage(message) {
    let sent;
    try {
      if (message === null || typeof message !== 'object') {
        sent = {key};
      } else {
        const cmd = message.cmd, args = message.args;
        clone(args);
        const text = write(args);
        sent = {cmd, args: text, key};
      }
      clone(sent.cmd);
    } catch (error) {
      let cmd;
      try { cmd = message.cmd; } catch (ignored) {}
      sent = {cmd: typeof cmd === 'string' ? cmd : undefined, unreadable: error instanceof TooDeep ? 'depth' : 'data', key};
    }
    return apply(then, apply(post, handler, [sent]), [(answer) => typeof answer === 'string' ? parse(answer) : answer]);
  };
  const locked = {value: send, writable: false, configurable: false, enumerable: false};
  define(handler, 'postMessage', locked);
  define(Object.getPrototypeOf(handler), 'postMessage', locked);
})();)JS";

// 128 random bits as hex: the window's call key.
std::string random_key() {
    unsigned char bytes[16] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) std::abort();
    std::string key;
    for (unsigned char byte : bytes) key += fmt::format("{:02x}", byte);
    return key;
}

bool is_text(std::string_view text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

// The JSON text of a property of the message; none when it is absent.
std::optional<std::string> property_json(JSCValue* message, const char* name, bool* unwritable) {
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::optional<std::string> text;
    if (value && !jsc_value_is_undefined(value)) {
        if (char* raw = jsc_value_to_json(value, 0)) {
            text = raw;
            g_free(raw);
        } else {
            *unwritable = true;  // e.g. a BigInt: data, but no JSON
            jsc_context_clear_exception(jsc_value_get_context(message));
        }
    }
    if (value) g_object_unref(value);
    return text;
}

// The arguments' JSON text, as the wrapper wrote it; none when absent.
std::optional<std::string> args_text(JSCValue* message) {
    JSCValue* value = jsc_value_object_get_property(message, "args");
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        if (raw) text = raw;
        g_free(raw);
    }
    if (value) g_object_unref(value);
    return text;
}

// One pending answer. Dropped unanswered, it rejects the call, so the page's
// promise always settles.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() { finish(std::nullopt); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void finish(std::optional<std::string> text) {
        if (sent_.exchange(true)) return;
        post_to_main([reply = reply_, context = context_, text = std::move(text)] {
            if (text) {
                // Envelope texts are JSON: they hold no NUL byte.
                JSCValue* value = jsc_value_new_string(context, text->c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, "the call was dropped");
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> sent_{false};
};

}  // namespace

class PageBridge::Sink final : public PageEvents, public std::enable_shared_from_this<PageBridge::Sink> {
public:
    explicit Sink(WebKitWebView* view) : view_(view) {}

    void detach() {
        std::lock_guard lock(mutex_);
        view_ = nullptr;
    }

    Result<void> emit(std::string_view event, std::string text) override {
        if (!is_text(event)) return fail("the event name is not UTF-8 text");
        if (!is_text(text)) return fail(std::string("the payload of ") + std::string(event) + " is not UTF-8 text");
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
    : view_(view), content_(content), sink_(std::make_shared<Sink>(view)), key_(random_key()) {
    // The label is our own constant, written as a JSON string literal.
    std::string label;
    for (char c : window_label)
        if (g_ascii_isalnum(c) || c == '-' || c == '_') label += c;
    std::string source = "Object.defineProperty(window, '__QUENMARROW__', {value: Object.freeze({windowLabel: \"" +
                         label + "\", protocol: 1}), writable: false, configurable: false, enumerable: false});";
    WebKitUserScript* global = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, global);
    webkit_user_script_unref(global);
    std::string wrapper_source = kPostWrapper;
    wrapper_source.replace(wrapper_source.find("@KEY@"), 5, "\"" + key_ + "\"");
    WebKitUserScript* wrapper = webkit_user_script_new(wrapper_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, wrapper);
    webkit_user_script_unref(wrapper);
    signal_ = g_signal_connect(content_, "script-message-with-reply-received::quenmarrow", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
}

PageBridge::~PageBridge() {
    sink_->detach();
    g_signal_handler_disconnect(content_, signal_);
    webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
}

std::shared_ptr<PageEvents> PageBridge::events() const { return sink_; }

bool PageBridge::signed_by_top_frame(JSCValue* message) const {
    if (!jsc_value_is_object(message)) return false;
    JSCValue* key = jsc_value_object_get_property(message, "key");
    bool signed_here = false;
    if (key && jsc_value_is_string(key)) {
        char* text = jsc_value_to_string(key);
        signed_here = text && key_ == text;
        g_free(text);
    }
    if (key) g_object_unref(key);
    return signed_here;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    if (!is_app_uri(webkit_web_view_get_uri(self->view_)) || !self->handler_) {
        webkit_script_message_reply_return_error_message(reply, "this page may not call the application");
        return TRUE;
    }
    if (!self->signed_by_top_frame(message)) {
        webkit_script_message_reply_return_error_message(reply, "this frame may not call the application");
        return TRUE;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    PageCall call;
    call.reply = [pending](std::string text) { pending->finish(std::move(text)); };
    if (jsc_value_is_object(message) && !jsc_value_is_array(message)) {
        bool unwritable = false;
        call.name_json = property_json(message, "cmd", &unwritable);
        call.args_json = args_text(message);
        JSCValue* notice = jsc_value_object_get_property(message, "unreadable");
        if (notice && jsc_value_is_string(notice)) {
            char* kind = jsc_value_to_string(notice);
            call.unreadable = std::string_view(kind) == "depth" ? "depth" : "data";
            g_free(kind);
        }
        if (notice) g_object_unref(notice);
        if (unwritable && call.unreadable.empty()) call.unreadable = "data";
    }
    self->handler_(std::move(call));
    return TRUE;
}

}  // namespace quenmarrow::platform::gtk
