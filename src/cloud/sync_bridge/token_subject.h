// token_subject: the "sub" member of an access token's payload (its second
// dot-separated part, URL-safe Base64, trailing "=" ignored), when it is a
// string of 1 to 200 bytes without control characters. The token's signature
// is not checked: the subject only names the account's cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::cloud::sync_bridge {

inline constexpr std::size_t kMaxSubjectBytes = 200;

std::optional<std::string> token_subject(std::string_view token);

}  // namespace quenmarrow::cloud::sync_bridge
