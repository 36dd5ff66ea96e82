// The sign-in records handed to the page: CloudSession (whether a sign-in is
// usable, and which of the three states) and CloudAccessToken (a bearer token
// and its expiry, "YYYY-MM-DDTHH:MM:SSZ").
#pragma once

#include <string>

#include "json/json.h"

namespace quenmarrow::models {

struct CloudSession {
    bool signed_in = false;
    std::string state;  // "signed_in", "signed_out" or "unsupported_platform"

    static CloudSession signed_in_now() { return {true, "signed_in"}; }
    static CloudSession signed_out() { return {false, "signed_out"}; }
    static CloudSession unsupported_platform() { return {false, "unsupported_platform"}; }

    bool operator==(const CloudSession&) const = default;
};
constexpr auto json_form(json::Tag<CloudSession>) {
    return json::record("CloudSession", json::field("signedIn", &CloudSession::signed_in),
                        json::field("state", &CloudSession::state));
}

struct CloudAccessToken {
    std::string access_token;
    std::string expires_at;

    bool operator==(const CloudAccessToken&) const = default;
};
constexpr auto json_form(json::Tag<CloudAccessToken>) {
    return json::record("CloudAccessToken", json::field("accessToken", &CloudAccessToken::access_token),
                        json::field("expiresAt", &CloudAccessToken::expires_at));
}

}  // namespace quenmarrow::models
