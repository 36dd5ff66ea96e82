// SystemBrowser: the production BrowserOpener. The address is checked as
// open_http_url checks it, written into a redirect page, and the page's
// "file:" address goes to the system's default handler; the page stays until
// the sign-in drops it. Only "opened" is success.
#pragma once

#include "cloud/browser_opener.h"
#include "platform/url/url_opener.h"

namespace quenmarrow::cloud {

class SystemBrowser final : public BrowserOpener {
public:
    // `launch` opens the page's "file:" address (tests play the browser there).
    explicit SystemBrowser(platform::url::UrlLauncher launch = platform::url::launch_default_handler)
        : launch_(std::move(launch)) {}
    AuthResult<std::unique_ptr<BrowserPage>> open(std::string_view url) override;

private:
    platform::url::UrlLauncher launch_;
};

}  // namespace quenmarrow::cloud
