// The loopback side of the browser sign-in: a listener on 127.0.0.1 that keeps
// taking connections until one carries the expected state or the wait ends.
// Each connection gets its own 5 s to send one bounded request head; one that
// does not carry the state is answered (400 or 404) and closed, and cannot
// hold the attempt. Pure pieces (request line, callback query, the judgement
// of a request, authorization address) are exposed for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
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
inline constexpr std::string_view kNotFoundMessage = "Not found.";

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

inline constexpr std::chrono::seconds kConnectionReadWindow{5};
inline constexpr std::size_t kMaxHeadBytes = 8192;

std::optional<std::string> request_target(std::string_view head);
AuthResult<CallbackParams> callback_params(std::string_view target);

// What one complete request head means for the attempt.
struct RequestVerdict {
    enum class Kind {
        signed_in,    // the expected state with a usable code: answered 200, decides
        rejected,     // the expected state with an "error" or unusable code: decides, no answer
        wrong_state,  // the callback without the expected state: answered 400, the wait goes on
        other_path,   // a GET of anything else: answered 404, the wait goes on
        unreadable,   // not a GET request line, or not UTF-8: closed, the wait goes on
    } kind;
    std::optional<CallbackParams> params;  // for signed_in
};
RequestVerdict judge_request(std::string_view head, std::string_view expected_state);

// Status 200, 400 or 404 with its page; shuts the connection down. Cannot fail.
void write_html(int connection, int status, std::string_view message);

// "http://127.0.0.1:{port}/callback", with the checks the redirect must pass.
bool valid_redirect_uri(std::string_view uri);
// The authorization address: `authorize_url` parsed (NotConfigured when it
// does not parse) with the six parameters appended.
AuthResult<std::string> authorization_url(std::string_view authorize_url, std::string_view client_id,
                                          std::string_view redirect_uri, std::string_view challenge,
                                          std::string_view state);

}  // namespace quenmarrow::cloud
