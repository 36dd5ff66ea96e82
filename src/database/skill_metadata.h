// A skill's catalog metadata: one row plus its pack memberships. A local save
// guards the fields an organization manages against members, keeps the primary
// pack among the memberships and marks what the cloud must hear of; a cloud
// write files the skill under the cloud's publisher and pack.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "models/catalog.h"
#include "models/cloud_import_source.h"

namespace quenmarrow::database {

inline constexpr std::string_view kUnknownCloudPublisherId = "cloud-unknown-publisher";
inline constexpr std::string_view kUnknownCloudPublisherName = "Unknown Publisher";

// The stored fields that a save compares with its input.
struct StoredMetadata {
    std::string display_name;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::string publisher_id;
    std::optional<std::string> primary_pack_id;
    std::optional<std::string> artwork;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    std::vector<std::string> compatible_agents;
    std::optional<std::string> notes;
};

Result<std::optional<models::SkillCatalogMetadata>> skill_metadata(const LibraryDatabase& db,
                                                                   std::string_view skill_id);
Result<models::SkillCatalogMetadata> save_skill_metadata(LibraryDatabase& db, const models::SkillMetadataInput& input,
                                                         std::string_view now);
// True without stored metadata, or when any managed field or the membership set differs.
bool managed_fields_changed(const std::optional<StoredMetadata>& stored, const std::vector<std::string>& stored_pack_ids,
                            const models::SkillMetadataInput& input);
// Runs inside the caller's transaction on `connection`.
Result<void> write_cloud_metadata(const Connection& connection, std::string_view skill_id,
                                  std::string_view display_name, const std::optional<std::string>& short_description,
                                  const models::CloudImportSource& source, std::string_view now);

}  // namespace quenmarrow::database
