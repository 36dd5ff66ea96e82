// What an upload needs about one skill, and the record of a finished upload.
// The link is rewritten only while it still holds what the upload began with,
// so a repin or re-download during the upload is never overwritten; the
// decision and its writes run in one savepoint.
#include "database/cloud_links.h"
#include "database/cloud_outbox.h"
#include "database/json_columns.h"
#include "database/skill_metadata.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

// A skill that does not exist gives an empty optional, not an error. The left joins keep the
// skill's row when it has no catalog metadata, publisher, pack or link, and those parts then come
// out empty.
Result<std::optional<CloudUploadSource>> cloud_upload_source(const LibraryDatabase& db, std::string_view skill_id) {
    // The columns are read below by position, so one added in the middle shifts the reads after
    // it. Catalog texts win over the skill's own whenever they are not NULL: an empty short
    // description still hides the skill's description.
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT s.id, s.current_revision_hash, COALESCE(m.display_name, s.title), "
        "CASE WHEN m.short_description IS NOT NULL THEN m.short_description ELSE s.description END, "
        "pub.id, pub.display_name, pk.display_name, COALESCE(m.categories_json, '[]'), COALESCE(m.tags_json, '[]'), "
        "m.notes, m.artwork, c.organization_id, c.organization_name, c.organization_kind, c.cloud_skill_id, c.slug, "
        "c.cloud_revision_id, c.cloud_revision_hash, c.downloaded_hash, c.cloud_metadata_version, "
        "COALESCE(c.metadata_generation, 0), c.pinned_revision_id, COALESCE(c.metadata_dirty, 0) "
        "FROM skills s LEFT JOIN skill_catalog_metadata m ON m.skill_id = s.id "
        "LEFT JOIN publishers pub ON pub.id = m.publisher_id LEFT JOIN packs pk ON pk.id = m.primary_pack_id "
        "LEFT JOIN cloud_links c ON c.skill_id = s.id WHERE s.id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<CloudUploadSource>();
    CloudUploadSource source;
    source.skill_id = QM_TRY(statement.text(0));
    source.current_revision_hash = QM_TRY(statement.optional_text(1));
    source.title = QM_TRY(statement.text(2));
    source.description = QM_TRY(statement.optional_text(3));
    auto publisher_id = QM_TRY(statement.optional_text(4));
    auto publisher_name = QM_TRY(statement.optional_text(5));
    // The name is dropped only for the placeholder's id. With no publisher the id is absent and so
    // differs from the placeholder, but the joined name is then NULL too and the field stays
    // empty.
    if (publisher_id != kUnknownCloudPublisherId) source.publisher_name = std::move(publisher_name);
    source.pack_name = QM_TRY(statement.optional_text(6));
    // The query supplies an empty JSON array for a missing list, so a skill without catalog
    // metadata reads as having no categories or tags.
    source.categories = QM_TRY(json_array_from_row(statement, 7));
    source.tags = QM_TRY(json_array_from_row(statement, 8));
    source.notes = QM_TRY(statement.optional_text(9));
    source.artwork = QM_TRY(statement.optional_text(10));
    // The organization id shows whether a link was joined at all. Without this test the plain text
    // reads below would meet NULL columns for an unlinked skill.
    if (!statement.is_null(11)) {
        CloudUploadLink link;
        link.organization_id = QM_TRY(statement.text(11));
        link.organization_name = QM_TRY(statement.text(12));
        // Any kind other than exactly "team" reads as not a team. record_cloud_upload writes the
        // same column as "team" or "personal".
        link.team_organization = QM_TRY(statement.text(13)) == "team";
        link.cloud_skill_id = QM_TRY(statement.text(14));
        link.slug = QM_TRY(statement.text(15));
        link.cloud_revision_id = QM_TRY(statement.optional_text(16));
        link.cloud_revision_hash = QM_TRY(statement.optional_text(17));
        // The downloaded hash and the pin further down are the two link columns that
        // link_unchanged_since_upload_began compares again once the upload is done.
        link.downloaded_hash = QM_TRY(statement.optional_text(18));
        link.cloud_metadata_version = QM_TRY(statement.optional_integer(19));
        link.metadata_generation = QM_TRY(statement.integer(20));
        link.pinned_revision_id = QM_TRY(statement.optional_text(21));
        link.metadata_dirty = QM_TRY(statement.integer(22)) != 0;
        source.cloud_link = std::move(link);
    }
    return std::optional<CloudUploadSource>(std::move(source));
}

namespace {

// Held in an optional, so a missing link stays distinct from a link whose two columns are both
// NULL.
struct LinkState {
    std::optional<std::string> downloaded_hash;
    std::optional<std::string> pinned_revision_id;
};

// Reads the skill and the link as they are now, and must run in the same savepoint as the writes
// it decides on.
Result<bool> link_unchanged_since_upload_began(const Connection& connection, const FinishedUpload& upload) {
    // Stays empty both for a missing skill and for one without a current revision. Either way it
    // differs from the uploaded hash, so an existing link is left alone.
    std::optional<std::string> current;
    {
        Statement skill = QM_TRY(connection.prepare("SELECT current_revision_hash FROM skills WHERE id = ?1"));
        QM_TRY(skill.bind_all(upload.skill_id));
        if (QM_TRY(skill.step())) current = QM_TRY(skill.optional_text(0));
    }
    std::optional<LinkState> link;
    {
        Statement row = QM_TRY(
            connection.prepare("SELECT downloaded_hash, pinned_revision_id FROM cloud_links WHERE skill_id = ?1"));
        QM_TRY(row.bind_all(upload.skill_id));
        if (QM_TRY(row.step())) link = LinkState{QM_TRY(row.optional_text(0)), QM_TRY(row.optional_text(1))};
    }
    // With no link there is nothing to overwrite, so the result is true even if the skill's
    // content has changed since it was uploaded.
    if (!link) return true;
    // All three must hold, and two absent values count as equal. Say an upload of content A began
    // without a pin: if the skill now holds content B, or a revision was pinned meanwhile, the
    // link no longer matches and keeps its own state.
    return current == upload.content_hash && link->downloaded_hash == upload.began_downloaded_hash &&
           link->pinned_revision_id == upload.began_pinned_revision_id;
}

}  // namespace

// An error in the check or in a write returns before the release, so the link and the install
// record are never stored one without the other. A link that has moved on is not an error: the
// call succeeds and the install is still recorded.
Result<void> record_cloud_upload(LibraryDatabase& db, const FinishedUpload& upload) {
    auto& connection = db.connection();
    auto savepoint = QM_TRY(Savepoint::begin(connection, "record_cloud_upload"));
    if (QM_TRY(link_unchanged_since_upload_began(connection, upload))) {
        // The uploaded hash fills both the cloud and the downloaded hash, so right after an upload
        // the two are equal, and one time fills both time columns. On an existing link the pin and
        // the previous revision are cleared. Columns not named in the update, such as the metadata
        // version, generation and dirty flag, keep their values, so edits still waiting to be
        // pushed are not forgotten.
        QM_TRY(connection.execute(
            "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug, cloud_revision_id, cloud_revision_hash, downloaded_hash, cloud_revision_version, "
            "downloaded_at, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?10) "
            "ON CONFLICT(skill_id) DO UPDATE SET organization_id = excluded.organization_id, "
            "organization_name = excluded.organization_name, organization_kind = excluded.organization_kind, "
            "cloud_skill_id = excluded.cloud_skill_id, slug = excluded.slug, "
            "cloud_revision_id = excluded.cloud_revision_id, cloud_revision_hash = excluded.cloud_revision_hash, "
            "downloaded_hash = excluded.downloaded_hash, cloud_revision_version = excluded.cloud_revision_version, "
            "downloaded_at = excluded.downloaded_at, last_synced_at = excluded.last_synced_at, "
            "pinned_revision_id = NULL, previous_revision_hash = NULL, previous_revision_id = NULL, "
            "previous_revision_version = NULL",
            upload.skill_id, upload.organization_id, upload.organization_name,
            upload.team_organization ? "team" : "personal", upload.cloud_skill_id, upload.slug,
            upload.cloud_revision_id, upload.content_hash, upload.cloud_revision_version, upload.time));
        QM_TRY(record_cloud_revision_install(connection, upload.skill_id, upload.content_hash,
                                             upload.cloud_revision_id, upload.cloud_revision_version, upload.time));
    } else {
        // The revision does exist in the cloud, so it is recorded although the link is left as it
        // is. An install row that is already there is kept, along with its first installed_at.
        QM_TRY(connection.execute(
            "INSERT OR IGNORE INTO cloud_revision_installs (skill_id, content_hash, cloud_revision_id, "
            "cloud_revision_version, installed_at) VALUES (?1, ?2, ?3, ?4, ?5)",
            upload.skill_id, upload.content_hash, upload.cloud_revision_id, upload.cloud_revision_version,
            upload.time));
    }
    QM_TRY(savepoint.release());
    return {};
}

}  // namespace quenmarrow::database
