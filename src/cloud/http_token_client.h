// HttpTokenClient: the production TokenEndpoint, one HTTPS form POST per call
// through the platform HTTP layer. Stateless.
#pragma once

#include "cloud/token_endpoint.h"

namespace quenmarrow::cloud {

class HttpTokenClient final : public TokenEndpoint {
public:
    AuthResult<std::string> post_form(std::string_view url, std::string_view body,
                                      std::chrono::milliseconds timeout) override;
};

}  // namespace quenmarrow::cloud
