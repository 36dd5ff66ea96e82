// One statement per record, no enclosing transaction: a failure after the
// skill row leaves what was written, and the caller removes a provisional
// identity again.
#include "staging/import_records.h"

#include "common/uuid.h"
#include "database/skill_metadata.h"
#include "database/skills.h"
#include "models/library_state.h"

namespace quenmarrow::staging {

// Settles which skill an import belongs to, writes that skill's records and builds the commit
// operation for its plan. The identity is looked up first and then handed to the other functions;
// its provisional flag decides whether existing records are consulted before the skill row is
// written and whether a later drop removes anything.
Result<ImportIdentity> import_identity(const database::LibraryDatabase& database,
                                       std::string_view coordinate) {
    auto known = QM_TRY(database::identity_for_source(database, coordinate));
    if (known) return ImportIdentity{std::move(*known), false};
    // The new id is not stored yet; it reaches the database only through record_import_source.
    return ImportIdentity{common::new_uuid_v4(), true};
}

Result<void> record_import_source(database::LibraryDatabase& database, const ImportIdentity& identity,
                                  const ImportSource& source, std::string_view content_hash,
                                  std::string_view time) {
    bool keep_row = false;
    // A provisional id was generated just now, so there is no earlier row to protect and the
    // lookups are skipped.
    if (!identity.provisional) {
        keep_row = QM_TRY(database::current_revision(database, identity.skill_id)).has_value() ||
                   QM_TRY(database::has_managed_or_catalog_identity(database, identity.skill_id));
    }
    // A known skill with neither a revision nor a managed or catalog identity is upserted again
    // with the placeholder title and publisher.
    if (!keep_row) {
        database::ObservedSkill observed;
        observed.id = identity.skill_id;
        observed.title = std::string(models::kUnidentifiedSkillTitle);
        observed.publisher_name = "Unknown Publisher";
        observed.source_kind = std::string(source.skill_source_kind);
        observed.publisher_evidence = source.publisher_evidence;
        observed.now = std::string(time);
        QM_TRY(database::upsert_observed_skill(database, observed));
    }
    // Linked even when the row was kept, so the content hash of this import is recorded for its
    // coordinate either way.
    QM_TRY(database::link_artifact_source(database, identity.skill_id, content_hash,
                                          source.artifact_source_kind, source.coordinate,
                                          json::Value{{"presentationAuthority", false}}, time));
    if (!QM_TRY(database::skill_metadata(database, identity.skill_id)))
        QM_TRY(database.open_review(
            "metadata_required", identity.skill_id, std::nullopt,
            json::Value{{"summary", "Add Quenmarrow metadata before importing this artifact."}}, time));
    return {};
}

// Hash, file count and byte total come from the one manifest and so describe the same content.
// source_path receives the coordinate, while staged_content is where the copy lies.
models::CommitImport commit_import_for(const ImportIdentity& identity, const fsops::ContentManifest& manifest,
                                       std::string_view staged_content, std::string_view coordinate) {
    models::CommitImport commit;
    commit.skill_id = identity.skill_id;
    commit.provisional_identity = identity.provisional;
    commit.title = std::string(models::kUnidentifiedSkillTitle);
    commit.publisher_name = "Unknown Publisher";
    commit.content_hash = manifest.content_hash;
    commit.staged_content = std::string(staged_content);
    commit.source_path = std::string(coordinate);
    commit.file_count = manifest.file_count;
    commit.total_bytes = manifest.total_bytes;
    return commit;
}

// The flag guards skills that existed before the import: a failed preparation must not clean those
// up.
void drop_provisional_identity(database::LibraryDatabase& database, const ImportIdentity& identity) {
    if (identity.provisional)
        (void)database::cleanup_provisional_import_identity(database, identity.skill_id);
}

}  // namespace quenmarrow::staging
