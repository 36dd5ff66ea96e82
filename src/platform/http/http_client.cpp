// send_request: one EasyTransfer performed on the calling thread. Every request
// gets its own easy handle (nothing shared between callers, no cookies, no
// connection reuse); SharedClient is the way to share connections.
#include "platform/http/http_client.h"

#include "platform/http/easy_transfer.h"

namespace quenmarrow::platform::http {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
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
    auto transfer = EasyTransfer::prepare(request);
    if (!transfer) return std::unexpected(transfer.error());
    return (*transfer)->finish(curl_easy_perform((*transfer)->handle()));
}

}  // namespace quenmarrow::platform::http
