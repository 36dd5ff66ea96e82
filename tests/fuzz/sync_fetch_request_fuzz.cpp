// A page's bridge request from any text: read as SyncFetchRequest, validated,
// its headers filtered. What is accepted carries the API origin and passes the
// route table; at most four headers go on, sorted, none with CR or LF.
#include "cloud/sync_bridge/request_headers.h"
#include "cloud/sync_bridge/routes.h"
#include "cloud/sync_bridge/validate_request.h"
#include "fuzz_support.h"
#include "json/json.h"
#include "models/sync_bridge.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = json::read_text<models::SyncFetchRequest>(fuzz::text_of(data, size));
    if (!request) return 0;
    constexpr const char* kOrigin = "https://api.example.test";
    if (auto validated = cloud::sync_bridge::validate_request(kOrigin, *request)) {
        fuzz::require(validated->url.origin() == "https://api.example.test:443", "another origin was accepted");
        fuzz::require(!validated->url.has_user && !validated->url.has_password, "a user part was accepted");
        fuzz::require(cloud::sync_bridge::allowed_route(validated->method, validated->url),
                      "a route outside the table was accepted");
        fuzz::require(!request->body || request->body->size() <= cloud::sync_bridge::kMaxRequestBodyBytes,
                      "a body over 1 MiB was accepted");
    }
    auto headers = cloud::sync_bridge::forwarded_request_headers(request->headers);
    fuzz::require(headers.size() <= 4, "more than four headers go on");
    for (std::size_t i = 0; i < headers.size(); ++i) {
        fuzz::require(i == 0 || headers[i - 1].first < headers[i].first, "headers are not sorted and unique");
        fuzz::require(headers[i].second.find_first_of("\r\n") == std::string::npos, "a CR or LF goes on");
        fuzz::require(headers[i].second.size() <= 8192, "an over-long value goes on");
    }
    return 0;
}
