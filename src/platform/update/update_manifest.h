// The update manifest as the endpoint serves it: "version", optional "notes"
// and "pub_date", and the package's "url" and "signature" for this platform,
// under "platforms" or at the top level.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/time_text.h"
#include "platform/update/semantic_version.h"

namespace quenmarrow::platform::update {

struct ManifestRelease {
    std::string version;  // as written
    SemanticVersion parsed;
    std::optional<std::string> notes;
    std::optional<common::Rfc3339Parts> published_at;
    std::string url;
    std::string signature;
};

// The platforms key this build looks up: "linux-{machine}" (uname's machine).
std::string platform_key();

// The error is the reason, e.g. "the update manifest has no package for linux-x86_64".
std::expected<ManifestRelease, std::string> parse_update_manifest(std::string_view body,
                                                                  std::string_view platform);

}  // namespace quenmarrow::platform::update
