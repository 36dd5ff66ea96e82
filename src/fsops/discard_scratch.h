// discard_scratch: a scratch tree is moved aside under ".quenmarrow-tomb-{uuid}"
// and removed only when its identities held still across two identity maps and
// its content hash is the expected one; otherwise it stays under the tomb name
// (or its own name) for crash recovery. It reports nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"

namespace quenmarrow::fsops {

inline constexpr std::string_view kTombPrefix = ".quenmarrow-tomb-";

// Told the tomb path before anything moves; a failure stops the discard.
using TombReporter = std::function<Result<void>(const std::filesystem::path& tomb)>;

void discard_scratch(const std::filesystem::path& path, const PathIdentity& expected,
                     const std::optional<std::string>& expected_hash, const TombReporter& report_tomb);

}  // namespace quenmarrow::fsops
