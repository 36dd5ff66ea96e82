// The comparable form of a linked skill's catalog metadata, built the same way
// from the cloud's record and from the local link, so that equal metadata gives
// equal snapshots; and the conflicts of cloud updates held back by local edits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/metadata_sync_service.h"
#include "database/cloud_links.h"
#include "models/cloud_import_source.h"
#include "models/cloud_metadata.h"

namespace quenmarrow::cloud::sync {

models::MetadataSnapshot cloud_metadata_snapshot(std::string_view title, const std::optional<std::string>& description,
                                                 const models::CloudImportSource& source);
models::MetadataSnapshot local_metadata_snapshot(const database::LocalCloudLink& link);

// Blocking. One conflict per update whose skill is linked and whose source
// carries a version above 0, in update order; each applies at the link's
// current generation, the one its local side was read at.
Result<std::vector<models::MetadataConflict>> conflicts_for_stale_metadata(
    MetadataSyncService& service, const std::vector<models::CloudMetadataUpdate>& updates);

}  // namespace quenmarrow::cloud::sync
