// The easy-handle set-up both ways of sending share. libcurl's own default
// Accept, Content-Type and Expect are suppressed so the caller's list is the
// whole set; the body cap is enforced in the write callback (or the body cut
// there, when the request asks for it), and a declared length is refused at
// the head and otherwise reserved once.
#include "platform/http/easy_transfer.h"

#include <csignal>
#include <mutex>

#include "common/huge_pages.h"
#include "platform/http/curl_failure.h"

#ifdef QM_TEST_BUILD
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/http/test_cloud_environment.h"
#include "platform/http/test_connect_to.h"
#endif

namespace quenmarrow::platform::http {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool safe_header_text(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos;
}

#ifdef QM_TEST_BUILD
// Only loopback IPv4 peers get a socket.
curl_socket_t open_loopback_only(void*, curlsocktype, curl_sockaddr* address) {
    bool loopback = false;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
        const auto* peer = reinterpret_cast<const sockaddr_in*>(&address->addr);
        loopback = (ntohl(peer->sin_addr.s_addr) >> 24) == 127;
    }
    if (!loopback) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}
#endif

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<EasyTransfer*>(user);
    std::string_view line(data, size * count);
    // Trailers of a chunked body come after it; they are no part of the head.
    if (transfer.in_body) return size * count;
    if (line.starts_with("HTTP/")) transfer.response.header_lines.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
        transfer.response.header_lines.emplace_back(line);
        return size * count;
    }
    long status = 0;
    curl_easy_getinfo(transfer.handle(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (status >= 200 && declared >= 0) {
        const std::size_t cap = transfer.request->max_body_bytes;
        const bool over = static_cast<std::size_t>(declared) > cap;
        if (over && !transfer.request->cut_at_cap) {
            transfer.declared_over_cap = true;
            return 0;
        }
        if (!transfer.request->body_sink) {
            auto& body = transfer.response.body;
            body.reserve(over ? cap : static_cast<std::size_t>(declared));
            common::prefer_huge_pages(body.data(), body.capacity());
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<EasyTransfer*>(user);
    transfer.in_body = true;
    size_t bytes = size * count;
    const auto& sink = transfer.request->body_sink;
    std::size_t held = sink ? transfer.sunk : transfer.response.body.size();
    const std::size_t room = transfer.request->max_body_bytes - held;
    if (bytes > room) {
        if (!transfer.request->cut_at_cap) {
            transfer.over_cap = true;
            return 0;
        }
        // Keep what fits, then stop reading: the answer ends here.
        transfer.cut = true;
        // A sink that refuses the last block makes it a read failure after all.
        if (room > 0 && on_body(data, 1, room, user) != room) transfer.cut = false;
        return 0;
    }
    if (!sink) {
        transfer.response.body.append(data, bytes);
        return bytes;
    }
    transfer.sunk += bytes;
    long status = 0;
    curl_easy_getinfo(transfer.handle(), CURLINFO_RESPONSE_CODE, &status);
    return sink(status, std::string_view(data, bytes)) ? bytes : 0;
}

HttpFailure failure_of(CURLcode code, const EasyTransfer& transfer) {
    long request_bytes = 0;
    curl_easy_getinfo(transfer.handle(), CURLINFO_REQUEST_SIZE, &request_bytes);
    long status = 0;
    curl_easy_getinfo(transfer.handle(), CURLINFO_RESPONSE_CODE, &status);
    const bool sent = request_bytes > 0 || status != 0 || !transfer.response.header_lines.empty();
    return failure_kind(code, TransferFacts{sent, transfer.over_cap, transfer.declared_over_cap});
}

}  // namespace

bool curl_ready() {
    static std::once_flag global_init;
    static bool initialised = false;
    std::call_once(global_init, [] {
        // With CURLOPT_NOSIGNAL curl leaves SIGPIPE as it is, so a peer closing the
        // connection during a TLS write would end the whole process; the write fails
        // with EPIPE instead.
        std::signal(SIGPIPE, SIG_IGN);
        initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    return initialised;
}

std::expected<std::unique_ptr<EasyTransfer>, HttpError> EasyTransfer::prepare(const HttpRequest& request) {
    if (!curl_ready()) return std::unexpected(HttpError{HttpFailure::not_built});
    std::unique_ptr<EasyTransfer> transfer(new EasyTransfer());
    transfer->request = &request;

    bool has_accept = false, has_content_type = false;
    auto append = [&](const std::string& line) {
        // The head of a non-empty list stays the same; only the first append makes it.
        curl_slist* head = curl_slist_append(transfer->headers_.get(), line.c_str());
        if (head && !transfer->headers_) transfer->headers_.reset(head);
        return head != nullptr;
    };
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !safe_header_text(name) || name.find(':') != name.npos || !safe_header_text(value))
            return std::unexpected(HttpError{HttpFailure::bad_header});
        std::string lowered;
        for (char c : name) lowered += lower_ascii(c);
        has_accept = has_accept || lowered == "accept";
        has_content_type = has_content_type || lowered == "content-type";
        // libcurl sends "name;" as a header with an empty value.
        if (!append(value.empty() ? lowered + ";" : lowered + ": " + value))
            return std::unexpected(HttpError{HttpFailure::not_built});
    }
    bool suppressed = append("Expect:") && (has_accept || append("Accept:")) &&
                      (has_content_type || append("Content-Type:"));
    if (!suppressed) return std::unexpected(HttpError{HttpFailure::not_built});

    transfer->handle_.reset(curl_easy_init());
    if (!transfer->handle_ || !transfer->configure()) return std::unexpected(HttpError{HttpFailure::not_built});
    return transfer;
}

bool EasyTransfer::configure() {
    CURL* handle = handle_.get();
    const HttpRequest* request = this->request;
    const bool addressed = request->url_handle
                               ? curl_easy_setopt(handle, CURLOPT_CURLU, request->url_handle.get()) == CURLE_OK
                               : curl_easy_setopt(handle, CURLOPT_URL, request->url.c_str()) == CURLE_OK;
    bool ok = addressed && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request->timeout.count())) ==
                  CURLE_OK &&
              (!request->connect_timeout ||
               curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(request->connect_timeout->count())) == CURLE_OK) &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              // libcurl's liveness check takes a TLS connection whose peer has sent its
              // close alert for a live one (the alert is data waiting), and gives up after
              // a few such picks; an idle cache full of them fails every request. So a
              // connection idle for a whole second is never reused.
              curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (!ok) return false;
    if (request->bodiless || (request->method == "GET" && request->body.empty())) {
        ok = curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        if (ok && request->method != "GET")
            ok = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request->method.c_str()) == CURLE_OK;
    } else {
        ok = curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size())) ==
                 CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request->body.data()) == CURLE_OK;
        if (ok && request->method != "POST")
            ok = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request->method.c_str()) == CURLE_OK;
    }
#ifdef QM_TEST_BUILD
    ok = ok && curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_loopback_only) == CURLE_OK;
    auto ports = test_connect_to();
    if (!ports.empty()) {
        for (const auto& [host, port] : ports) {
            std::string line = host + ":443:127.0.0.1:" + std::to_string(port);
            curl_slist* head = curl_slist_append(connect_to_.get(), line.c_str());
            if (!head) return false;
            if (!connect_to_) connect_to_.reset(head);
        }
        ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to_.get()) == CURLE_OK;
    }
    if (auto file = test_cloud_environment().ca_file) {
        ca_file_ = *file;
        ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str()) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
#endif
    return ok;
}

std::expected<HttpResponse, HttpError> EasyTransfer::finish(CURLcode code) {
    long status = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    const bool cut_here = code == CURLE_WRITE_ERROR && cut;
    if (code != CURLE_OK && !cut_here) return std::unexpected(HttpError{failure_of(code, *this), status});
    response.status = status;
    return std::move(response);
}

}  // namespace quenmarrow::platform::http
