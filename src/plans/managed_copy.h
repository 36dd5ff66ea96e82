// Replacing a managed copy with a copy of a source whose tree hash the caller
// already holds: taken just before from the source, or the bytes this system
// wrote there. The new copy is checked against it from the bytes it wrote, so
// the source is read once; a copy that differs is discarded and fails.
#pragma once

#include <filesystem>
#include <string>

#include "error/core_error.h"
#include "models/plan_operation_parts.h"

namespace quenmarrow::service {

class QuenmarrowService;

Result<void> replace_managed_copy(QuenmarrowService& service, const std::filesystem::path& root,
                                  const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const models::PathPrecondition& precondition, const std::string& source_hash);

}  // namespace quenmarrow::service
