// Skills, their stored revisions and the artifact sources by which a skill is
// recognised again. `list_skills` is one statement for the whole library and
// fails as a whole on one malformed row; commits and clean-ups that write more
// than one row run in their own transaction (never inside another).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "models/catalog.h"
#include "models/documents.h"
#include "models/library_state.h"

namespace quenmarrow::database {

struct RevisionCommit {
    std::string skill_id;
    std::string title;
    std::optional<std::string> description;
    std::string publisher_name;
    std::string content_hash;
    std::string manifest_json;
    std::string created_at;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
};

struct ObservedSkill {
    std::string id;
    std::string title;
    std::string publisher_name;
    std::string source_kind;  // "managed", "project", "plugin" or "global"
    json::Value publisher_evidence;
    std::string now;
    std::optional<std::string> description;
    std::optional<std::string> issue_kind;  // "duplicate", "missing" or "source_issue"
    bool read_only = false;
};

struct LibraryCounts {
    std::uint64_t skills = 0;
    std::uint64_t placements = 0;
    std::uint64_t open_reviews = 0;
};

// Skills with a display name first, by lower(display name).
Result<std::vector<models::SkillSummary>> list_skills(const LibraryDatabase& db);
// The one statement behind list_skills, for running it elsewhere as it is.
std::string_view list_skills_statement();
Result<std::optional<models::SkillDetail>> skill_detail(const LibraryDatabase& db, std::string_view skill_id);

// Newest first.
Result<std::vector<models::RevisionSummary>> list_revisions(const LibraryDatabase& db, std::string_view skill_id);
Result<void> commit_revision(LibraryDatabase& db, const RevisionCommit& commit);
Result<std::optional<std::string>> current_revision(const LibraryDatabase& db, std::string_view skill_id);
// "Revision does not belong to this skill" unless the skill stores that revision.
Result<void> set_current_revision(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                  std::string_view time);

Result<void> upsert_observed_skill(LibraryDatabase& db, const ObservedSkill& skill);
Result<void> prune_orphaned_legacy_skills(LibraryDatabase& db);
// Every skill's issue kind from its placements (a source issue stays), in one statement.
Result<void> recompute_issue_kinds(LibraryDatabase& db, std::string_view time);
// Deletes a provisional skill that gained no revision and no placement.
Result<bool> cleanup_provisional_import_identity(LibraryDatabase& db, std::string_view skill_id);
Result<bool> has_managed_or_catalog_identity(const LibraryDatabase& db, std::string_view skill_id);
Result<LibraryCounts> counts(const LibraryDatabase& db);

// The artifact source coordinate, else the placement path; a legacy "skill-" id
// shared by several placements is not attributed.
Result<std::optional<std::string>> identity_for_source(const LibraryDatabase& db, std::string_view source);
Result<void> link_artifact_source(LibraryDatabase& db, std::string_view skill_id, std::string_view content_hash,
                                  std::string_view source_kind, std::string_view source_coordinate,
                                  const json::Value& observations, std::string_view time);
// "cloud:{organization id}/{cloud skill id}", joined without escaping.
std::string cloud_source_coordinate(std::string_view organization_id, std::string_view cloud_skill_id);

}  // namespace quenmarrow::database
