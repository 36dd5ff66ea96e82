// Missing or repeated keys and wrong JSON types fail in the reader; the value
// rules follow. The expiry must stay representable on the system clock.
#include "cloud/token_response.h"

namespace quenmarrow::cloud {

namespace {

bool is_bearer(std::string_view type) {
    if (type.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = type[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "bearer"[i]) return false;
    }
    return true;
}

}  // namespace

AuthResult<IssuedTokens> parse_token_response(std::string_view body,
                                              std::chrono::system_clock::time_point now) {
    auto read = json::read_text<TokenResponseBody>(body);
    if (!read) return auth_fail(CloudAuthError::Rejected);
    if (!is_bearer(read->token_type) || read->access_token.empty() || read->refresh_token.empty())
        return auth_fail(CloudAuthError::Rejected);
    if (read->expires_in < 1 || read->expires_in > 3600) return auth_fail(CloudAuthError::Rejected);
    auto lifetime = std::chrono::seconds(read->expires_in);
    if (now > std::chrono::system_clock::time_point::max() - lifetime)
        return auth_fail(CloudAuthError::Rejected);
    return IssuedTokens{std::move(read->access_token), std::move(read->refresh_token), now + lifetime};
}

}  // namespace quenmarrow::cloud
