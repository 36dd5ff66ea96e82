// Serving for the browser checks; see asset_server.h. A plain socket loop is
// enough: GET only, "Connection: close", one thread per connection.
#include "asset_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "assets/embedded_assets.h"
#include "config/app_config.h"

namespace quenmarrow::testing {
namespace {

// Answers GET requests, looking first in the pages added by the test and then in the embedded
// asset table. start() opens a listening socket and runs serve() on its own thread; serve() gives
// each accepted connection a further thread, where answer() reads the request and respond() writes
// the reply. Pages have to be added before start(), because the connection threads read that map
// without a lock. Shutdown goes the other way: the serving thread ends first, then the connection
// threads, and the descriptors are closed last.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE
        // would by default end the test process. A send may also take only part of the bytes,
        // hence the loop.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void respond(int fd, int status, std::string_view type, std::string_view policy, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n";
    if (!type.empty()) head += "Content-Type: " + std::string(type) + "\r\n";
    if (!policy.empty()) head += "Content-Security-Policy: " + std::string(policy) + "\r\n";
    write_all(fd, head + "\r\n");
    write_all(fd, body);
}

}  // namespace

AssetServer::AssetServer() = default;

AssetServer::~AssetServer() {
    if (thread_.joinable()) {
        char stop = 1;
        (void)::write(stop_pipe_[1], &stop, 1);
        thread_.join();
    }
    // The serving thread has ended, so this list can no longer grow while it is walked.
    for (std::thread& connection : connections_) connection.join();
    // Descriptors start at -1, so after a start() that failed halfway only the ones really opened
    // are closed.
    for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0) ::close(fd);
}

void AssetServer::add_page(std::string path, std::string body, std::string policy_page) {
    extra_pages_[std::move(path)] = ExtraPage{std::move(body), std::move(policy_page)};
}

bool AssetServer::start() {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return false;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still 0, which lets the system pick a free one; getsockname then
    // reads back the port it chose.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void AssetServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The stop pipe is looked at before accepting, so the destructor's byte ends the loop even
        // when a connection is waiting.
        if (fds[1].revents != 0) return;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // The browser opens spare connections that may never carry a request;
        // each gets its own thread and a read time-out so none holds up the rest.
        timeval timeout{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connections_.emplace_back([this, connection] {
            answer(connection);
            ::close(connection);
        });
    }
}

void AssetServer::answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path?query HTTP/1.1"
    std::size_t start = request.find(' ');
    // For "GET /a?x HTTP/1.1" start is 3 and end is 8, so the path is the 4 characters "/a?x",
    // later cut to "/a". With no first space, end becomes npos too and the request gets a 404.
    std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    if (end == std::string::npos || request.compare(0, start, "GET") != 0) return respond(connection, 404, "", "", "");
    std::string path = request.substr(start + 1, end - start - 1);
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/") path = "/index.html";

    // Added pages come before the embedded table and carry the policy of policy_page, not of their
    // own path.
    if (auto extra = extra_pages_.find(path); extra != extra_pages_.end())
        return respond(connection, 200, "text/html; charset=utf-8",
                       config::page_content_security_policy(extra->second.policy_page), extra->second.body);
    const assets::EmbeddedAsset* asset = assets::find_asset(path);
    // An unknown path and an asset that fails to decompress both end in the 404 below, so asset is
    // not null where its content type is read.
    auto bytes = asset ? assets::decompress_asset(*asset) : Result<std::string>(fail("no entry"));
    if (!bytes) return respond(connection, 404, "", "", "");
    std::string policy = path.ends_with(".html") ? config::page_content_security_policy(path) : std::string();
    respond(connection, 200, asset->content_type, policy, *bytes);
}

}  // namespace quenmarrow::testing
