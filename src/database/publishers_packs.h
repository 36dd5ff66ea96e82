// Publishers and packs of the catalog. Edits keep a row's provenance and
// creation time; a pack belongs to one publisher, which the schema keeps from
// being deleted while packs or metadata use it.
#pragma once

#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "models/catalog.h"

namespace quenmarrow::database {

// "verified_cloud" and "bundled" as stored; any other text reads as local.
models::CatalogProvenance provenance_from_string(std::string_view text);

// By lower(display name).
Result<std::vector<models::Publisher>> list_publishers(const LibraryDatabase& db);
// By sort order, then lower(display name).
Result<std::vector<models::Pack>> list_packs(const LibraryDatabase& db);
Result<models::Publisher> save_publisher(LibraryDatabase& db, const models::PublisherInput& input,
                                         std::string_view now);
// A pack saved without a sort order gets order 0.
Result<models::Pack> save_pack(LibraryDatabase& db, const models::PackInput& input, std::string_view now);
// The list must hold each of the publisher's packs exactly once.
Result<void> reorder_packs(LibraryDatabase& db, std::string_view publisher_id, const std::vector<std::string>& pack_ids);

}  // namespace quenmarrow::database
