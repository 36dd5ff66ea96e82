// The validated release configuration: the compiled update endpoint (parsed)
// and the public key value handed to the self-update service. Built afresh on
// every use, never stored.
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::updater {

struct ReleaseConfig {
    std::string endpoint;
    // Standard Base64 of the key's comment line, LF, key line, LF.
    std::string public_key;

    static Result<ReleaseConfig> compiled();
    // The same checks over given constants.
    static Result<ReleaseConfig> from_constants(std::string_view endpoint, std::string_view public_key);
};

inline constexpr std::string_view kUpdatesUnavailableInBuild =
    "Updates are unavailable in this build. Install an official signed release to receive updates.";

}  // namespace quenmarrow::updater
