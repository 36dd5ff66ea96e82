// UploadHttp: the three requests that change cloud state (revision upload,
// metadata push, favourite push), behind an interface so that tests can stand
// in for the cloud. HttpUploadClient is the production client on the platform
// HTTP layer and has no state. None of the operations fails: every transport
// problem is the absence of a reply, and every status, 2xx or not, is a reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::cloud::upload {

// A reply body is read up to this many bytes; the rest is never read.
inline constexpr std::size_t kMaxUploadReplyBytes = 1'048'576;

struct UploadReply {
    std::uint16_t status = 0;
    std::string body;

    bool operator==(const UploadReply&) const = default;
};

using MaybeReply = std::optional<UploadReply>;

class UploadHttp {
public:
    virtual ~UploadHttp() = default;
    // Each blocks the calling thread; `timeout` covers the whole exchange.
    // `expected_revision` is the cloud revision replaced, or "none".
    virtual MaybeReply post_revision(std::string_view url, std::string_view access_token,
                                     std::string_view idempotency_key, std::string_view expected_revision,
                                     std::string bundle, std::chrono::milliseconds timeout) const = 0;
    virtual MaybeReply patch_json(std::string_view url, std::string_view access_token,
                                  std::string_view idempotency_key, std::string body,
                                  std::chrono::milliseconds timeout) const = 0;
    virtual MaybeReply put_json(std::string_view url, std::string_view access_token,
                                std::string_view idempotency_key, std::string body,
                                std::chrono::milliseconds timeout) const = 0;
};

using UploadHttpHandle = std::shared_ptr<const UploadHttp>;

class HttpUploadClient final : public UploadHttp {
public:
    MaybeReply post_revision(std::string_view url, std::string_view access_token,
                             std::string_view idempotency_key, std::string_view expected_revision,
                             std::string bundle, std::chrono::milliseconds timeout) const override;
    MaybeReply patch_json(std::string_view url, std::string_view access_token,
                          std::string_view idempotency_key, std::string body,
                          std::chrono::milliseconds timeout) const override;
    MaybeReply put_json(std::string_view url, std::string_view access_token, std::string_view idempotency_key,
                        std::string body, std::chrono::milliseconds timeout) const override;
};

}  // namespace quenmarrow::cloud::upload
