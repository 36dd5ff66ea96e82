// BrowserOpener: shows the authorization page to the user. Shared and thread-safe.
#pragma once

#include <string_view>

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    virtual AuthResult<void> open(std::string_view url) = 0;
};

}  // namespace quenmarrow::cloud
