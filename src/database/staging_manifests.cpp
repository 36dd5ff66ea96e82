// Staging manifests: per staging folder, a compact JSON array of
// [relative path, identity token, is_dir] members, the folder itself first
// under the empty path. A stored manifest of another shape fails to read.
#include "database/library_database.h"
#include "json/json.h"

namespace quenmarrow::database {

namespace {

constexpr auto kEntryRecord =
    json::record("StagingManifestEntry", json::field("path", &StagingManifestEntry::path),
                 json::field("identity", &StagingManifestEntry::identity),
                 json::field("isDir", &StagingManifestEntry::is_dir));

// Each member is read positionally from a three-member array; a record would
// also take an object, which is not a manifest member.
struct EntryForm {
    std::string expected() const { return kEntryRecord.expected(); }
    json::Read<StagingManifestEntry> read(const json::Buffered& node) const {
        if (!node.is_array()) return std::unexpected(node.error(json::invalid_type(node.describe(), expected())));
        return kEntryRecord.read(node);
    }
};

}  // namespace

constexpr EntryForm json_form(json::Tag<StagingManifestEntry>) { return {}; }

Result<void> LibraryDatabase::put_staging_manifest(std::string_view name,
                                                   const std::vector<StagingManifestEntry>& entries) {
    json::Value manifest = json::Value::array();
    for (const auto& entry : entries) manifest.push_back(json::Value::array({entry.path, entry.identity, entry.is_dir}));
    QM_TRY(connection_.execute(
        "INSERT INTO staging_manifests (name, manifest_json) VALUES (?1, ?2) "
        "ON CONFLICT(name) DO UPDATE SET manifest_json = excluded.manifest_json",
        name, json::write_record_compact(manifest)));
    return {};
}

Result<std::optional<std::vector<StagingManifestEntry>>> LibraryDatabase::staging_manifest(
    std::string_view name) const {
    Statement statement = QM_TRY(connection_.prepare("SELECT manifest_json FROM staging_manifests WHERE name = ?1"));
    QM_TRY(statement.bind(1, name));
    if (!QM_TRY(statement.step())) return std::optional<std::vector<StagingManifestEntry>>();
    std::string text = QM_TRY(statement.text(0));
    return std::optional(QM_TRY(json::read_text<std::vector<StagingManifestEntry>>(text)));
}

Result<void> LibraryDatabase::delete_staging_manifest(std::string_view name) {
    QM_TRY(connection_.execute("DELETE FROM staging_manifests WHERE name = ?1", name));
    return {};
}

Result<std::vector<StagingManifestRow>> LibraryDatabase::all_staging_manifests() const {
    Statement statement = QM_TRY(connection_.prepare("SELECT name, manifest_json FROM staging_manifests ORDER BY rowid"));
    std::vector<StagingManifestRow> rows;
    while (QM_TRY(statement.step())) rows.push_back({QM_TRY(statement.text(0)), QM_TRY(statement.text(1))});
    return rows;
}

}  // namespace quenmarrow::database
