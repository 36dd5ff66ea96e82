// No condition has a text of its own: every refusal is the one configuration
// message.
#include "cloud/csp.h"

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

Result<std::string> configured_http_origin(std::string_view origin) {
    auto refused = [] { return fail(to_core_error(CloudAuthError::NotConfigured)); };
    if (origin.empty() || origin.size() > 200) return refused();
    if (origin.find_first_of("\n\r \"#'*;?@\\") != origin.npos) return refused();
    std::string_view host;
    if (origin.starts_with("https://"))
        host = origin.substr(8);
    else if (origin.starts_with("http://"))
        host = origin.substr(7);
    else
        return refused();
    if (host.empty() || host.find('/') != host.npos || host.ends_with('.') || host.find("..") != host.npos)
        return refused();
    return std::string(origin);
}

}  // namespace quenmarrow::cloud
