// EasyTransfer: one request's libcurl easy handle with everything the layer
// sets on it (no redirects, timeouts, verification, the caller's headers and
// nothing else, the caps and, in test builds, the loopback seams), the state
// its callbacks fill, and the reading of the outcome. send_request performs it
// alone; SharedClient runs many on one multi handle. Internal to this folder.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/http_client.h"

namespace quenmarrow::platform::http {

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's process-wide set-up, once; false when it failed.
bool curl_ready();

class EasyTransfer {
public:
    // The handle reads the request's body and address until it is done: the
    // caller keeps `request` alive that long.
    static std::expected<std::unique_ptr<EasyTransfer>, HttpError> prepare(const HttpRequest& request);

    CURL* handle() const { return handle_.get(); }
    // The response, or the failure that `code` and the callbacks' flags mean.
    std::expected<HttpResponse, HttpError> finish(CURLcode code);

    // Callback state; public for the C callbacks.
    const HttpRequest* request = nullptr;
    HttpResponse response;
    std::size_t sunk = 0;
    bool over_cap = false;
    bool declared_over_cap = false;
    bool cut = false;  // stopped at the cap on purpose (cut_at_cap)
    bool in_body = false;

private:
    EasyTransfer() = default;
    bool configure();

    EasyHandle handle_;
    HeaderList headers_;
    HeaderList connect_to_;
    std::string ca_file_;
};

}  // namespace quenmarrow::platform::http
