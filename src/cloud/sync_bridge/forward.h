// The bridge's sending side. http_client is the process's one SharedClient
// (built on first use; a failed build's text answers every later call).
// forward sends one validated request on it and answers through `done`,
// which runs on the thread `post` hands it to: the transfer thread only moves
// bytes, the answer's checks run there.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/sync_bridge/validate_request.h"
#include "models/sync_bridge.h"
#include "platform/http/shared_client.h"

namespace quenmarrow::cloud::sync_bridge {

inline constexpr std::size_t kMaxAnswerBodyBytes = 67'108'864;

struct BridgeTimeouts {
    std::chrono::milliseconds whole{90'000};
    std::chrono::milliseconds connect{10'000};
};
BridgeTimeouts bridge_timeouts();
#ifdef QM_TEST_BUILD
void set_test_bridge_timeouts(BridgeTimeouts timeouts);
#endif

using SharedClientResult = std::expected<std::shared_ptr<platform::http::SharedClient>, std::string>;
const SharedClientResult& http_client();
#ifdef QM_TEST_BUILD
// From now on http_client() answers a fresh cell that `build` fills on first
// use; the client built before stays alive, as a client always does.
void restart_test_http_client(std::function<SharedClientResult()> build);
#endif

using FetchResult = std::expected<models::SyncFetchResponse, std::string>;
using FetchDone = std::function<void(FetchResult)>;
// Runs a job elsewhere (the task pool); may run it at once.
using Post = std::function<void(std::function<void()>)>;

// The answer as the page gets it: status 100-599, the returned header pairs,
// the body as UTF-8 text; anything else is unreachable.
FetchResult read_answer(platform::http::HttpOutcome outcome);

void forward(platform::http::SharedClient& client, const ValidatedRequest& request,
             const std::vector<models::HeaderPair>& headers, const std::optional<std::string>& body, Post post,
             FetchDone done);

}  // namespace quenmarrow::cloud::sync_bridge
