// Shared message helpers of the layer.
#pragma once

#include <filesystem>
#include <string>

namespace quenmarrow::fsops {

// The message for a file that a check of a recorded tree failed to open.
std::string open_failure(int error_number);
std::string display_under_root(const std::filesystem::path& root, const std::filesystem::path& relative);

inline constexpr std::string_view kTooManyOpenFiles =
    "Quenmarrow could not open enough files at once to check this skill. Nothing was changed; close other apps "
    "and try again.";

}  // namespace quenmarrow::fsops
