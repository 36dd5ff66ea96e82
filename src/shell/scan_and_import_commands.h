// The inventory scan and the URL import: long library work run on the
// runtime's blocking pool while the command's task waits. Neither looks at the
// isolated test mode.
#pragma once

#include <memory>

#include "models/documents.h"
#include "shell/command_registry.h"

namespace quenmarrow::shell {

// The whole scan as one blocking-pool job; a job that throws or is dropped
// fails with "Inventory scan task failed: {error}".
Result<models::ScanResult> scan_inventory_async(const AppHandle& app,
                                                const std::shared_ptr<service::QuenmarrowService>& service);

void register_scan_and_import_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
