// The two token URLs are the same address, kept as two fields so the grants can
// be told apart where they are used.
#include "cloud/token_source.h"

namespace quenmarrow::cloud {

TokenSource TokenSource::from_api_origin(std::string_view origin) {
    while (origin.ends_with('/')) origin.remove_suffix(1);
    std::string base(origin);
    return {base + "/api/auth/desktop/authorize", base + "/api/auth/desktop/token",
            base + "/api/auth/desktop/token", base + "/api/auth/desktop/revoke"};
}

}  // namespace quenmarrow::cloud
