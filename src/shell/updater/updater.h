// The work behind the three self-update commands, over the self-update
// service's small interface: each call validates the compiled configuration,
// creates a new updater and drops it at the end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/time_text.h"
#include "error/core_error.h"
#include "models/release.h"
#include "platform/update/self_update_service.h"

namespace quenmarrow::updater {

models::ReleaseStatus release_status(std::string_view current_version);

Result<UpdateCheckResult> check(platform::update::SelfUpdateService& service,
                                std::string_view current_version);

// Runs `restart` once the caller's preconditions hold (the library coordination
// held when a library is configured); answers its failure or its own.
using RestartGate = std::function<Result<void>(const std::function<Result<void>()>& restart)>;

// Returns only when the install or the restart failed.
Result<void> install(platform::update::SelfUpdateService& service, std::string_view current_version,
                     std::string_view expected_version, const RestartGate& gate);

// "2026-03-01 9:05:07.12 +05:30:00": the manifest's own offset, no leading zero
// on the hour, the fraction without trailing zeros (at least one digit).
std::string published_at_text(const common::Rfc3339Parts& time);

}  // namespace quenmarrow::updater
