// The cloud publishing rows: the upload queue (one row per skill, keeping its
// id and attempts when queued again), the favourite queue (a generation per
// replacement), what an upload needs about a skill, the record of a finished
// upload, and the metadata versions, generations and push attempts of a link.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/library_database.h"
#include "models/cloud_import_source.h"
#include "models/cloud_links.h"
#include "models/cloud_metadata.h"
#include "models/library_state.h"

namespace quenmarrow::database {

struct CloudOutboxRow {
    std::string id;
    std::string skill_id;
    std::string content_hash;
    std::optional<std::string> organization_id;
    std::string slug;
    std::string status;
    std::int64_t attempts = 0;
    std::optional<std::string> last_error;
    std::int64_t metadata_generation = 0;  // 0 without a link
};

struct FavoriteOutboxRow {
    std::string skill_id;
    bool favorite = false;
    std::int64_t generation = 0;
    std::string updated_at;
};

struct CloudUploadLink {
    std::string organization_id;
    std::string organization_name;
    bool team_organization = false;
    std::string cloud_skill_id;
    std::string slug;
    std::optional<std::string> cloud_revision_id;
    std::optional<std::string> cloud_revision_hash;
    std::optional<std::string> downloaded_hash;
    std::optional<std::int64_t> cloud_metadata_version;
    std::int64_t metadata_generation = 0;
    std::optional<std::string> pinned_revision_id;
    bool metadata_dirty = false;
};

struct CloudUploadSource {
    std::string skill_id;
    std::optional<std::string> current_revision_hash;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> publisher_name;  // none for the placeholder publisher
    std::optional<std::string> pack_name;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    std::optional<std::string> artwork;
    std::optional<CloudUploadLink> cloud_link;
};

struct FinishedUpload {
    std::string skill_id;
    std::string organization_id;
    std::string organization_name;
    bool team_organization = false;
    std::string cloud_skill_id;
    std::string slug;
    std::string cloud_revision_id;
    std::string content_hash;
    std::optional<std::int64_t> cloud_revision_version;  // none is stored as NULL
    std::string time;
    // The link as it was when the upload began.
    std::optional<std::string> began_downloaded_hash;
    std::optional<std::string> began_pinned_revision_id;
};

models::UploadStatus upload_status_from_string(const std::optional<std::string>& status);

// By creation time, then id.
Result<std::vector<CloudOutboxRow>> cloud_outbox(const LibraryDatabase& db);
// By update time, then skill id.
Result<std::vector<FavoriteOutboxRow>> favorite_outbox(const LibraryDatabase& db);
Result<std::string> enqueue_cloud_upload(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                         const std::optional<std::string>& organization_id, std::string_view slug,
                                         std::string_view time);
Result<bool> set_cloud_outbox_slug(LibraryDatabase& db, std::string_view skill_id, std::string_view slug,
                                   std::string_view time);
Result<void> update_cloud_outbox(LibraryDatabase& db, std::string_view row_id, std::string_view status,
                                 const std::optional<std::string>& last_error, std::uint32_t attempts_increment,
                                 std::string_view time);
// Deletes the row only while it is still as read (content hash, organization,
// slug) and the skill's link still carries the generation read with it.
Result<void> delete_cloud_outbox_if_generation(LibraryDatabase& db, const CloudOutboxRow& row);
Result<void> enqueue_favorite(LibraryDatabase& db, std::string_view skill_id, bool favorite, std::string_view time);
Result<void> delete_favorite_outbox(LibraryDatabase& db, std::string_view skill_id);
// True when the row still had that generation and was deleted.
Result<bool> delete_favorite_outbox_generation(LibraryDatabase& db, std::string_view skill_id,
                                               std::int64_t generation);
// No while a local favourite change waits to be pushed; one statement, so a
// change queued meanwhile is never overwritten.
Result<bool> apply_personal_favorite(LibraryDatabase& db, std::string_view skill_id, bool favorite);
// What apply_personal_favorite would find for a skill with catalog metadata:
// whether its flag differs from false and from true (as the write compares
// it), and whether a change of it waits to be pushed.
struct PersonalFavoriteState {
    bool differs_from_false = false;
    bool differs_from_true = false;
    bool queued = false;
};
Result<std::unordered_map<std::string, PersonalFavoriteState>> personal_favorite_states(const LibraryDatabase& db);
// Every link of the organization.
Result<void> set_organization_role(LibraryDatabase& db, std::string_view organization_id,
                                   models::OrganizationRole role);

Result<std::optional<CloudUploadSource>> cloud_upload_source(const LibraryDatabase& db, std::string_view skill_id);
// Rewrites the link only while it is as the upload found it; always records the install.
Result<void> record_cloud_upload(LibraryDatabase& db, const FinishedUpload& upload);

// No (and nothing written) when local edits moved the generation meanwhile. A
// version absent or below 1 is stored as NULL. A savepoint of its own, so it
// may run inside the caller's transaction.
Result<bool> apply_cloud_metadata(Connection& connection, std::string_view skill_id, std::string_view title,
                                  const std::optional<std::string>& description,
                                  const models::CloudImportSource& source, std::string_view time,
                                  std::optional<std::int64_t> expected_generation);
// The number of conflict reviews resolved.
Result<std::int64_t> adopt_own_cloud_metadata(LibraryDatabase& db, std::string_view skill_id,
                                              std::int64_t cloud_metadata_version, std::int64_t metadata_generation);
// True when the dirty flag was cleared.
Result<bool> record_cloud_metadata_version(LibraryDatabase& db, std::string_view skill_id,
                                           std::int64_t cloud_metadata_version, std::int64_t metadata_generation);
// The open "metadata_conflict" reviews without a placement, by skill id, read
// once for a whole list of conflicts.
Result<std::map<std::string, std::string>> open_metadata_conflict_ids(const LibraryDatabase& db);
// Replaces the details of the review `existing` names, or inserts an open one;
// the review's id.
Result<std::string> put_metadata_conflict_review(LibraryDatabase& db, const std::optional<std::string>& existing,
                                                 std::string_view skill_id, const json::Value& details,
                                                 std::string_view time);
// An absent or unreadable stored list counts as empty.
Result<void> update_metadata_attempts(LibraryDatabase& db, std::string_view skill_id,
                                      const models::MetadataAttempt& attempt);

}  // namespace quenmarrow::database
