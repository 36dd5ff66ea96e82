// TokenEndpoint: the form POSTs of the sign-in endpoints. Blocking, called
// from worker threads only, so implementations are thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

class TokenEndpoint {
public:
    virtual ~TokenEndpoint() = default;
    // The body of a 2xx answer; 400 and 401 are Rejected, anything else Unreachable.
    virtual AuthResult<std::string> post_form(std::string_view url, std::string_view body,
                                              std::chrono::milliseconds timeout) = 0;
};

}  // namespace quenmarrow::cloud
