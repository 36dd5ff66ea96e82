// Staging manifests: per staging folder, a compact JSON array of
// [relative path, identity token, is_dir] members, the folder itself first
// under the empty path. A stored manifest of another shape fails to read.
#include "database/library_database.h"
#include "json/json.h"

namespace quenmarrow::database {

// Read positionally from each three-member array.
constexpr auto json_form(json::Tag<StagingManifestEntry>) {
    return json::record("StagingManifestEntry", json::field("path", &StagingManifestEntry::path),
                        json::field("identity", &StagingManifestEntry::identity),
                        json::field("isDir", &StagingManifestEntry::is_dir));
}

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

}  // namespace quenmarrow::database
