// What is at a path when a plan is prepared, compared again before the apply
// changes it, and the binding of a destination about to be replaced to the
// very entry that was compared.
#pragma once

#include <filesystem>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "fsops/identity_renames.h"
#include "models/plan_operation_parts.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::plans {

inline constexpr std::string_view kDestinationChanged =
    "Placement destination changed after the plan was prepared";

Result<models::PathPrecondition> path_precondition(const std::filesystem::path& path);
// The SHA-256 of a regular file, streamed from a no-follow non-blocking open.
Result<std::string> file_sha256(const std::filesystem::path& path);
Result<void> ensure_destination_precondition(const std::filesystem::path& path,
                                             const models::PathPrecondition& expected);

struct BoundDestination {
    fsops::PathIdentity identity;
    platform::sys::UniqueFd fd;  // held while the entry is moved or replaced
};
Result<BoundDestination> bind_destination_identity(const std::filesystem::path& path,
                                                   const models::PathPrecondition& expected);

// A creation that met an entry at a destination that had to be absent is a stale plan.
CoreError map_absent_create_conflict(bool destination_existed, CoreError error);

}  // namespace quenmarrow::plans
