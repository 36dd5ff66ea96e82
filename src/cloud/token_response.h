// Token replies: the four-key JSON object of the token endpoint, read from an
// object only, and the rules under which it becomes IssuedTokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/cloud_auth_error.h"
#include "json/json.h"

namespace quenmarrow::cloud {

// Reply bodies are read to at most this many bytes.
inline constexpr std::size_t kMaxTokenReplyBytes = 1 << 20;

struct TokenResponseBody {
    std::string access_token;
    std::string token_type;
    std::uint64_t expires_in = 0;
    std::string refresh_token;
};

constexpr auto json_form(json::Tag<TokenResponseBody>) {
    return json::record("TokenResponseBody", json::field("access_token", &TokenResponseBody::access_token),
                        json::field("token_type", &TokenResponseBody::token_type),
                        json::field("expires_in", &TokenResponseBody::expires_in),
                        json::field("refresh_token", &TokenResponseBody::refresh_token))
        .objects_only();
}

struct IssuedTokens {
    std::string access_token;
    std::string refresh_token;
    std::chrono::system_clock::time_point expiry;
};

// Rejected for anything unreadable or out of range; `now` is the moment of acceptance.
AuthResult<IssuedTokens> parse_token_response(std::string_view body,
                                              std::chrono::system_clock::time_point now);

}  // namespace quenmarrow::cloud
