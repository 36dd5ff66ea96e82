// forwarded_request_headers: of the page's request headers only accept,
// authorization, content-type and idempotency-key go on, names lower-cased,
// a later pair replacing an earlier one, sorted by name. A value over 8,192
// bytes or holding CR or LF is dropped without a word.
#pragma once

#include <vector>

#include "models/sync_bridge.h"

namespace quenmarrow::cloud::sync_bridge {

inline constexpr std::size_t kMaxRequestHeaderValueBytes = 8'192;

std::vector<models::HeaderPair> forwarded_request_headers(const std::vector<models::HeaderPair>& headers);

}  // namespace quenmarrow::cloud::sync_bridge
