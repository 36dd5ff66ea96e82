// Recording a committed cloud import: the catalog metadata (unless a conflict
// review or unsent local edits keep it), the artifact source, the link, the
// install row and the previous revision, and the reviews it settles, all in
// one transaction.
#include "database/cloud_links.h"
#include "database/first_write_pause.h"
#include "database/skill_metadata.h"
#include "database/skills.h"
#include "database/sqlite_transaction.h"
#include "common/uuid.h"
#include "json/json.h"

namespace quenmarrow::database {

namespace {

// Brings the library's tables in line with one imported cloud revision. Two facts are read before
// the link is overwritten: whether local metadata must be kept, and which content was downloaded
// until now. The first decides the metadata write and returns as ?14 in the link upsert; the
// second becomes the previous revision once the new link and install row are in place. A skill
// without a link counts as not dirty, though an open conflict review alone still keeps its
// metadata. The closing steps settle reviews, and the commit publishes everything together.
Result<bool> metadata_kept(const Connection& connection, std::string_view skill_id) {
    Statement statement = QM_TRY(connection.prepare(
        "SELECT COALESCE((SELECT metadata_dirty FROM cloud_links WHERE skill_id = ?1), 0) <> 0 OR EXISTS "
        "(SELECT 1 FROM review_items WHERE skill_id = ?1 AND kind = 'metadata_conflict' AND status = 'open')"));
    QM_TRY(statement.bind_all(skill_id));
    QM_TRY(statement.step());
    return statement.flag(0);
}

// Empty both for a skill without a link and for a link with nothing downloaded; the import treats
// the two alike, as no earlier content.
Result<std::optional<std::string>> downloaded_hash(const Connection& connection, std::string_view skill_id) {
    Statement statement = QM_TRY(connection.prepare("SELECT downloaded_hash FROM cloud_links WHERE skill_id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<std::string>();
    return statement.optional_text(0);
}

// An absent role is bound as NULL, which lets COALESCE in the link upsert keep the stored role.
std::optional<std::string> role_text(const std::optional<models::OrganizationRole>& role) {
    if (!role) return std::nullopt;
    return std::string(json::enum_text(*role));
}

}  // namespace

Result<void> apply_cloud_import(LibraryDatabase& db, std::string_view skill_id, std::string_view title,
                                const std::optional<std::string>& short_description, std::string_view content_hash,
                                const models::CloudImportSource& source, std::string_view time) {
    auto& connection = db.connection();
    // Immediate, so the reads below never see a snapshot another commit outdates.
    auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    const bool kept = QM_TRY(metadata_kept(connection, skill_id));
    before_first_write();
    if (!kept) QM_TRY(write_cloud_metadata(connection, skill_id, title, short_description, source, time));
    // Must run before the link upsert, which replaces downloaded_hash with the new content.
    const auto installed_before = QM_TRY(downloaded_hash(connection, skill_id));

    // The coordinate is built from organization and cloud skill, so importing the same cloud skill
    // again updates its row: the stored id and created_at stay, the fresh UUID goes unused, and
    // the row follows the skill_id given now.
    QM_TRY(connection.execute(
        "INSERT INTO artifact_sources (id, skill_id, content_hash, source_kind, source_coordinate, source_revision, "
        "observations_json, created_at, updated_at) VALUES (?1, ?2, ?3, 'cloud', ?4, ?5, ?6, ?7, ?7) "
        "ON CONFLICT(source_coordinate) DO UPDATE SET skill_id = excluded.skill_id, "
        "content_hash = excluded.content_hash, source_kind = excluded.source_kind, "
        "source_revision = excluded.source_revision, observations_json = excluded.observations_json, "
        "updated_at = excluded.updated_at",
        common::new_uuid_v4(), skill_id, content_hash,
        cloud_source_coordinate(source.organization_id, source.cloud_skill_id), source.cloud_revision_id,
        json::write_record_compact(json::Value{{"presentationAuthority", false}}), time));

    // Without a pin in the source this is NULL, and the upsert then removes a pin set earlier.
    const std::optional<std::string> pinned =
        source.pins_revision() ? std::optional<std::string>(source.cloud_revision_id) : std::nullopt;
    // ?8 fills both hashes, so after an import the download equals the recorded cloud revision. No
    // version rule applies: the source's version is written even if lower. On an existing link at
    // metadata version 4, an incoming 6 gives 6, an incoming NULL leaves 4, and kept metadata
    // leaves 4 along with its dirty flag. The previous_revision columns are not touched here.
    QM_TRY(connection.execute(
        "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, "
        "slug, cloud_revision_id, cloud_revision_hash, downloaded_hash, cloud_revision_version, downloaded_at, "
        "last_synced_at, cloud_metadata_version, organization_role, pinned_revision_id, metadata_dirty) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?10, ?11, ?12, ?13, 0) "
        "ON CONFLICT(skill_id) DO UPDATE SET organization_id = excluded.organization_id, "
        "organization_name = excluded.organization_name, organization_kind = excluded.organization_kind, "
        "cloud_skill_id = excluded.cloud_skill_id, slug = excluded.slug, "
        "cloud_revision_id = excluded.cloud_revision_id, cloud_revision_hash = excluded.cloud_revision_hash, "
        "downloaded_hash = excluded.downloaded_hash, cloud_revision_version = excluded.cloud_revision_version, "
        "downloaded_at = excluded.downloaded_at, last_synced_at = excluded.last_synced_at, "
        "cloud_metadata_version = CASE WHEN ?14 THEN cloud_links.cloud_metadata_version "
        "ELSE COALESCE(excluded.cloud_metadata_version, cloud_links.cloud_metadata_version) END, "
        "organization_role = COALESCE(excluded.organization_role, cloud_links.organization_role), "
        "pinned_revision_id = excluded.pinned_revision_id, "
        "metadata_dirty = CASE WHEN ?14 THEN cloud_links.metadata_dirty ELSE 0 END",
        skill_id, source.organization_id, source.organization_name,
        source.organization_kind == models::OrganizationKind::Team ? "team" : "personal", source.cloud_skill_id,
        source.slug, source.cloud_revision_id, content_hash, source.cloud_revision_version, time,
        source.metadata_version, role_text(source.organization_role), pinned, kept));

    QM_TRY(record_cloud_revision_install(connection, skill_id, content_hash, source.cloud_revision_id,
                                         source.cloud_revision_version, time));
    // Importing h2 over h1 records h1 as previous, with id and version from h1's install row, or
    // NULL for both if it has none. Importing h2 again skips this, so h1 stays the previous
    // revision instead of h2 replacing it.
    if (installed_before && *installed_before != content_hash)
        QM_TRY(connection.execute(
            "UPDATE cloud_links SET previous_revision_hash = ?2, "
            "previous_revision_id = (SELECT cloud_revision_id FROM cloud_revision_installs "
            "WHERE skill_id = ?1 AND content_hash = ?2), "
            "previous_revision_version = (SELECT cloud_revision_version FROM cloud_revision_installs "
            "WHERE skill_id = ?1 AND content_hash = ?2) WHERE skill_id = ?1",
            skill_id, *installed_before));
    QM_TRY(resolve_update_reviews_for(connection, skill_id, content_hash, source.cloud_revision_id, time));
    // Runs whether or not the local metadata was kept.
    QM_TRY(connection.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?2 WHERE skill_id = ?1 "
        "AND kind = 'metadata_required' AND status = 'open'",
        skill_id, time));
    QM_TRY(transaction.commit());
    return {};
}

}  // namespace quenmarrow::database
