// Downloads the package (the single executable) into a temporary file beside
// the running one, verifies its signature and that the signature names the
// offered release's file, and renames it over the executable. Any failure
// removes the temporary file; the executable is then untouched.
#pragma once

#include <expected>
#include <string>

#include "platform/update/minisign.h"
#include "platform/update/update_limits.h"

namespace quenmarrow::platform::update {

inline constexpr std::string_view kUpdateFilePrefix = ".quenmarrow-update-";

// `release_file` is release_file_name() of the offered version and this platform.
std::expected<void, std::string> install_package(const std::string& executable_path, const std::string& url,
                                                 const MinisignKey& key, const MinisignSignature& signature,
                                                 std::string_view release_file, const UpdateLimits& limits);

}  // namespace quenmarrow::platform::update
