// The loopback side of the browser sign-in: a listener on 127.0.0.1 that takes
// exactly one connection, reads one bounded request head, checks the callback
// and answers a small page. Pure pieces (request line, callback query,
// authorization address) are exposed for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_auth_error.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::cloud {

inline constexpr std::string_view kSignedInMessage =
    "Signed in. You can close this window and return to Quenmarrow.";
inline constexpr std::string_view kRejectedMessage =
    "Sign-in was rejected. Return to Quenmarrow and try again.";

struct CallbackParams {
    std::string code;
    std::string state;
};

struct Loopback {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    platform::sys::UniqueFd listener;
    std::uint16_t port = 0;

    // IPv4 127.0.0.1, port 0, close-on-exec. Unreachable when it cannot be
    // bound or read back, Rejected when the bound address is not 127.0.0.1.
    static AuthResult<Loopback> bind();
    // Takes the listener over and closes it on every path.
    static AuthResult<CallbackParams> wait_for_code(Loopback loopback, std::string expected_state,
                                                    std::chrono::milliseconds wait);
};

using SteadyDeadline = std::chrono::steady_clock::time_point;

AuthResult<std::string> read_headers(int connection, SteadyDeadline deadline);
std::optional<std::string> request_target(std::string_view head);
AuthResult<CallbackParams> callback_params(std::string_view target);
void write_html(int connection, int status, std::string_view message);

// "http://127.0.0.1:{port}/callback", with the checks the redirect must pass.
bool valid_redirect_uri(std::string_view uri);
// The authorization address: `authorize_url` parsed (NotConfigured when it
// does not parse) with the six parameters appended.
AuthResult<std::string> authorization_url(std::string_view authorize_url, std::string_view client_id,
                                          std::string_view redirect_uri, std::string_view challenge,
                                          std::string_view state);

}  // namespace quenmarrow::cloud
