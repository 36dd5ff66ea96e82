// libcurl behind send_request. Every request gets its own easy handle (nothing
// shared between callers, no cookies, no connection reuse), libcurl's own
// default Accept and Content-Type are suppressed so the caller's list is the
// whole set, and the body cap is enforced in the write callback.
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <csignal>
#include <memory>
#include <mutex>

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

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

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

struct Transfer {
    HttpResponse response;
    const std::function<bool(long, std::string_view)>* sink = nullptr;
    std::size_t sunk = 0;
    std::size_t cap = 0;
    CURL* handle = nullptr;
    bool over_cap = false;
    bool declared_over_cap = false;
#ifdef QM_TEST_BUILD
    HeaderList connect_to;
#endif
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) transfer.response.header_lines.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
        transfer.response.header_lines.emplace_back(line);
        return size * count;
    }
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (status >= 200 && declared >= 0 && static_cast<std::size_t>(declared) > transfer.cap) {
        transfer.declared_over_cap = true;
        return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    std::size_t held = transfer.sink ? transfer.sunk : transfer.response.body.size();
    if (bytes > transfer.cap - held) {
        transfer.over_cap = true;
        return 0;
    }
    if (!transfer.sink) {
        transfer.response.body.append(data, bytes);
        return bytes;
    }
    transfer.sunk += bytes;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    return (*transfer.sink)(status, std::string_view(data, bytes)) ? bytes : 0;
}

HttpFailure failure_of(CURLcode code, const Transfer& transfer) {
    long request_bytes = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_REQUEST_SIZE, &request_bytes);
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool sent = request_bytes > 0 || status != 0 || !transfer.response.header_lines.empty();
    return failure_kind(code, TransferFacts{sent, transfer.over_cap, transfer.declared_over_cap});
}

bool configure(CURL* handle, const HttpRequest& request, curl_slist* headers, Transfer& transfer) {
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) ==
                  CURLE_OK &&
              (!request.connect_timeout ||
               curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(request.connect_timeout->count())) == CURLE_OK) &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!ok) return false;
    if (request.method == "GET" && request.body.empty()) {
        ok = curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
        ok = curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
        if (ok && request.method != "POST")
            ok = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
#ifdef QM_TEST_BUILD
    ok = ok && curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_loopback_only) == CURLE_OK;
    auto ports = test_connect_to();
    if (!ports.empty()) {
        transfer.connect_to.reset();
        for (const auto& [host, port] : ports) {
            std::string line = host + ":443:127.0.0.1:" + std::to_string(port);
            curl_slist* head = curl_slist_append(transfer.connect_to.get(), line.c_str());
            if (!head) return false;
            if (!transfer.connect_to) transfer.connect_to.reset(head);
        }
        ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECT_TO, transfer.connect_to.get()) == CURLE_OK;
    }
    static thread_local std::string ca_file;
    if (auto file = test_cloud_environment().ca_file) {
        ca_file = *file;
        ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
#endif
    return ok;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (std::string_view line : header_lines) {
        auto colon = line.find(':');
        if (colon == line.npos || !equal_ignoring_case(line.substr(0, colon), name)) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

std::expected<HttpResponse, HttpError> send_request(const HttpRequest& request) {
    static std::once_flag global_init;
    static bool initialised = false;
    std::call_once(global_init, [] {
        // With CURLOPT_NOSIGNAL curl leaves SIGPIPE as it is, so a peer closing the
        // connection during a TLS write would end the whole process; the write fails
        // with EPIPE instead.
        std::signal(SIGPIPE, SIG_IGN);
        initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    if (!initialised) return std::unexpected(HttpError{HttpFailure::not_built});

    bool has_accept = false, has_content_type = false;
    HeaderList headers;
    auto append = [&](const std::string& line) {
        // The head of a non-empty list stays the same; only the first append makes it.
        curl_slist* head = curl_slist_append(headers.get(), line.c_str());
        if (head && !headers) headers.reset(head);
        return head != nullptr;
    };
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !safe_header_text(name) || name.find(':') != name.npos ||
            !safe_header_text(value))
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

    EasyHandle handle(curl_easy_init());
    if (!handle) return std::unexpected(HttpError{HttpFailure::not_built});
    Transfer transfer;
    transfer.cap = request.max_body_bytes;
    if (request.body_sink) transfer.sink = &request.body_sink;
    transfer.handle = handle.get();
    if (!configure(handle.get(), request, headers.get(), transfer))
        return std::unexpected(HttpError{HttpFailure::not_built});

    CURLcode code = curl_easy_perform(handle.get());
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) return std::unexpected(HttpError{failure_of(code, transfer), status});
    transfer.response.status = status;
    return std::move(transfer.response);
}

}  // namespace quenmarrow::platform::http
