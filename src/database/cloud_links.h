// Cloud links and the installed-revision bookkeeping: which cloud skill a
// library skill is tied to, the newest cloud revision known, what was
// downloaded, pins, the revision installed before, and for every installed
// content hash the cloud revision that delivered it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "models/cloud_import_source.h"
#include "models/cloud_links.h"

namespace quenmarrow::database {

struct LocalCloudLink {
    std::string skill_id;
    std::string organization_id;
    std::string cloud_skill_id;
    std::optional<std::string> downloaded_hash;
    std::optional<std::string> current_revision_hash;
    std::uint64_t placement_count = 0;
    bool has_drifted_placement = false;
    std::string slug;
    std::optional<std::string> cloud_revision_hash;
    std::optional<std::int64_t> cloud_revision_version;
    std::optional<std::string> last_synced_at;
    std::optional<std::int64_t> cloud_metadata_version;
    bool metadata_dirty = false;
    std::optional<models::OrganizationRole> organization_role;
    std::string title;
    std::optional<std::string> short_description;
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    std::optional<std::string> artwork;
    std::int64_t metadata_generation = 0;
    std::optional<std::string> pinned_revision_id;
    std::optional<std::string> previous_revision_hash;
    std::optional<std::string> previous_revision_id;
    std::optional<std::int64_t> previous_revision_version;
    std::optional<std::string> publisher_name;  // none for the placeholder publisher
    std::optional<std::string> pack_name;
    std::vector<std::string> categories;
    std::optional<std::string> metadata_attempts_json;
};

struct InstalledCloudPointer {
    std::string skill_id;
    std::optional<std::string> cloud_revision_id;
    std::optional<std::string> downloaded_hash;
    std::optional<std::string> current_revision_hash;
    std::optional<std::int64_t> cloud_revision_version;
};

struct CloudRevisionInstall {
    std::string cloud_revision_id;
    std::optional<std::int64_t> cloud_revision_version;

    bool operator==(const CloudRevisionInstall&) const = default;
};

struct CloudRevisionObservation {
    std::string skill_id;
    std::string cloud_revision_id;
    std::string content_hash;
    std::optional<std::int64_t> cloud_revision_version;
    std::string time;
};

std::optional<models::OrganizationRole> organization_role_from_string(std::string_view text);

// In no fixed order; links whose skill row is missing are left out.
Result<std::vector<LocalCloudLink>> local_cloud_links(const LibraryDatabase& db);
Result<std::optional<LocalCloudLink>> local_cloud_link(const LibraryDatabase& db, std::string_view organization_id,
                                                       std::string_view cloud_skill_id);
// Its own transaction: never call it inside another on the same connection.
Result<void> apply_cloud_import(LibraryDatabase& db, std::string_view skill_id, std::string_view title,
                                const std::optional<std::string>& short_description, std::string_view content_hash,
                                const models::CloudImportSource& source, std::string_view time);
Result<void> record_cloud_check(LibraryDatabase& db, const CloudRevisionObservation& observation);
// True when the link moved; the move and its install row stand or fall together.
Result<bool> reconcile_installed_cloud_revision(LibraryDatabase& db, const CloudRevisionObservation& observation,
                                                bool guarded);
Result<bool> cloud_link_has_content(const LibraryDatabase& db, std::string_view skill_id,
                                    std::string_view content_hash);
Result<std::optional<CloudRevisionInstall>> cloud_revision_install(const LibraryDatabase& db,
                                                                   std::string_view skill_id,
                                                                   std::string_view content_hash);
Result<std::optional<InstalledCloudPointer>> installed_cloud_pointer(const LibraryDatabase& db,
                                                                     std::string_view organization_id,
                                                                     std::string_view cloud_skill_id);
Result<bool> installed_revision_is_newer_same_content(const LibraryDatabase& db, std::string_view organization_id,
                                                      std::string_view cloud_skill_id, std::string_view content_hash,
                                                      std::optional<std::int64_t> version);
Result<void> record_installed_revision(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                       std::string_view cloud_revision_id, std::optional<std::int64_t> version,
                                       std::string_view time);
// The same write on a connection already inside a transaction.
Result<void> record_cloud_revision_install(const Connection& connection, std::string_view skill_id,
                                           std::string_view content_hash, std::string_view cloud_revision_id,
                                           std::optional<std::int64_t> version, std::string_view time);
Result<void> set_pinned_cloud_revision(LibraryDatabase& db, std::string_view skill_id,
                                       const std::optional<std::string>& cloud_revision_id);
// "Only downloaded skills can be rolled back" for a skill without a link.
Result<void> record_cloud_restore(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                  std::string_view cloud_revision_id, std::string_view time);

// Resolves the skill's open update reviews that do not hold a chosen revision
// other than this one.
Result<void> resolve_update_reviews_for(const Connection& connection, std::string_view skill_id,
                                        std::string_view content_hash, std::string_view cloud_revision_id,
                                        std::string_view time);

}  // namespace quenmarrow::database
