// GET and a bodiless DELETE go without a content-length; POST, PUT and PATCH
// always carry one (0 without a body). No header goes but the host and the
// forwarded ones. Every failure to send or read is the one unreachable text.
#include "cloud/sync_bridge/forward.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "cloud/sync_bridge/answer_head.h"
#include "cloud/sync_bridge/bridge_errors.h"
#include "cloud/sync_bridge/once_cell.h"
#include "cloud/sync_bridge/request_headers.h"
#include "common/ascii.h"
#include "common/utf8.h"

namespace quenmarrow::cloud::sync_bridge {

namespace {

// Guards `timeouts`, which is copied whole in both directions so that a reader never gets one old
// limit and one new.
std::mutex timeouts_lock;
BridgeTimeouts timeouts;

// The empty test is needed because all_of accepts an empty range.
bool method_token(std::string_view method) {
    return !method.empty() && std::all_of(method.begin(), method.end(), common::http_token_char);
}

}  // namespace

BridgeTimeouts bridge_timeouts() {
    std::lock_guard lock(timeouts_lock);
    return timeouts;
}

#ifdef QM_TEST_BUILD
void set_test_bridge_timeouts(BridgeTimeouts values) {
    std::lock_guard lock(timeouts_lock);
    timeouts = values;
}
#endif

namespace {

// A cell together with the builder that fills it. Keeping both behind one pointer lets a single
// store replace them as a pair.
struct ClientCell {
    OnceCell<std::shared_ptr<platform::http::SharedClient>> cell;
    std::function<SharedClientResult()> build;
};

// Never freed: transfers may run on a client until the process ends.
std::atomic<ClientCell*>& client_cell() {
    // The static is initialised once even when threads race to it. This makes only the cell; the
    // client is built at the first http_client call.
    static std::atomic<ClientCell*> cell{new ClientCell{{}, [] { return platform::http::SharedClient::create(); }}};
    return cell;
}

}  // namespace

const SharedClientResult& http_client() {
    // Loaded once, so the cell and its builder belong together. The returned reference stays valid
    // after a swap because the old cell is left allocated.
    ClientCell* current = client_cell().load();
    return current->cell.get(current->build);
}

#ifdef QM_TEST_BUILD
void restart_test_http_client(std::function<SharedClientResult()> build) {
    client_cell().store(new ClientCell{{}, std::move(build)});
}
#endif

FetchResult read_answer(platform::http::HttpOutcome outcome) {
    if (!outcome) return std::unexpected(unreachable());
    // Tested before the cast to 16 bits below, which would wrap: 65,736 would otherwise arrive as
    // 200.
    if (outcome->status < 100 || outcome->status > 599) return std::unexpected(unreachable());
    auto headers = answer_headers(outcome->header_lines);
    if (!headers) return std::unexpected(unreachable());
    if (!common::is_valid_utf8(outcome->body)) return std::unexpected(unreachable());
    return models::SyncFetchResponse{static_cast<std::uint16_t>(outcome->status), std::move(*headers),
                                     std::move(outcome->body)};
}

void forward(platform::http::SharedClient& client, const ValidatedRequest& request,
             const std::vector<models::HeaderPair>& headers, const std::optional<std::string>& body, Post post,
             FetchDone done) {
    // A method that is no HTTP token is answered at once on the caller's thread, before anything
    // is sent and without `post`.
    if (!method_token(request.method)) {
        done(std::unexpected(not_allowed()));
        return;
    }
    platform::http::HttpRequest http;
    http.method = request.method;
    // The handle comes from the URL parsed during validation, so the address text is not parsed
    // again here and cannot be read differently.
    http.url_handle = request.url.handle;
    http.headers = forwarded_request_headers(headers);
    const bool carries_length = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    http.bodiless = !carries_length && !body;
    if (body) http.body = *body;
    // One copy serves both limits, so a change made meanwhile cannot mix them.
    const BridgeTimeouts limits = bridge_timeouts();
    http.timeout = limits.whole;
    http.connect_timeout = limits.connect;
    http.max_body_bytes = kMaxAnswerBodyBytes;
    client.start(std::move(http), [post = std::move(post), done = std::move(done)](
                                      platform::http::HttpOutcome outcome) mutable {
        // `post` takes a std::function, whose callable must be copyable. Behind a shared pointer a
        // copy of the job copies the pointer and not a body of up to 64 MiB.
        auto shared = std::make_shared<platform::http::HttpOutcome>(std::move(outcome));
        // The job moves the outcome out, so it must run only once; a second run would read an
        // emptied answer.
        post([shared, done = std::move(done)] { done(read_answer(std::move(*shared))); });
    });
}

}  // namespace quenmarrow::cloud::sync_bridge
