// An invalid address, a page that cannot be written and one the system
// refused to open are all Rejected; a refused page is removed at once.
#include "cloud/system_browser.h"

#include "cloud/redirect_page.h"

namespace quenmarrow::cloud {

AuthResult<std::unique_ptr<BrowserPage>> SystemBrowser::open(std::string_view url) {
    std::unique_ptr<RedirectPage> page;
    auto outcome = platform::url::open_http_url(url, [&](const std::string& address) {
        auto written = RedirectPage::write(address);
        if (!written) return false;
        page = std::move(*written);
        return launch_(page->file_uri());
    });
    if (outcome != platform::url::OpenUrlOutcome::opened) return auth_fail(CloudAuthError::Rejected);
    return std::unique_ptr<BrowserPage>(std::move(page));
}

}  // namespace quenmarrow::cloud
