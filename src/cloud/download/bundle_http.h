// BundleHttp: the one request of a revision bundle, behind an interface so
// that tests can stand in for the cloud. HttpBundleClient is the production
// client on the platform HTTP layer and has no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::cloud::download {

struct BundleReply {
    std::string body;
    // The first "x-quenmarrow-content-hash" value, only when every byte is a tab or 0x20 to 0x7E.
    std::optional<std::string> announced_hash;
};

class BundleHttp {
public:
    virtual ~BundleHttp() = default;
    // Blocks the calling thread; `timeout` covers the whole exchange.
    virtual Result<BundleReply> get_bundle(std::string_view url, std::string_view access_token,
                                           std::chrono::milliseconds timeout,
                                           std::uint64_t maximum) const = 0;
};

using BundleHttpHandle = std::shared_ptr<const BundleHttp>;

class HttpBundleClient final : public BundleHttp {
public:
    Result<BundleReply> get_bundle(std::string_view url, std::string_view access_token,
                                   std::chrono::milliseconds timeout, std::uint64_t maximum) const override;
};

// The header value as the reply may announce it, or none.
std::optional<std::string> usable_hash_header(std::string_view value);

}  // namespace quenmarrow::cloud::download
