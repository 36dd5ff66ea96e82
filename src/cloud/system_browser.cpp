// An invalid address and one the system refused are both Rejected.
#include "cloud/system_browser.h"

#include "platform/url/url_opener.h"

namespace quenmarrow::cloud {

AuthResult<void> SystemBrowser::open(std::string_view url) {
    if (platform::url::open_http_url(url) != platform::url::OpenUrlOutcome::opened)
        return auth_fail(CloudAuthError::Rejected);
    return {};
}

}  // namespace quenmarrow::cloud
