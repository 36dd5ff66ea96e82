// Sockets of the loopback redirect. The listener and every accepted
// connection are non-blocking; one loop polls them every 20 ms at most, so the
// cancel flag, the deadline and each connection's own read window are seen
// promptly, and a silent or slow visitor never delays another one.
#include "cloud/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "cloud/form_encoding.h"
#include "cloud/pkce.h"
#include "common/utf8.h"

namespace quenmarrow::cloud {

namespace {

using namespace std::chrono;
using platform::sys::UniqueFd;

// Connections read side by side; more wait in the listen queue.
constexpr std::size_t kMaxVisitors = 16;

bool is_loopback_v4(const sockaddr_in& address) {
    return address.sin_family == AF_INET && address.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out;
    for (char c : text) out += lower_ascii(c);
    return out;
}

// A percent-encoded dot counts as a dot in URL path handling, and lowering the text first makes
// "%2E" match too.
bool single_dot(std::string_view segment) {
    std::string s = lowered(segment);
    return s == "." || s == "%2e";
}

bool double_dot(std::string_view segment) {
    std::string s = lowered(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The path of an http URL after the URL Standard's dot-segment handling, where
// "\" separates segments as "/" does.
std::string normalised_path(std::string_view path) {
    // The path begins with a separator, so splitting starts at index 1. The loop runs through
    // path.size() so that the last segment is pushed as well: "/a/../callback" gives "a", ".." and
    // "callback".
    std::vector<std::string_view> segments;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            segments.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<std::string_view> output;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        bool last = i + 1 == segments.size();
        // A double dot removes the segment before it, or nothing at the root. As the last segment
        // it also leaves an empty one, which keeps the trailing slash: "/a/b/.." becomes "/a/".
        // For the same reason "/callback/." becomes "/callback/" and is not equal to "/callback".
        if (double_dot(segments[i])) {
            if (!output.empty()) output.pop_back();
            if (last) output.emplace_back();
        } else if (single_dot(segments[i])) {
            if (last) output.emplace_back();
        } else {
            output.push_back(segments[i]);
        }
    }
    std::string out;
    for (auto segment : output) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

AuthResult<Loopback> Loopback::bind() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return auth_fail(CloudAuthError::Unreachable);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0)
        return auth_fail(CloudAuthError::Unreachable);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return auth_fail(CloudAuthError::Unreachable);
    if (!is_loopback_v4(bound)) return auth_fail(CloudAuthError::Rejected);
    Loopback loopback;
    loopback.listener = std::move(listener);
    loopback.port = ntohs(bound.sin_port);
    return loopback;
}

// Looks at the request line alone: "GET", a space, then the target up to the next space. The
// prefix test is coarse, so "/callbackx" passes here and is turned away later by the exact path
// comparison in parse_callback_target.
std::optional<std::string> request_target(std::string_view head) {
    if (head.empty()) return std::nullopt;
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto first_space = line.find(' ');
    if (first_space == line.npos || line.substr(0, first_space) != "GET") return std::nullopt;
    std::string_view rest = line.substr(first_space + 1);
    std::string_view target = rest.substr(0, rest.find(' '));
    if (!target.starts_with("/callback")) return std::nullopt;
    return std::string(target);
}

namespace {

// pairs is filled only when callback_path is true, so an empty list can also mean another path.
struct CallbackQuery {
    bool callback_path = false;
    std::vector<std::pair<std::string, std::string>> pairs;
};

CallbackQuery parse_callback_target(std::string_view target) {
    // The URL parser drops tabs and line breaks anywhere in its input.
    std::string text;
    for (char c : target)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    std::string_view rest = text;
    // The fragment is cut before the query is searched for, so a "?" behind a "#" starts no query.
    rest = rest.substr(0, rest.find('#'));
    auto question = rest.find('?');
    std::string_view path = rest.substr(0, question);
    std::string_view query = question == rest.npos ? std::string_view() : rest.substr(question + 1);
    CallbackQuery parsed;
    parsed.callback_path =
        (path.starts_with('/') || path.starts_with('\\')) && normalised_path(path) == "/callback";
    if (parsed.callback_path) parsed.pairs = form_parse(query);
    return parsed;
}

}  // namespace

AuthResult<CallbackParams> callback_params(std::string_view target) {
    auto parsed = parse_callback_target(target);
    if (!parsed.callback_path) return auth_fail(CloudAuthError::Rejected);
    std::optional<std::string> code, state;
    // One "error" pair rejects the whole callback, whatever else it carries. Of repeated names the
    // last one counts.
    for (auto& [name, value] : parsed.pairs) {
        if (name == "error") return auth_fail(CloudAuthError::Rejected);
        if (name == "code")
            code = std::move(value);
        else if (name == "state")
            state = std::move(value);
    }
    if (!code || !state) return auth_fail(CloudAuthError::Rejected);
    // The sizes are bytes after percent-decoding, and the bounds themselves are allowed: a code of
    // 20 or 200 bytes passes.
    if (code->size() < 20 || code->size() > 200 || state->size() < 16 || state->size() > 128)
        return auth_fail(CloudAuthError::Rejected);
    return CallbackParams{std::move(*code), std::move(*state)};
}

// Decides how far a request gets before it fails, and the state is compared before errors are
// considered. "/callback?error=x" with no state is therefore wrong_state and leaves the wait
// running, while the same request with the expected state is rejected and ends it.
RequestVerdict judge_request(std::string_view head, std::string_view expected_state) {
    using Kind = RequestVerdict::Kind;
    if (!common::is_valid_utf8(head)) return {Kind::unreadable, std::nullopt};
    auto target = request_target(head);
    // A GET for another path, such as "/favicon.ico", is told apart from input that is no such
    // request at all, for example a POST: wait_for_code answers the first with 404 and the second
    // with nothing.
    if (!target) return {head.starts_with("GET /") ? Kind::other_path : Kind::unreadable, std::nullopt};
    auto parsed = parse_callback_target(*target);
    if (!parsed.callback_path) return {Kind::other_path, std::nullopt};
    // The state alone says whose request this is; only the expected one decides.
    std::optional<std::string_view> state;
    // The last state wins, as in callback_params, so the value compared here is the one returned
    // there.
    for (const auto& [name, value] : parsed.pairs)
        if (name == "state") state = value;
    if (!state || !constant_time_equal(*state, expected_state)) return {Kind::wrong_state, std::nullopt};
    auto params = callback_params(*target);
    if (!params) return {Kind::rejected, std::nullopt};
    return {Kind::signed_in, std::move(*params)};
}

// The message goes into the page as it stands, without escaping, so it has to be text that is
// valid inside HTML.
void write_html(int connection, int status, std::string_view message) {
    std::string body = "<!doctype html><title>Quenmarrow</title><p>" + std::string(message) + "</p>";
    std::string_view reason = status == 200 ? " OK" : status == 404 ? " Not Found" : " Bad Request";
    std::string response =
        "HTTP/1.1 " + std::to_string(status) + std::string(reason) +
        "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " + std::to_string(body.size()) +
        "\r\nconnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < response.size()) {
        // send may take just a part, so each round continues at sent. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE. An interrupted call is retried; any
        // other failure ends the reply, and the caller is not told.
        ssize_t wrote = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(connection, SHUT_RDWR);
}

namespace {

// One accepted connection while its request head arrives.
struct Visitor {
    // Owned by the visitor, so erasing it from the list closes the socket.
    UniqueFd connection;
    std::string head;
    // The read window counted from the accepting pass, or the overall deadline when that comes
    // sooner.
    steady_clock::time_point until;
};

enum class Reading { more, complete, dropped };

// Takes what the connection has now; complete at the blank line or the end of
// the stream, dropped on a read failure or a head over the limit.
Reading read_available(Visitor& visitor) {
    for (;;) {
        char chunk[1024];
        ssize_t got = ::recv(visitor.connection.get(), chunk, sizeof chunk, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Reading::more : Reading::dropped;
        }
        // The peer may close its side without a blank line; what arrived is then judged as it is,
        // and an empty head comes out as unreadable.
        if (got == 0) return Reading::complete;
        visitor.head.append(chunk, static_cast<std::size_t>(got));
        // The whole head is searched and not just the new chunk, because the four bytes can be
        // split between two reads.
        if (visitor.head.find("\r\n\r\n") != visitor.head.npos) return Reading::complete;
        // Tested after the search, so a head that ends within the chunk crossing the limit is
        // still accepted. It can exceed kMaxHeadBytes by at most one chunk.
        if (visitor.head.size() > kMaxHeadBytes) return Reading::dropped;
    }
}

}  // namespace

// Owns the listener from here on, so every return closes it along with the connections still open.
// Each pass checks the flag and the deadline, accepts what is waiting, pauses briefly, then reads
// and judges. A signed_in or rejected verdict ends the wait, as do cancellation, the deadline and
// a socket failure; other visitors are dropped and the loop continues.
AuthResult<CallbackParams> Loopback::wait_for_code(Loopback loopback, std::string expected_state,
                                                   std::chrono::milliseconds wait) {
    UniqueFd listener = std::move(loopback.listener);
    const auto deadline = steady_clock::now() + wait;
    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return auth_fail(CloudAuthError::Unreachable);
    std::vector<Visitor> visitors;
    for (;;) {
        if (loopback.cancel->load()) return auth_fail(CloudAuthError::Rejected);
        auto now = steady_clock::now();
        if (now >= deadline) return auth_fail(CloudAuthError::TimedOut);

        while (visitors.size() < kMaxVisitors) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            UniqueFd connection(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                          SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                // These mean that nothing is waiting or that a single connection failed before it
                // was accepted; the listener itself still works, so the pass goes on with the
                // visitors it has.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ETIMEDOUT ||
                    errno == ECONNABORTED)
                    break;
                return auth_fail(CloudAuthError::Unreachable);
            }
            if (!is_loopback_v4(peer)) {
                write_html(connection.get(), 400, kRejectedMessage);
                continue;
            }
            visitors.push_back({std::move(connection), {}, std::min(now + kConnectionReadWindow, deadline)});
        }

        auto pause = std::min<steady_clock::duration>(milliseconds(20), deadline - now);
        std::vector<pollfd> watched;
        for (const auto& visitor : visitors) watched.push_back({visitor.connection.get(), POLLIN, 0});
        // The cast to milliseconds rounds down, so 0.4 ms left would become 0 and poll would
        // return at once. The minimum of 1 keeps the loop from spinning up to the deadline.
        int pause_ms = static_cast<int>(std::max<long long>(1, duration_cast<milliseconds>(pause).count()));
        if (watched.empty())
            std::this_thread::sleep_for(pause);
        else if (::poll(watched.data(), watched.size(), pause_ms) < 0 && errno != EINTR)
            return auth_fail(CloudAuthError::Unreachable);

        now = steady_clock::now();
        // visitors and watched are parallel lists: index i must mean the same connection in both.
        // That is why both are erased together and i advances only for a visitor that stays.
        for (std::size_t i = 0; i < visitors.size();) {
            Visitor& visitor = visitors[i];
            // A hang-up or an error also sets revents, and the read then finds out which it was.
            Reading reading = watched[i].revents != 0 ? read_available(visitor) : Reading::more;
            // Comes after the read, so a head completed in this pass still counts even if its
            // window has just run out.
            if (reading == Reading::more && now >= visitor.until) reading = Reading::dropped;
            if (reading == Reading::more) {
                ++i;
                continue;
            }
            if (reading == Reading::complete) {
                auto verdict = judge_request(visitor.head, expected_state);
                using Kind = RequestVerdict::Kind;
                switch (verdict.kind) {
                    case Kind::signed_in:
                        write_html(visitor.connection.get(), 200, kSignedInMessage);
                        return std::move(*verdict.params);
                    case Kind::rejected:
                        // The request carried the expected state, so it settles this attempt, and
                        // waiting for another would not help.
                        return auth_fail(CloudAuthError::Rejected);
                    case Kind::wrong_state:
                        write_html(visitor.connection.get(), 400, kRejectedMessage);
                        break;
                    case Kind::other_path:
                        write_html(visitor.connection.get(), 404, kNotFoundMessage);
                        break;
                    case Kind::unreadable:
                        break;
                }
            }
            // Answered or not, this visitor is done; the wait goes on.
            visitors.erase(visitors.begin() + static_cast<std::ptrdiff_t>(i));
            watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

bool valid_redirect_uri(std::string_view uri) {
    constexpr std::string_view prefix = "http://127.0.0.1:", suffix = "/callback";
    if (!uri.starts_with(prefix) || !uri.ends_with(suffix) || uri.size() < prefix.size() + suffix.size() + 1)
        return false;
    if (uri.find_first_of(" #%?@\\") != uri.npos) return false;
    std::string_view digits = uri.substr(prefix.size(), uri.size() - prefix.size() - suffix.size());
    // Five digits keep the sum at 99999 or less, so it cannot overflow. Refusing a leading zero
    // leaves one spelling for each port: "8080" passes and "08080" does not.
    if (digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
    unsigned port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    // A lone "0" passes the digit rules and is refused here, as are values such as 70000.
    return port >= 1 && port <= 65535;
}

}  // namespace quenmarrow::cloud
