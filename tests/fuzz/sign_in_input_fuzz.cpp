// Outside input of the sign-in: token replies from the service and request
// heads from whatever connects to the loopback listener. Any bytes give a
// refusal or a value within the accepted bounds.
#include <chrono>

#include "cloud/form_encoding.h"
#include "cloud/loopback.h"
#include "cloud/token_response.h"
#include "common/utf8.h"
#include "fuzz_support.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    auto now = std::chrono::system_clock::now();
    if (auto tokens = cloud::parse_token_response(text, now)) {
        fuzz::require(!tokens->access_token.empty() && !tokens->refresh_token.empty(),
                      "an empty token was accepted");
        fuzz::require(tokens->expiry > now && tokens->expiry <= now + std::chrono::seconds(3600),
                      "an expiry outside 1 to 3600 seconds was accepted");
    }
    if (auto target = cloud::request_target(text)) {
        fuzz::require(target->starts_with("/callback"), "a target not below /callback passed");
        if (auto params = cloud::callback_params(*target)) {
            fuzz::require(params->code.size() >= 20 && params->code.size() <= 200,
                          "a code out of range passed");
            fuzz::require(params->state.size() >= 16 && params->state.size() <= 128,
                          "a state out of range passed");
        }
    }
    // Only a request that carries the expected state can decide the attempt.
    constexpr std::string_view kState = "expected-state-0123456789";
    auto verdict = cloud::judge_request(text, kState);
    using Kind = cloud::RequestVerdict::Kind;
    if (verdict.kind == Kind::signed_in) {
        fuzz::require(verdict.params && verdict.params->state == kState, "another state signed in");
        auto target = cloud::request_target(text);
        fuzz::require(target && cloud::callback_params(*target), "a request the callback rules refuse signed in");
    }
    if (verdict.kind == Kind::rejected)
        fuzz::require(cloud::request_target(text).has_value(), "a request that is no callback decided");
    for (const auto& [name, value] : cloud::form_parse(text))
        fuzz::require(common::is_valid_utf8(name) && common::is_valid_utf8(value),
                      "a decoded pair is not UTF-8");
    return 0;
}
