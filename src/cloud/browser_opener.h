// BrowserOpener: shows the authorization page to the user. Shared and thread-safe.
// What an opening leaves behind (a page file) lives in the BrowserPage it
// returns; the sign-in drops that when its wait ends, on every path.
#pragma once

#include <memory>
#include <string_view>

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

class BrowserPage {
public:
    virtual ~BrowserPage() = default;
};

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // Null when nothing needs to be kept.
    virtual AuthResult<std::unique_ptr<BrowserPage>> open(std::string_view url) = 0;
};

}  // namespace quenmarrow::cloud
