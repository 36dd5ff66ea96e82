// The page's side of the shell: the script message handler that turns page
// calls into CommandCalls (answered later on the main thread with an envelope),
// the read-only bridge global, and event delivery by calling the page function
// with the event's name and payload as data arguments.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/command_router.h"
#include "shell/event_sink.h"

namespace quenmarrow::platform::gtk {

class PageBridge {
public:
    PageBridge(WebKitWebView* view, WebKitUserContentManager* content, std::string_view window_label);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    void set_router(std::shared_ptr<shell::CommandRouter> router) { router_ = std::move(router); }
    const std::shared_ptr<shell::CommandRouter>& router() const { return router_; }
    // Safe to keep past the bridge: once the bridge is gone, emits are dropped.
    std::shared_ptr<shell::EventSink> event_sink() const;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);

    class Sink;
    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    std::shared_ptr<shell::CommandRouter> router_;
    std::shared_ptr<Sink> sink_;
    gulong handler_ = 0;
};

}  // namespace quenmarrow::platform::gtk
