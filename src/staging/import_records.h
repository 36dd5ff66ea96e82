// The records every import preparation writes for its skill before the plan:
// the skill row (left alone for a skill that already has a revision or a
// managed or catalog identity, so a preparation never demotes it), the
// artifact source keyed by the coordinate and the metadata_required review.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/library_database.h"
#include "error/core_error.h"
#include "fsops/content_manifest.h"
#include "json/value.h"
#include "models/change_plan.h"

namespace quenmarrow::staging {

inline constexpr std::string_view kChooseLibraryFirst = "Choose a Quenmarrow Library first";
inline constexpr std::string_view kImportChangedMeanwhile =
    "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it again.";

// The identity known for the coordinate, or a new one (provisional).
struct ImportIdentity {
    std::string skill_id;
    bool provisional = false;
};
Result<ImportIdentity> import_identity(const database::LibraryDatabase& database,
                                       std::string_view coordinate);

struct ImportSource {
    std::string_view skill_source_kind;  // "global" or "managed"
    json::Value publisher_evidence;
    std::string_view artifact_source_kind;  // "local_import" or "github"
    std::string_view coordinate;
};

Result<void> record_import_source(database::LibraryDatabase& database, const ImportIdentity& identity,
                                  const ImportSource& source, std::string_view content_hash,
                                  std::string_view time);

models::CommitImport commit_import_for(const ImportIdentity& identity, const fsops::ContentManifest& manifest,
                                       std::string_view staged_content, std::string_view coordinate);

// Removes a provisional identity again; its own failure is ignored.
void drop_provisional_identity(database::LibraryDatabase& database, const ImportIdentity& identity);

}  // namespace quenmarrow::staging
