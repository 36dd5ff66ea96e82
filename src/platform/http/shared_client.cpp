// The transfer thread: adds queued transfers to the multi handle, drives it
// with curl_multi_perform and curl_multi_poll (woken by curl_multi_wakeup when
// a request is queued) and answers each finished transfer. It only moves
// bytes; whatever the answer needs beyond that is the callback's business.
#include "platform/http/shared_client.h"

#include <curl/curl.h>

#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/stay_awake.h"
#include "platform/http/easy_transfer.h"

namespace quenmarrow::platform::http {

namespace {

struct Pending {
    HttpRequest request;
    HttpDone done;
    std::unique_ptr<EasyTransfer> transfer;
};

}  // namespace

struct SharedClient::Impl {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::unique_ptr<Pending>> queued;
    std::unordered_map<CURL*, std::unique_ptr<Pending>> running;

    // A request waits, or a socket has something for a transfer.
    bool something_ready() {
        {
            std::lock_guard lock(mutex);
            if (!queued.empty()) return true;
        }
        int ready = 0;
        curl_multi_poll(multi, nullptr, 0, 0, &ready);
        return ready > 0;
    }

    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Pending>> arrived;
            {
                std::lock_guard lock(mutex);
                arrived.swap(queued);
            }
            bool moved = !arrived.empty();
            for (auto& pending : arrived) {
                CURL* handle = pending->transfer->handle();
                if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
                    pending->done(std::unexpected(HttpError{HttpFailure::not_built}));
                    continue;
                }
                running.emplace(handle, std::move(pending));
            }
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                moved = true;
                auto found = running.find(message->easy_handle);
                if (found == running.end()) continue;
                std::unique_ptr<Pending> pending = std::move(found->second);
                running.erase(found);
                curl_multi_remove_handle(multi, message->easy_handle);
                HttpOutcome outcome = pending->transfer->finish(message->data.result);
                // The connection went back to the cache when the transfer ended;
                // the handle itself is freed after the answer is on its way.
                try {
                    pending->done(std::move(outcome));
                } catch (...) {
                    // A callback that throws loses only its own answer.
                }
            }
            // A request's answer, or the next request, usually follows within moments.
            if (moved) {
                if (common::stay_awake([this] { return something_ready(); })) continue;
                // A look may have taken the wake-up of a request queued just after
                // it: look at the queue once more, after the last look and before
                // sleeping, so a request queued later wakes the sleep below.
                std::lock_guard lock(mutex);
                if (!queued.empty()) continue;
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

SharedClient::SharedClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Never reached in practice: the transfer thread keeps the client alive.
SharedClient::~SharedClient() = default;

std::expected<std::shared_ptr<SharedClient>, std::string> SharedClient::create() {
    if (!curl_ready()) return std::unexpected(std::string("the HTTP library could not be initialised"));
    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    if (!impl->multi) return std::unexpected(std::string("the HTTP client could not be created"));
    // libcurl's default cache size follows the number of transfers in flight,
    // so connections would close whenever the traffic dips; keep them instead.
    if (curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, 64L) != CURLM_OK)
        return std::unexpected(std::string("the HTTP client could not be configured"));
    Impl* raw = impl.get();
    std::shared_ptr<SharedClient> client(new SharedClient(std::move(impl)));
    try {
        // The thread holds the client: neither is ever destroyed.
        std::thread([client, raw] { raw->run(); }).detach();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return client;
}

void SharedClient::start(HttpRequest request, HttpDone done) {
    auto pending = std::make_unique<Pending>();
    pending->request = std::move(request);
    pending->done = std::move(done);
    auto transfer = EasyTransfer::prepare(pending->request);
    if (!transfer) {
        pending->done(std::unexpected(transfer.error()));
        return;
    }
    pending->transfer = std::move(*transfer);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->queued.push_back(std::move(pending));
    }
    curl_multi_wakeup(impl_->multi);
}

}  // namespace quenmarrow::platform::http
