// One thread accepts and reads; every page function is started on the main
// loop, and the thread waits for its answer before reading the next line.
#include "platform/gtk/test_page_channel.h"

#ifdef QM_TEST_BUILD

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/seams/test_variable.h"

namespace quenmarrow::platform::gtk {

namespace {

// Lets a socket client run functions in the page. serve cuts the incoming bytes into lines, one
// JSON request each, and run_on_main_loop carries a request to the main loop and blocks until its
// Call holds an answer or time runs out. The lock guards that answer between the two threads. Each
// reply is one JSON line, sent in request order.
struct Call {
    DesktopApp* desktop = nullptr;
    nlohmann::json request;
    std::mutex lock;
    std::condition_variable answered;
    std::optional<nlohmann::json> answer;
};

// The waiting thread, the queued source and the page callback each hold a reference to the Call,
// so an answer that comes after the wait has ended still finds valid memory.
nlohmann::json run_on_main_loop(DesktopApp& desktop, nlohmann::json request) {
    auto call = std::make_shared<Call>();
    call->desktop = &desktop;
    call->request = std::move(request);
    auto* held = new std::shared_ptr<Call>(call);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto queued = *static_cast<std::shared_ptr<Call>*>(data);
            // Arguments are passed as text: a string stays as it is, while 5 becomes "5" and true
            // becomes "true". Without an args object the function gets none.
            std::map<std::string, std::string> args;
            if (queued->request["args"].is_object())
                for (const auto& [name, value] : queued->request["args"].items())
                    args[name] = value.is_string() ? value.get<std::string>() : value.dump();
            const auto body = queued->request.value("body", std::string("return null;"));
            const auto origin = queued->desktop->view_origin_on_screen();
            queued->desktop->call_page_function(body, args, [queued, origin](Result<nlohmann::json> value) {
                nlohmann::json answer =
                    value ? nlohmann::json{{"ok", true}, {"value", *value}, {"origin", {origin.first, origin.second}}}
                          : nlohmann::json{{"ok", false}, {"error", value.error().message()}};
                std::lock_guard guard(queued->lock);
                queued->answer = std::move(answer);
                queued->answered.notify_all();
            });
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    // A page that loads anew never answers the function it was running; the channel goes on.
    std::unique_lock guard(call->lock);
    if (!call->answered.wait_for(guard, std::chrono::seconds(15), [&] { return call->answer.has_value(); }))
        return nlohmann::json{{"ok", false}, {"error", "the page gave no answer"}};
    return *call->answer;
}

void serve(DesktopApp& desktop, int listener) {
    for (;;) {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        std::string pending;
        char buffer[65536];
        for (;;) {
            const auto got = ::read(peer, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            // One read may bring several requests or half of one: a tail without a newline stays
            // in pending until a later read completes it.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                // With exceptions off, broken text parses to a discarded value, which is not an
                // object and gets the error answer.
                auto request = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                auto answer = request.is_object()
                                  ? run_on_main_loop(desktop, std::move(request))
                                  : nlohmann::json{{"ok", false}, {"error", "not a JSON object"}};
                // dump escapes newlines inside strings, so the added one is the only line end;
                // bytes that are not UTF-8 are replaced instead of throwing.
                const auto line = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
                for (std::size_t sent = 0; sent < line.size();) {
                    const auto wrote = ::write(peer, line.data() + sent, line.size() - sent);
                    if (wrote <= 0) break;
                    sent += static_cast<std::size_t>(wrote);
                }
            }
        }
        ::close(peer);
    }
}

}  // namespace

void start_test_page_channel(DesktopApp& desktop) {
    const auto path = seams::test_seam_variable(seams::kPageChannelVariable);
    if (!path) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte, which the zeroed address supplies: a path as
    // long as sun_path is refused, one byte less fits.
    if (path->size() >= sizeof address.sun_path) return;
    path->copy(address.sun_path, path->size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    ::unlink(path->c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        ::close(listener);
        return;
    }
    // The loop in serve has no exit, so desktop must live as long as the process.
    std::thread([&desktop, listener] { serve(desktop, listener); }).detach();
}

}  // namespace quenmarrow::platform::gtk

#else

namespace quenmarrow::platform::gtk {
// Keeps callers building without QM_TEST_BUILD; no socket is opened then.
void start_test_page_channel(DesktopApp&) {}
}  // namespace quenmarrow::platform::gtk

#endif
