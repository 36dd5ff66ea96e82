// TokenSource: the sign-in endpoint addresses below the API origin, derived once.
#pragma once

#include <string>
#include <string_view>

namespace quenmarrow::cloud {

struct TokenSource {
    std::string authorize_url;
    std::string exchange_token_url;
    std::string refresh_token_url;
    std::string revoke_url;

    // Every trailing "/" of the origin is dropped first.
    static TokenSource from_api_origin(std::string_view origin);

    bool operator==(const TokenSource&) const = default;
};

}  // namespace quenmarrow::cloud
