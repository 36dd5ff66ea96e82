// Catalog metadata rows and memberships. A save runs whole in one transaction:
// the member guard and the pack check fail before anything is written, and the
// cloud link's dirty flag and generation change only for the fields they track.
#include "database/skill_metadata.h"

#include <algorithm>

#include "common/utf8.h"
#include "database/cloud_category.h"
#include "database/first_write_pause.h"
#include "database/json_columns.h"
#include "database/publishers_packs.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

namespace {

// Reads and writes a skill's catalog row together with its pack memberships. A local save loads
// the link's role, the stored row and the stored pack ids, compares them with the input, checks
// the packs, then upserts the row, replaces the memberships, resolves open metadata reviews and
// marks the cloud link; after the commit it reads the result back. Both comparisons work on the
// state loaded before the first write. The cloud write makes no comparison and leaves the link and
// the reviews alone.
Result<std::vector<std::string>> pack_ids_of(const Connection& connection, std::string_view skill_id) {
    // The order matters: managed_fields_changed compares this list element by element with a
    // sorted set, so the same packs in another order would count as a change.
    Statement statement =
        QM_TRY(connection.prepare("SELECT pack_id FROM skill_pack_memberships WHERE skill_id = ?1 ORDER BY pack_id"));
    QM_TRY(statement.bind_all(skill_id));
    std::vector<std::string> ids;
    while (QM_TRY(statement.step())) ids.push_back(QM_TRY(statement.text(0)));
    return ids;
}

// The outer Result carries a database error, the inner optional says whether the skill has a row.
// Column indexes follow the SELECT list, so a new column in the middle shifts the reads after it.
Result<std::optional<StoredMetadata>> stored_metadata(const Connection& connection, std::string_view skill_id) {
    Statement statement = QM_TRY(connection.prepare(
        "SELECT display_name, short_description, long_description, publisher_id, primary_pack_id, artwork, "
        "categories_json, tags_json, compatible_agents_json, notes FROM skill_catalog_metadata WHERE skill_id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<StoredMetadata>();
    StoredMetadata stored;
    stored.display_name = QM_TRY(statement.text(0));
    stored.short_description = QM_TRY(statement.optional_text(1));
    stored.long_description = QM_TRY(statement.optional_text(2));
    stored.publisher_id = QM_TRY(statement.text(3));
    stored.primary_pack_id = QM_TRY(statement.optional_text(4));
    stored.artwork = QM_TRY(statement.optional_text(5));
    // An error from one of the three list columns ends the whole read, and with it the save that
    // asked for it.
    stored.categories = QM_TRY(json_array_from_row(statement, 6));
    stored.tags = QM_TRY(json_array_from_row(statement, 7));
    stored.compatible_agents = QM_TRY(json_array_from_row(statement, 8));
    stored.notes = QM_TRY(statement.optional_text(9));
    return std::optional<StoredMetadata>(std::move(stored));
}

// Joins the listed packs and the primary pack into one sorted list without duplicates. Packs b, a,
// b with primary c give a, b, c; a primary that is already listed appears once. Without packs and
// primary the result is empty.
std::vector<std::string> membership_set(const models::SkillMetadataInput& input) {
    std::vector<std::string> set = input.pack_ids;
    if (input.primary_pack_id) set.push_back(*input.primary_pack_id);
    std::sort(set.begin(), set.end());
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

// The fields the cloud metadata request carries.
bool cloud_fields_changed(const std::optional<StoredMetadata>& stored, const models::SkillMetadataInput& input) {
    // A first save counts as a change, since there is no earlier row to compare with.
    if (!stored) return true;
    // The row stores the trimmed name, so the input is trimmed before comparing; otherwise
    // surrounding spaces would look like a change on each save. Categories count only through the
    // result of cloud_category, so an edit that leaves that result equal is no change here. The
    // long description, the compatible agents and packs beyond the primary one take no part.
    return stored->display_name != common::trim_white_space(input.display_name) ||
           stored->short_description != input.short_description || stored->tags != input.tags ||
           stored->notes != input.notes || stored->artwork != input.artwork ||
           stored->publisher_id != input.publisher_id || stored->primary_pack_id != input.primary_pack_id ||
           cloud_category(stored->categories) != cloud_category(input.categories);
}

struct LinkRole {
    std::string organization_name;
    std::optional<std::string> role;
};

// An empty outer optional means the skill has no cloud link; a link whose role column is NULL
// still comes back, with an empty role.
Result<std::optional<LinkRole>> link_role(const Connection& connection, std::string_view skill_id) {
    Statement statement = QM_TRY(
        connection.prepare("SELECT organization_name, organization_role FROM cloud_links WHERE skill_id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<LinkRole>();
    return std::optional<LinkRole>(LinkRole{QM_TRY(statement.text(0)), QM_TRY(statement.optional_text(1))});
}

}  // namespace

// The favourite is left out, so changing it alone is no managed change. The caller must pass the
// stored pack ids sorted and without duplicates, as pack_ids_of reads them.
bool managed_fields_changed(const std::optional<StoredMetadata>& stored, const std::vector<std::string>& stored_pack_ids,
                            const models::SkillMetadataInput& input) {
    if (!stored) return true;
    // Lists are compared in order, so moving a tag to another place counts as a change. An absent
    // optional text also differs from an empty one.
    return stored->display_name != common::trim_white_space(input.display_name) ||
           stored->short_description != input.short_description ||
           stored->long_description != input.long_description || stored->publisher_id != input.publisher_id ||
           stored->primary_pack_id != input.primary_pack_id || stored->artwork != input.artwork ||
           stored->categories != input.categories || stored->tags != input.tags ||
           stored->compatible_agents != input.compatible_agents || stored->notes != input.notes ||
           stored_pack_ids != membership_set(input);
}

// Builds the full model from the row and a second query for the memberships. A skill without a row
// gives an empty optional, not an error, and its memberships are then not read.
Result<std::optional<models::SkillCatalogMetadata>> skill_metadata(const LibraryDatabase& db,
                                                                   std::string_view skill_id) {
    const auto& connection = db.connection();
    Statement statement = QM_TRY(connection.prepare(
        "SELECT skill_id, display_name, short_description, long_description, publisher_id, primary_pack_id, "
        "artwork, categories_json, tags_json, compatible_agents_json, notes, favorite, provenance, created_at, "
        "updated_at FROM skill_catalog_metadata WHERE skill_id = ?1"));
    QM_TRY(statement.bind_all(skill_id));
    if (!QM_TRY(statement.step())) return std::optional<models::SkillCatalogMetadata>();
    models::SkillCatalogMetadata metadata;
    metadata.skill_id = QM_TRY(statement.text(0));
    metadata.display_name = QM_TRY(statement.text(1));
    metadata.short_description = QM_TRY(statement.optional_text(2));
    metadata.long_description = QM_TRY(statement.optional_text(3));
    metadata.publisher_id = QM_TRY(statement.text(4));
    metadata.primary_pack_id = QM_TRY(statement.optional_text(5));
    metadata.artwork = QM_TRY(statement.optional_text(6));
    metadata.categories = QM_TRY(json_array_from_row(statement, 7));
    metadata.tags = QM_TRY(json_array_from_row(statement, 8));
    metadata.compatible_agents = QM_TRY(json_array_from_row(statement, 9));
    metadata.notes = QM_TRY(statement.optional_text(10));
    metadata.favorite = QM_TRY(statement.flag(11));
    metadata.provenance = provenance_from_string(QM_TRY(statement.text(12)));
    metadata.created_at = QM_TRY(statement.text(13));
    metadata.updated_at = QM_TRY(statement.text(14));
    metadata.pack_ids = QM_TRY(pack_ids_of(connection, skill_id));
    return std::optional<models::SkillCatalogMetadata>(std::move(metadata));
}

// Saves the input as the complete new state: optional fields left empty clear the stored ones, and
// packs not named lose their membership. The given time serves as creation, update and review
// resolution time alike.
Result<models::SkillCatalogMetadata> save_skill_metadata(LibraryDatabase& db, const models::SkillMetadataInput& input,
                                                         std::string_view now) {
    {
        auto& connection = db.connection();
        // Immediate: a deferred read snapshot gone stale by another commit would
        // make the first write fail at once instead of waiting for the lock.
        auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
        // These three reads come after the write lock is taken, so no other connection can change
        // the rows between the comparison and the writes.
        auto link = QM_TRY(link_role(connection, input.skill_id));
        auto stored = QM_TRY(stored_metadata(connection, input.skill_id));
        auto stored_packs = QM_TRY(pack_ids_of(connection, input.skill_id));
        // Kept because it is used twice: for the member guard here and for the generation after
        // the writes.
        const bool managed_changed = managed_fields_changed(stored, stored_packs, input);
        // Only the exact role "member" is held back; a skill without a link, or with an empty or
        // different role, passes. A member who changes just the favourite passes too, while a
        // linked skill without a stored row counts as changed and is refused.
        if (link && link->role == "member" && managed_changed)
            return fail("Managed by " + link->organization_name + ". Ask an admin to change it.");

        // The primary pack is in this set even when the input does not list it, so the publisher
        // check below covers it as well.
        const auto packs = membership_set(input);
        for (const auto& pack_id : packs) {
            Statement owner = QM_TRY(connection.prepare("SELECT publisher_id FROM packs WHERE id = ?1"));
            QM_TRY(owner.bind_all(pack_id));
            // The owner column is read only when a row was found. An unknown pack and a pack of
            // another publisher end in the same message.
            if (!QM_TRY(owner.step()) || QM_TRY(owner.text(0)) != input.publisher_id)
                return fail("Every pack must belong to the selected publisher");
        }

        before_first_write();
        // On conflict, provenance and created_at are not updated: a row that came from the cloud
        // keeps 'verified_cloud' after a local save, and 'local' applies to new rows only.
        QM_TRY(connection.execute(
            "INSERT INTO skill_catalog_metadata (skill_id, display_name, short_description, long_description, "
            "publisher_id, primary_pack_id, artwork, categories_json, tags_json, compatible_agents_json, notes, "
            "favorite, provenance, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'local', ?13, ?13) "
            "ON CONFLICT(skill_id) DO UPDATE SET display_name = excluded.display_name, "
            "short_description = excluded.short_description, long_description = excluded.long_description, "
            "publisher_id = excluded.publisher_id, primary_pack_id = excluded.primary_pack_id, "
            "artwork = excluded.artwork, categories_json = excluded.categories_json, "
            "tags_json = excluded.tags_json, compatible_agents_json = excluded.compatible_agents_json, "
            "notes = excluded.notes, favorite = excluded.favorite, updated_at = excluded.updated_at",
            input.skill_id, common::trim_white_space(input.display_name), input.short_description,
            input.long_description, input.publisher_id, input.primary_pack_id, input.artwork,
            json_list_text(input.categories), json_list_text(input.tags), json_list_text(input.compatible_agents),
            input.notes, input.favorite, now));
        // Deleting all memberships and inserting the new set also removes packs that were dropped.
        // The set has no duplicates, so no pair is inserted twice.
        QM_TRY(connection.execute("DELETE FROM skill_pack_memberships WHERE skill_id = ?1", input.skill_id));
        for (const auto& pack_id : packs)
            QM_TRY(connection.execute("INSERT INTO skill_pack_memberships (skill_id, pack_id) VALUES (?1, ?2)",
                                      input.skill_id, pack_id));
        // Limited to open items, so one resolved earlier keeps its first resolution time.
        QM_TRY(connection.execute(
            "UPDATE review_items SET status = 'resolved', resolved_at = ?2 WHERE skill_id = ?1 "
            "AND kind = 'metadata_required' AND status = 'open'",
            input.skill_id, now));
        // Nothing was written between the first comparison and here that it reads.
        if (cloud_fields_changed(stored, input))
            QM_TRY(connection.execute("UPDATE cloud_links SET metadata_dirty = 1 WHERE skill_id = ?1", input.skill_id));
        // This covers more fields than the dirty flag. A new long description alone raises the
        // generation from 4 to 5 and leaves the flag as it was; a new favourite alone touches
        // neither. Without a link row both updates match nothing and still succeed.
        if (managed_changed)
            QM_TRY(connection.execute(
                "UPDATE cloud_links SET metadata_generation = metadata_generation + 1 WHERE skill_id = ?1",
                input.skill_id));
        QM_TRY(transaction.commit());
    }
    // Read back to return the created_at and provenance the table kept. The commit is already
    // done, so an error from here on does not undo the save.
    auto saved = QM_TRY(skill_metadata(db, input.skill_id));
    if (!saved) return fail("Skill metadata was not saved");
    return std::move(*saved);
}

// Writes the publisher, then the pack, then the metadata, then the membership, so a row exists
// before another one names its id. The long description is not part of the upsert, so an existing
// one stays. Unlike a local save, this sets the provenance of an existing row to 'verified_cloud'.
Result<void> write_cloud_metadata(const Connection& connection, std::string_view skill_id,
                                  std::string_view display_name, const std::optional<std::string>& short_description,
                                  const models::CloudImportSource& source, std::string_view now) {
    // Skills whose source has no publisher all share one placeholder publisher row.
    const std::string publisher_id = source.publisher ? source.publisher->id : std::string(kUnknownCloudPublisherId);
    const std::string publisher_name =
        source.publisher ? source.publisher->display_name : std::string(kUnknownCloudPublisherName);
    // An existing publisher gets only a new name and update time; its verified flag, provenance
    // and created_at stay.
    QM_TRY(connection.execute(
        "INSERT INTO publishers (id, display_name, verified, provenance, created_at, updated_at) "
        "VALUES (?1, ?2, 0, 'verified_cloud', ?3, ?3) "
        "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, updated_at = excluded.updated_at",
        publisher_id, publisher_name, now));
    // Stays empty without a source pack, which clears the primary pack and leaves the skill with
    // no membership.
    std::optional<std::string> pack_id;
    if (source.pack) {
        pack_id = source.pack->id;
        QM_TRY(connection.execute(
            "INSERT INTO packs (id, publisher_id, display_name, sort_order, provenance, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, 'verified_cloud', ?5, ?5) "
            "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
            "sort_order = excluded.sort_order, updated_at = excluded.updated_at",
            source.pack->id, publisher_id, source.pack->display_name, source.pack->sort_order, now));
    }
    // A favourite the user changed and that still waits to be sent wins.
    QM_TRY(connection.execute(
        "INSERT INTO skill_catalog_metadata (skill_id, display_name, short_description, publisher_id, "
        "primary_pack_id, artwork, categories_json, tags_json, compatible_agents_json, notes, favorite, provenance, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'verified_cloud', ?12, ?12) "
        "ON CONFLICT(skill_id) DO UPDATE SET display_name = excluded.display_name, "
        "short_description = excluded.short_description, publisher_id = excluded.publisher_id, "
        "primary_pack_id = excluded.primary_pack_id, artwork = excluded.artwork, "
        "categories_json = excluded.categories_json, tags_json = excluded.tags_json, "
        "compatible_agents_json = excluded.compatible_agents_json, notes = excluded.notes, "
        "favorite = CASE WHEN EXISTS (SELECT 1 FROM cloud_favorite_outbox f WHERE f.skill_id = excluded.skill_id) "
        "THEN skill_catalog_metadata.favorite ELSE excluded.favorite END, "
        "provenance = 'verified_cloud', updated_at = excluded.updated_at",
        skill_id, display_name, short_description, publisher_id, pack_id, source.artwork,
        json_list_text(source.categories), json_list_text(source.tags), json_list_text(source.compatible_agents),
        source.notes, source.favorite, now));
    // Afterwards the skill has at most one membership: stored packs a and b with source pack c
    // leave just c.
    QM_TRY(connection.execute("DELETE FROM skill_pack_memberships WHERE skill_id = ?1", skill_id));
    if (pack_id)
        QM_TRY(connection.execute("INSERT INTO skill_pack_memberships (skill_id, pack_id) VALUES (?1, ?2)", skill_id,
                                  *pack_id));
    return {};
}

}  // namespace quenmarrow::database
