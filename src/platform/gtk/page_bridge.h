// The page's side of the window: the script message handler, the read-only
// bridge global and the page-side wrapper of postMessage, and events delivered
// by calling the page function with the event's name and payload as data.
// The main thread only copies bytes: a call leaves as the JSON texts of its
// name and arguments, its answer goes back as the envelope's JSON text.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::platform::gtk {

struct PageCall {
    std::optional<std::string> name_json;  // the "cmd" value as JSON text; none when absent
    std::optional<std::string> args_json;  // the "args" value as JSON text; none when absent or undefined
    // Why the page could not send its arguments: "" (it could), "data" (not
    // data: a function, Symbol, DOM node ...) or "depth" (nested too deep).
    std::string unreadable;
    // Answers the call with the envelope's JSON text: once, from any thread. A
    // call whose reply is dropped unanswered is rejected.
    std::function<void(std::string envelope_json)> reply;
};

using PageCallHandler = std::function<void(PageCall)>;

// Safe to keep past the bridge and to use from any thread: once the bridge is
// gone, emits are dropped.
class PageEvents {
public:
    virtual ~PageEvents() = default;
    // Fails when the name or the payload is not UTF-8 text (a NUL included).
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
};

class PageBridge {
public:
    PageBridge(WebKitWebView* view, WebKitUserContentManager* content, std::string_view window_label);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Calls arrive on the main thread; without a handler they are refused.
    void set_call_handler(PageCallHandler handler) { handler_ = std::move(handler); }
    std::shared_ptr<PageEvents> events() const;

private:
    bool signed_by_top_frame(JSCValue* message) const;
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);

    class Sink;
    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    PageCallHandler handler_;
    std::shared_ptr<Sink> sink_;
    std::string key_;
    gulong signal_ = 0;
};

}  // namespace quenmarrow::platform::gtk
