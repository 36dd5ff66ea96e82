// The page of a running application, reached through the test build's page
// channel: page functions run in it, elements are found by role and
// accessible name as a screen reader names them, and pressed with real
// pointer input at their place on the screen.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quenmarrow::system_test {

using nlohmann::json;
using namespace std::chrono_literals;

// Polls `condition` until it holds or `timeout` passed; true when it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s);

// An element to find: its role and exact accessible name, optionally within
// the first element of another role and name (a dialog, a row).
struct Target {
    std::string role;
    std::string name;
    std::string within_role{};
    std::string within_name{};
    // The name only has to start with `name` (row buttons add their other columns).
    bool prefix = false;
};

class PageClient {
public:
    // Connects to the channel's socket, waiting up to `timeout` for it to listen.
    bool connect(const std::string& socket, std::chrono::milliseconds timeout = 60s);
    void close();
    ~PageClient() { close(); }

    // Runs `body` as an async page function; none when the channel failed or the
    // function threw (the reason is in last_error()). A closed channel is opened again.
    std::optional<json> run(const std::string& body, const json& args = json::object(),
                            std::chrono::milliseconds timeout = 30s);
    const std::string& last_error() const { return error_; }

    // The page's visible text.
    std::string text();
    bool shows_text(const std::string& text, std::chrono::milliseconds timeout = 30s);
    struct Located {
        int x = 0, y = 0;  // the element's centre on the screen
        bool scrolled = false;
    };
    // Where the element is, scrolled into view first when it was not; none while absent.
    std::optional<Located> locate(const Target& target);
    bool present(const Target& target) { return locate(target).has_value(); }
    bool wait_for(const Target& target, std::chrono::milliseconds timeout = 30s);
    // Waits for the element, then clicks its centre with the pointer.
    bool click(const Target& target, std::chrono::milliseconds timeout = 30s);
    // Clicks until `done` holds (up to three clicks, `done` given 5 s after each): a press
    // that met a re-render under load is made again.
    bool click_until(const Target& target, const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);
    // Clicks into the field, selects what it holds and types `text` over it.
    bool fill(const Target& target, const std::string& text);
    // Clicks a checkbox until it is checked (a click lost under load is made again);
    // a disabled one is left as it is. False when it never got checked.
    bool check(const Target& target);
    // Every (role, name) of the page's named elements, for messages.
    std::string outline();

private:
    bool open_socket();

    std::string socket_;
    int fd_ = -1;
    std::string pending_;
    std::string error_;
};

}  // namespace quenmarrow::system_test
