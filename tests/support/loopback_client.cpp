// Plain sockets for the loopback side; cpp-httplib's TLS client for the fake.
#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenmarrow::testing {

std::optional<std::string> fetch_redirect(const std::string& url, const std::string& ca_file) {
    constexpr std::string_view prefix = "https://127.0.0.1:";
    if (!url.starts_with(prefix)) return std::nullopt;
    auto slash = url.find('/', prefix.size());
    int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(ca_file.c_str());
    client.enable_server_certificate_verification(true);
    auto response = client.Get(url.substr(slash));
    // A failed connection, a rejected certificate, another status and a missing Location all come
    // back as nullopt, so the caller can't tell them apart.
    if (!response || response->status != 302 || !response->has_header("Location")) return std::nullopt;
    return response->get_header_value("Location");
}

std::string visit_loopback(const std::string& bind_address, int port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    // The zeroed port lets the system pick the source port; only the source address is chosen.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, bind_address.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a write to a peer that has already closed into an error instead of a
    // SIGPIPE that would end the test process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 && !bytes.empty()) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char chunk[4096];
        ssize_t got;
        // Reading ends on the peer's close or an error. No timeout is set, so the peer has to
        // close.
        while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            answer.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

int loopback_port(const std::string& url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix)) return 0;
    int port = 0;
    for (std::size_t i = prefix.size(); i < url.size() && std::isdigit(static_cast<unsigned char>(url[i]));
         ++i)
        port = port * 10 + (url[i] - '0');
    return port;
}

}  // namespace quenmarrow::testing
