// The fetch bridge's two commands: cloud_sync_fetch (answered from its
// transfer's completion, so no thread waits for the cloud) and
// cloud_sync_account (one blocking job), and the shared CatalogCache as an
// injected parameter.
#pragma once

#include "cloud/sync_bridge/catalog_cache.h"
#include "models/sync_bridge.h"
#include "shell/command_registry.h"

namespace quenmarrow::shell {

template <>
struct InjectedParameter<std::shared_ptr<cloud::sync_bridge::CatalogCache>>
    : SharedParameter<cloud::sync_bridge::CatalogCache, Injected::cache> {};

void register_sync_bridge_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
