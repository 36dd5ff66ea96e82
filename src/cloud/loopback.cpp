// Sockets of the loopback redirect. The listener is non-blocking and polled
// every 20 ms so the cancel flag and the deadline are seen promptly; the one
// accepted connection is blocking with a read timeout of the time left.
#include "cloud/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cloud/form_encoding.h"
#include "cloud/pkce.h"
#include "common/utf8.h"

namespace quenmarrow::cloud {

namespace {

using namespace std::chrono;
using platform::sys::UniqueFd;

constexpr std::size_t kMaxHeadBytes = 8192;

bool is_loopback_v4(const sockaddr_in& address) {
    return address.sin_family == AF_INET && address.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out;
    for (char c : text) out += lower_ascii(c);
    return out;
}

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

AuthResult<std::string> read_headers(int connection, SteadyDeadline deadline) {
    std::string buffer;
    for (;;) {
        auto left = duration_cast<microseconds>(deadline - steady_clock::now());
        if (left <= microseconds::zero()) return auth_fail(CloudAuthError::TimedOut);
        timeval timeout{static_cast<time_t>(left.count() / 1'000'000),
                        static_cast<suseconds_t>(left.count() % 1'000'000)};
        if (::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
            return auth_fail(CloudAuthError::Unreachable);
        char chunk[1024];
        ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return auth_fail(CloudAuthError::TimedOut);
        }
        if (got == 0) break;
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (buffer.find("\r\n\r\n") != buffer.npos) break;
        if (buffer.size() > kMaxHeadBytes) return auth_fail(CloudAuthError::Rejected);
    }
    if (!common::is_valid_utf8(buffer)) return auth_fail(CloudAuthError::Rejected);
    return buffer;
}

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

AuthResult<CallbackParams> callback_params(std::string_view target) {
    // The URL parser drops tabs and line breaks anywhere in its input.
    std::string text;
    for (char c : target)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    std::string_view rest = text;
    rest = rest.substr(0, rest.find('#'));
    auto question = rest.find('?');
    std::string_view path = rest.substr(0, question);
    std::string_view query = question == rest.npos ? std::string_view() : rest.substr(question + 1);
    if (!path.starts_with('/') && !path.starts_with('\\')) return auth_fail(CloudAuthError::Rejected);
    if (normalised_path(path) != "/callback") return auth_fail(CloudAuthError::Rejected);
    std::optional<std::string> code, state;
    for (auto& [name, value] : form_parse(query)) {
        if (name == "error") return auth_fail(CloudAuthError::Rejected);
        if (name == "code")
            code = std::move(value);
        else if (name == "state")
            state = std::move(value);
    }
    if (!code || !state) return auth_fail(CloudAuthError::Rejected);
    if (code->size() < 20 || code->size() > 200 || state->size() < 16 || state->size() > 128)
        return auth_fail(CloudAuthError::Rejected);
    return CallbackParams{std::move(*code), std::move(*state)};
}

void write_html(int connection, int status, std::string_view message) {
    std::string body = "<!doctype html><title>Quenmarrow</title><p>" + std::string(message) + "</p>";
    std::string response =
        "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
        "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " + std::to_string(body.size()) +
        "\r\nconnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < response.size()) {
        ssize_t wrote = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(connection, SHUT_RDWR);
}

AuthResult<CallbackParams> Loopback::wait_for_code(Loopback loopback, std::string expected_state,
                                                   std::chrono::milliseconds wait) {
    UniqueFd listener = std::move(loopback.listener);
    auto deadline = steady_clock::now() + wait;
    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return auth_fail(CloudAuthError::Unreachable);
    UniqueFd connection;
    sockaddr_in peer{};
    for (;;) {
        if (loopback.cancel->load()) return auth_fail(CloudAuthError::Rejected);
        socklen_t length = sizeof peer;
        connection =
            UniqueFd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (connection) break;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ETIMEDOUT)
            return auth_fail(CloudAuthError::Unreachable);
        auto now = steady_clock::now();
        if (now >= deadline) return auth_fail(CloudAuthError::TimedOut);
        std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(20), deadline - now));
    }
    // One connection decides the outcome; no second one is ever accepted.
    listener.reset();
    if (!is_loopback_v4(peer)) {
        write_html(connection.get(), 400, kRejectedMessage);
        return auth_fail(CloudAuthError::Rejected);
    }
    auto head = read_headers(connection.get(), deadline);
    if (!head) return std::unexpected(head.error());
    auto target = request_target(*head);
    if (!target) return auth_fail(CloudAuthError::Rejected);
    auto params = callback_params(*target);
    if (!params) return auth_fail(CloudAuthError::Rejected);
    if (!constant_time_equal(params->state, expected_state)) {
        write_html(connection.get(), 400, kRejectedMessage);
        return auth_fail(CloudAuthError::Rejected);
    }
    write_html(connection.get(), 200, kSignedInMessage);
    return params;
}

bool valid_redirect_uri(std::string_view uri) {
    constexpr std::string_view prefix = "http://127.0.0.1:", suffix = "/callback";
    if (!uri.starts_with(prefix) || !uri.ends_with(suffix) || uri.size() < prefix.size() + suffix.size() + 1)
        return false;
    if (uri.find_first_of(" #%?@\\") != uri.npos) return false;
    std::string_view digits = uri.substr(prefix.size(), uri.size() - prefix.size() - suffix.size());
    if (digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
    unsigned port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    return port >= 1 && port <= 65535;
}

}  // namespace quenmarrow::cloud
