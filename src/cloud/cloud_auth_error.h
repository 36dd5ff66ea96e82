// CloudAuthError: the five failures of every sign-in and token operation. The
// variants and their texts are fixed: other code tests the variants, the error
// mapping reads the texts. No underlying detail is kept.
#pragma once

#include <expected>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::cloud {

enum class CloudAuthError { NotConfigured, Rejected, TimedOut, Unreachable, Required };

std::string_view display_text(CloudAuthError error);
inline CoreError to_core_error(CloudAuthError error) { return CoreError(std::string(display_text(error))); }

template <class T>
using AuthResult = std::expected<T, CloudAuthError>;

inline std::unexpected<CloudAuthError> auth_fail(CloudAuthError error) { return std::unexpected(error); }

}  // namespace quenmarrow::cloud
