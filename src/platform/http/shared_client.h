// SharedClient: one libcurl multi handle driven by one transfer thread, so
// every request it sends shares one connection cache and no caller's thread
// waits while a request is in flight. Each completion is handed to the
// request's callback on the transfer thread, which must return quickly (hand
// the response on, never wait). A client lives for the rest of the process.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/http_client.h"

namespace quenmarrow::platform::http {

using HttpOutcome = std::expected<HttpResponse, HttpError>;
using HttpDone = std::function<void(HttpOutcome)>;

class SharedClient {
public:
    // A running client, or the text of why none could be made.
    static std::expected<std::shared_ptr<SharedClient>, std::string> create();
    ~SharedClient();
    SharedClient(const SharedClient&) = delete;
    SharedClient& operator=(const SharedClient&) = delete;

    // Queues the request; `done` is called exactly once (a request that cannot
    // be prepared is answered at once, on the caller's thread).
    void start(HttpRequest request, HttpDone done);

    struct Impl;

private:
    explicit SharedClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenmarrow::platform::http
