// replace_tree_reporting: a destination tree replaced by a verified copy of a
// source. The copy is built under "replacement-{uuid}" in the scratch folder,
// hashed and made durable; then the old tree is moved to "backup-{uuid}"
// (optionally checked against an expected hash) and the copy renamed into
// place. Between those two renames the destination name is empty; the recorder
// is told each step so recovery can tell which side of them a crash fell on.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "fsops/swap_recorder.h"

namespace quenmarrow::fsops {

inline constexpr std::string_view kReplacementPrefix = "replacement-";
inline constexpr std::string_view kBackupPrefix = "backup-";
inline constexpr std::string_view kPutBackMessage =
    "The folder changed while it was being replaced; it was put back as it is.";

struct ReplaceFailure {
    CoreError error;
    // True when the destination is as it was before the call.
    bool destination_unchanged = true;
};

using ReplaceResult = std::expected<void, ReplaceFailure>;

ReplaceResult replace_tree_reporting(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const std::filesystem::path& scratch,
                                     const std::optional<std::string>& expected_hash, SwapRecorder& recorder);

}  // namespace quenmarrow::fsops
