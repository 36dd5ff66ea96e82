// CatalogHttp: the one authenticated GET of catalog reads, behind an interface
// so that tests can stand in for the cloud. HttpCatalogClient is the
// production client on the platform HTTP layer and has no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/catalog/catalog_error.h"

namespace quenmarrow::cloud::catalog {

// Outside input is bounded while read; a 5,000-skill list is about 3 MB.
inline constexpr std::size_t kMaxCatalogBodyBytes = std::size_t{64} << 20;

class CatalogHttp {
public:
    virtual ~CatalogHttp() = default;
    // Blocks the calling thread; the body bytes of a 2xx answer.
    virtual CatalogResult<std::string> get_bearer(std::string_view url, std::string_view access_token,
                                                  std::chrono::milliseconds timeout) const = 0;
};

using CatalogHttpHandle = std::shared_ptr<const CatalogHttp>;

class HttpCatalogClient final : public CatalogHttp {
public:
    CatalogResult<std::string> get_bearer(std::string_view url, std::string_view access_token,
                                          std::chrono::milliseconds timeout) const override;
};

}  // namespace quenmarrow::cloud::catalog
