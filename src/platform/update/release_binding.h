// What binds a signed package to the release it is offered as: the release
// signing puts the package's file name, "quenmarrow-{version}-linux-{arch}",
// in the trusted comment (minisign's "file:" field), which the global
// signature covers. Only a verified signature's comment is worth reading.
#pragma once

#include <string>
#include <string_view>

namespace quenmarrow::platform::update {

inline constexpr std::string_view kPackageDoesNotMatchRelease =
    "The update package does not match the offered release.";

// "quenmarrow-{version}-{platform}", the platform being platform_key()'s "linux-{arch}".
std::string release_file_name(std::string_view version, std::string_view platform);

// Whether the trusted comment's tab-separated fields hold exactly one "file:"
// field and it names exactly `file_name`.
bool signature_names_release(std::string_view trusted_comment, std::string_view file_name);

}  // namespace quenmarrow::platform::update
