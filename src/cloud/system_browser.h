// SystemBrowser: the production BrowserOpener, the system's default browser
// through the validated URL opener. Only "opened" is success.
#pragma once

#include "cloud/browser_opener.h"

namespace quenmarrow::cloud {

class SystemBrowser final : public BrowserOpener {
public:
    AuthResult<void> open(std::string_view url) override;
};

}  // namespace quenmarrow::cloud
