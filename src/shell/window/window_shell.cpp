// A page call becomes a PageRequest unchanged: texts only, read later on the
// router's worker.
#include "shell/window/window_shell.h"

#include "shell/drop_handler.h"

namespace quenmarrow::shell::window {

namespace {

// Shares ownership of the window's event channel and holds no reference to the window itself, so
// copies of the sink may be kept by other owners.
class PageSink final : public EventSink {
public:
    explicit PageSink(std::shared_ptr<platform::gtk::PageEvents> events) : events_(std::move(events)) {}
    Result<void> emit(std::string_view event, std::string payload_json) override {
        return events_->emit(event, std::move(payload_json));
    }

private:
    std::shared_ptr<platform::gtk::PageEvents> events_;
};

// An empty kind marks a readable call and "depth" one nested too deeply; other kinds all count as
// not being data.
PageRequest::Unreadable unreadable(std::string_view kind) {
    if (kind.empty()) return PageRequest::Unreadable::no;
    return kind == "depth" ? PageRequest::Unreadable::too_deep : PageRequest::Unreadable::not_data;
}

}  // namespace

std::shared_ptr<EventSink> page_event_sink(const platform::gtk::DesktopApp& desktop) {
    return std::make_shared<PageSink>(desktop.events());
}

// The handlers hold the router and the app handle by value, so both stay alive for as long as the
// window keeps the handlers.
void connect_window(platform::gtk::DesktopApp& desktop, std::shared_ptr<CommandRouter> router, const AppHandle& app) {
    // The call is taken by value and its texts and reply are moved on, so nothing is parsed or
    // copied here.
    desktop.set_call_handler([router](platform::gtk::PageCall call) {
        router->receive({std::move(call.name_json), std::move(call.args_json), unreadable(call.unreadable),
                         std::move(call.reply)});
    });
    desktop.set_page_committed([router] { router->page_loaded(); });
    desktop.set_drop_handler([app](const std::vector<std::filesystem::path>& paths) { handle_drop_event(app, paths); });
}

}  // namespace quenmarrow::shell::window
