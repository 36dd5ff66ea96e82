// Reads of cloud links for the sync and update logic, and the install rows.
#include "database/cloud_links.h"

#include "database/json_columns.h"
#include "database/skill_metadata.h"

namespace quenmarrow::database {

namespace {

// Answers questions about stored cloud links without changing them. The wide query gathers a link
// with its skill, placements and catalog metadata, and local_link_from_row turns each row into a
// LocalCloudLink by column position, so the select list and that function must change together.
// The inner join drops links without a skill, while the left joins keep links that lack metadata,
// a publisher or a pack. The narrower lookups run small queries of their own, and the version
// comparison builds on installed_cloud_pointer.
constexpr std::string_view kLocalCloudLinks =
    "SELECT c.skill_id, c.organization_id, c.cloud_skill_id, c.downloaded_hash, s.current_revision_hash, "
    "(SELECT COUNT(*) FROM placements p WHERE p.skill_id = c.skill_id), "
    "EXISTS (SELECT 1 FROM placements p WHERE p.skill_id = c.skill_id AND p.status = 'drifted'), "
    "c.slug, c.cloud_revision_hash, c.cloud_revision_version, c.last_synced_at, c.cloud_metadata_version, "
    "COALESCE(c.metadata_dirty, 0), c.organization_role, COALESCE(m.display_name, s.title), m.short_description, "
    "m.tags_json, m.notes, m.artwork, COALESCE(c.metadata_generation, 0), c.pinned_revision_id, "
    "c.previous_revision_hash, c.previous_revision_id, c.previous_revision_version, pub.id, pub.display_name, "
    "pk.display_name, m.categories_json, c.metadata_attempts_json "
    "FROM cloud_links c JOIN skills s ON s.id = c.skill_id "
    "LEFT JOIN skill_catalog_metadata m ON m.skill_id = c.skill_id "
    "LEFT JOIN publishers pub ON pub.id = m.publisher_id "
    "LEFT JOIN packs pk ON pk.id = m.primary_pack_id";

// Filled in place: a check reads thousands of these, and each is large to move.
Result<void> local_link_from_row(const Statement& row, LocalCloudLink& link) {
    // Positions run from 0 to 28 in select-list order; a column added in the middle shifts every
    // later index here.
    link.skill_id = QM_TRY(row.text(0));
    link.organization_id = QM_TRY(row.text(1));
    link.cloud_skill_id = QM_TRY(row.text(2));
    link.downloaded_hash = QM_TRY(row.optional_text(3));
    link.current_revision_hash = QM_TRY(row.optional_text(4));
    // COUNT gives 0 for a skill without placements and is never negative, so the cast loses
    // nothing.
    link.placement_count = static_cast<std::uint64_t>(QM_TRY(row.integer(5)));
    link.has_drifted_placement = QM_TRY(row.flag(6));
    link.slug = QM_TRY(row.text(7));
    link.cloud_revision_hash = QM_TRY(row.optional_text(8));
    link.cloud_revision_version = QM_TRY(row.optional_integer(9));
    link.last_synced_at = QM_TRY(row.optional_text(10));
    link.cloud_metadata_version = QM_TRY(row.optional_integer(11));
    link.metadata_dirty = QM_TRY(row.flag(12));
    // A NULL role leaves the optional as it was, which is empty for the new element
    // local_cloud_links passes in.
    if (auto role = QM_TRY(row.optional_text(13))) link.organization_role = organization_role_from_string(*role);
    // The catalog's display name wins; the skill's own title stands in when there is no metadata
    // row or the name is NULL.
    link.title = QM_TRY(row.text(14));
    link.short_description = QM_TRY(row.optional_text(15));
    // NULL for a link without a metadata row, as is the categories column below, so neither can be
    // read as required text.
    link.tags = QM_TRY(json_array_or_empty(row, 16));
    link.notes = QM_TRY(row.optional_text(17));
    link.artwork = QM_TRY(row.optional_text(18));
    link.metadata_generation = QM_TRY(row.integer(19));
    link.pinned_revision_id = QM_TRY(row.optional_text(20));
    link.previous_revision_hash = QM_TRY(row.optional_text(21));
    link.previous_revision_id = QM_TRY(row.optional_text(22));
    link.previous_revision_version = QM_TRY(row.optional_integer(23));
    auto publisher_id = QM_TRY(row.optional_text(24));
    auto publisher_name = QM_TRY(row.optional_text(25));
    // The placeholder is recognised by id, not by name. Without a publisher the id is empty and
    // differs from the constant, so the move runs but carries an empty name.
    if (publisher_id != kUnknownCloudPublisherId) link.publisher_name = std::move(publisher_name);
    link.pack_name = QM_TRY(row.optional_text(26));
    link.categories = QM_TRY(json_array_or_empty(row, 27));
    link.metadata_attempts_json = QM_TRY(row.optional_text(28));
    return {};
}

}  // namespace

std::optional<models::OrganizationRole> organization_role_from_string(std::string_view text) {
    return models::organization_role_from_stored(text);
}

// Each element is added first and then filled; the reference is used only during that call, as the
// next emplace_back may move the elements. A failing row ends the whole read with an error, not a
// partial list.
Result<std::vector<LocalCloudLink>> local_cloud_links(const LibraryDatabase& db) {
    Statement statement = QM_TRY(db.connection().prepare(kLocalCloudLinks));
    std::vector<LocalCloudLink> links;
    while (QM_TRY(statement.step())) QM_TRY(local_link_from_row(statement, links.emplace_back()));
    return links;
}

// Loads every link and scans for the pair, so the cost grows with the library;
// installed_cloud_pointer asks the database for the pair directly when its few columns suffice.
// Should several links share the pair, the first in the unordered list is returned.
Result<std::optional<LocalCloudLink>> local_cloud_link(const LibraryDatabase& db, std::string_view organization_id,
                                                       std::string_view cloud_skill_id) {
    for (auto& link : QM_TRY(local_cloud_links(db)))
        if (link.organization_id == organization_id && link.cloud_skill_id == cloud_skill_id)
            return std::optional<LocalCloudLink>(std::move(link));
    return std::optional<LocalCloudLink>();
}

// Both the download and the skill's current revision must be this content: with h1 downloaded and
// h2 current, asking for either gives false. EXISTS yields a row even without a link, so that case
// is false, not an error.
Result<bool> cloud_link_has_content(const LibraryDatabase& db, std::string_view skill_id,
                                    std::string_view content_hash) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT EXISTS (SELECT 1 FROM cloud_links c JOIN skills s ON s.id = c.skill_id WHERE c.skill_id = ?1 "
        "AND c.downloaded_hash = ?2 AND s.current_revision_hash = ?2)"));
    QM_TRY(statement.bind_all(skill_id, content_hash));
    QM_TRY(statement.step());
    return statement.flag(0);
}

// An empty result means no install row for this content; a row whose version is unknown still
// comes back, with only the version empty.
Result<std::optional<CloudRevisionInstall>> cloud_revision_install(const LibraryDatabase& db,
                                                                   std::string_view skill_id,
                                                                   std::string_view content_hash) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT cloud_revision_id, cloud_revision_version FROM cloud_revision_installs "
        "WHERE skill_id = ?1 AND content_hash = ?2"));
    QM_TRY(statement.bind_all(skill_id, content_hash));
    if (!QM_TRY(statement.step())) return std::optional<CloudRevisionInstall>();
    return std::optional<CloudRevisionInstall>(
        CloudRevisionInstall{QM_TRY(statement.text(0)), QM_TRY(statement.optional_integer(1))});
}

// Empty when no link with a skill row matches the pair. The hashes are returned as stored, so the
// caller has to compare them to learn whether the download is still current.
Result<std::optional<InstalledCloudPointer>> installed_cloud_pointer(const LibraryDatabase& db,
                                                                     std::string_view organization_id,
                                                                     std::string_view cloud_skill_id) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT c.skill_id, c.cloud_revision_id, c.downloaded_hash, s.current_revision_hash, "
        "c.cloud_revision_version FROM cloud_links c JOIN skills s ON s.id = c.skill_id "
        "WHERE c.organization_id = ?1 AND c.cloud_skill_id = ?2"));
    QM_TRY(statement.bind_all(organization_id, cloud_skill_id));
    if (!QM_TRY(statement.step())) return std::optional<InstalledCloudPointer>();
    InstalledCloudPointer pointer;
    pointer.skill_id = QM_TRY(statement.text(0));
    pointer.cloud_revision_id = QM_TRY(statement.optional_text(1));
    pointer.downloaded_hash = QM_TRY(statement.optional_text(2));
    pointer.current_revision_hash = QM_TRY(statement.optional_text(3));
    pointer.cloud_revision_version = QM_TRY(statement.optional_integer(4));
    return std::optional<InstalledCloudPointer>(std::move(pointer));
}

Result<bool> installed_revision_is_newer_same_content(const LibraryDatabase& db, std::string_view organization_id,
                                                      std::string_view cloud_skill_id, std::string_view content_hash,
                                                      std::optional<std::int64_t> version) {
    // Without a version to compare against, nothing can be called newer, so the query is spared.
    if (!version) return false;
    auto pointer = QM_TRY(installed_cloud_pointer(db, organization_id, cloud_skill_id));
    if (!pointer) return false;
    // An empty hash never equals content_hash, and an unknown recorded version gives false. The
    // comparison is strict: with both hashes equal, a recorded 8 is newer than 7, but a recorded 7
    // is not.
    return pointer->downloaded_hash == content_hash && pointer->current_revision_hash == content_hash &&
           pointer->cloud_revision_version && *pointer->cloud_revision_version > *version;
}

}  // namespace quenmarrow::database
