// The built-in DDL batches of the schema ladder, in the column order of the
// version-26 schema. Every CREATE is IF NOT EXISTS and every version row is
// INSERT OR IGNORE, so running a batch again changes nothing.
#pragma once

#include <string_view>

namespace quenmarrow::database {

// Changing a column here reaches new databases only, since IF NOT EXISTS leaves an existing table
// as it is; older ones need an add_column_if_missing step too. The indexes are built before step
// 2, so they may name only columns an old table already has. Deleting a skill cascades to its
// revisions, placements and metadata. A publisher can't be deleted while a pack or metadata row
// uses it, and deleting a pack sets primary_pack_id to NULL. current_revision_hash has no foreign
// key; commit_revision and set_current_revision keep it valid.
inline constexpr std::string_view kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS skills (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  description TEXT,
  publisher_name TEXT,
  current_revision_hash TEXT,
  source_kind TEXT NOT NULL DEFAULT 'global',
  read_only INTEGER NOT NULL DEFAULT 0,
  publisher_evidence_json TEXT,
  issue_kind TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS skill_revisions (
  content_hash TEXT NOT NULL,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  manifest_json TEXT NOT NULL,
  file_count INTEGER NOT NULL DEFAULT 0,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  PRIMARY KEY (skill_id, content_hash)
);
CREATE TABLE IF NOT EXISTS placements (
  id TEXT PRIMARY KEY,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  mode TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'healthy',
  observed_hash TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS change_plans (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  operations_json TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  confirmed_at TEXT,
  completed_at TEXT
);
CREATE TABLE IF NOT EXISTS review_items (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  skill_id TEXT REFERENCES skills(id) ON DELETE CASCADE,
  placement_id TEXT REFERENCES placements(id) ON DELETE CASCADE,
  details_json TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  resolved_at TEXT
);
CREATE TABLE IF NOT EXISTS agent_locations (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  scope TEXT NOT NULL,
  last_scanned_at TEXT
);
CREATE TABLE IF NOT EXISTS publishers (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  short_description TEXT,
  artwork TEXT,
  homepage TEXT,
  verified INTEGER NOT NULL DEFAULT 0,
  provenance TEXT NOT NULL DEFAULT 'local',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS packs (
  id TEXT PRIMARY KEY,
  publisher_id TEXT NOT NULL REFERENCES publishers(id) ON DELETE RESTRICT,
  display_name TEXT NOT NULL,
  description TEXT,
  artwork TEXT,
  accent TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  provenance TEXT NOT NULL DEFAULT 'local',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS skill_catalog_metadata (
  skill_id TEXT PRIMARY KEY REFERENCES skills(id) ON DELETE CASCADE,
  display_name TEXT NOT NULL,
  short_description TEXT,
  long_description TEXT,
  publisher_id TEXT NOT NULL REFERENCES publishers(id) ON DELETE RESTRICT,
  primary_pack_id TEXT REFERENCES packs(id) ON DELETE SET NULL,
  artwork TEXT,
  categories_json TEXT NOT NULL DEFAULT '[]',
  tags_json TEXT NOT NULL DEFAULT '[]',
  compatible_agents_json TEXT NOT NULL DEFAULT '[]',
  notes TEXT,
  favorite INTEGER NOT NULL DEFAULT 0,
  provenance TEXT NOT NULL DEFAULT 'local',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS artifact_sources (
  id TEXT PRIMARY KEY,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_coordinate TEXT NOT NULL UNIQUE,
  source_revision TEXT,
  observations_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS skill_pack_memberships (
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  pack_id TEXT NOT NULL REFERENCES packs(id) ON DELETE CASCADE,
  PRIMARY KEY (skill_id, pack_id)
);
CREATE INDEX IF NOT EXISTS idx_placements_skill ON placements(skill_id);
CREATE INDEX IF NOT EXISTS idx_review_open ON review_items(status, created_at);
CREATE INDEX IF NOT EXISTS idx_packs_publisher ON packs(publisher_id, sort_order);
CREATE INDEX IF NOT EXISTS idx_metadata_publisher ON skill_catalog_metadata(publisher_id, primary_pack_id);
CREATE INDEX IF NOT EXISTS idx_artifact_skill ON artifact_sources(skill_id, content_hash);
CREATE INDEX IF NOT EXISTS idx_membership_pack ON skill_pack_memberships(pack_id, skill_id);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (1, datetime('now'));
)sql";

// SQLite can't change a primary key in place, so the rows are copied to a new table that then
// takes the old name. With the pair as key, two skills can each store the same content hash. A
// column added to skill_revisions before step 3 must be listed here as well, or its data is lost
// in the copy. The CREATE and the copy are not repeatable by themselves; migrate_revision_identity
// runs them only when the key differs. No table in these batches references skill_revisions, so
// the DROP cascades nowhere.
inline constexpr std::string_view kRevisionIdentityRebuild = R"sql(
CREATE TABLE skill_revisions_v2 (
  content_hash TEXT NOT NULL,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  manifest_json TEXT NOT NULL,
  file_count INTEGER NOT NULL DEFAULT 0,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  PRIMARY KEY (skill_id, content_hash)
);
INSERT INTO skill_revisions_v2 (content_hash, skill_id, manifest_json, file_count, total_bytes, created_at)
  SELECT content_hash, skill_id, manifest_json, file_count, total_bytes, created_at FROM skill_revisions;
DROP TABLE skill_revisions;
ALTER TABLE skill_revisions_v2 RENAME TO skill_revisions;
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (2, datetime('now'));
)sql";

// The primary key allows one link per skill, and the UNIQUE pair stops two local skills from
// linking to the same cloud skill of an organization. The single link per skill also keeps the
// join in kListSkills from multiplying rows. Later steps append further columns such as
// last_synced_at and pinned_revision_id. This batch writes no version row, because step 5 is
// complete only after kPlacementProjectIndex.
inline constexpr std::string_view kCloudLinksAndProjects = R"sql(
CREATE TABLE IF NOT EXISTS cloud_links (
  skill_id TEXT PRIMARY KEY REFERENCES skills(id) ON DELETE CASCADE,
  organization_id TEXT NOT NULL,
  organization_name TEXT NOT NULL,
  organization_kind TEXT NOT NULL,
  cloud_skill_id TEXT NOT NULL,
  slug TEXT NOT NULL,
  cloud_revision_id TEXT,
  cloud_revision_hash TEXT,
  cloud_revision_version INTEGER,
  downloaded_hash TEXT,
  downloaded_at TEXT,
  UNIQUE (organization_id, cloud_skill_id)
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  agent_ids_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);
)sql";

// Kept apart from the batch before it because placements gets project_id in between. The version
// row 4 comes last and stands for the whole of step 5.
inline constexpr std::string_view kPlacementProjectIndex = R"sql(
CREATE INDEX IF NOT EXISTS idx_placements_project ON placements(project_id);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (4, datetime('now'));
)sql";

// UNIQUE on skill_id allows one queued upload per skill, so the outbox join in kListSkills adds at
// most one row. organization_id may be NULL here, unlike in cloud_links. A new status value takes
// more than an edit to the CHECK: existing tables keep their old constraint until they are
// rebuilt. The index serves reading one status in order of created_at.
inline constexpr std::string_view kCloudOutbox = R"sql(
CREATE TABLE IF NOT EXISTS cloud_outbox (
  id TEXT PRIMARY KEY,
  skill_id TEXT NOT NULL UNIQUE REFERENCES skills(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL,
  organization_id TEXT,
  slug TEXT NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('pending','failed','conflict')),
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cloud_outbox_status ON cloud_outbox(status, created_at);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (5, datetime('now'));
)sql";

// NULL is tested by itself because NULL NOT IN ('personal', 'team') is NULL, not true, and such a
// row would be skipped. A stored 'shared' becomes 'team', while 'personal' stays. After one run no
// row matches, so repeating it changes nothing.
inline constexpr std::string_view kOrganizationKinds = R"sql(
UPDATE cloud_links SET organization_kind = 'team'
  WHERE organization_kind IS NULL OR organization_kind NOT IN ('personal', 'team');
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (7, datetime('now'));
)sql";

// One row per skill, so a skill can't have two queued favorite changes. The generation column is
// missing here and comes from step 13, for new databases as well as old ones, so that step has to
// run after this batch.
inline constexpr std::string_view kFavoriteOutbox = R"sql(
CREATE TABLE IF NOT EXISTS cloud_favorite_outbox (
  skill_id TEXT PRIMARY KEY REFERENCES skills(id) ON DELETE CASCADE,
  favorite INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (11, datetime('now'));
)sql";

// The back-fills run in this order; INSERT OR IGNORE lets the first one that
// supplies a row for a (skill, content hash) win.
inline constexpr std::string_view kRevisionInstalls = R"sql(
CREATE TABLE IF NOT EXISTS cloud_revision_installs (
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL,
  cloud_revision_id TEXT NOT NULL,
  cloud_revision_version INTEGER,
  installed_at TEXT NOT NULL,
  PRIMARY KEY (skill_id, content_hash)
);
INSERT OR IGNORE INTO cloud_revision_installs
    (skill_id, content_hash, cloud_revision_id, cloud_revision_version, installed_at)
  SELECT skill_id, downloaded_hash, pinned_revision_id,
         CASE WHEN cloud_revision_id = pinned_revision_id THEN cloud_revision_version ELSE NULL END,
         COALESCE(downloaded_at, datetime('now'))
    FROM cloud_links
   WHERE downloaded_hash IS NOT NULL AND pinned_revision_id IS NOT NULL;
INSERT OR IGNORE INTO cloud_revision_installs
    (skill_id, content_hash, cloud_revision_id, cloud_revision_version, installed_at)
  SELECT skill_id, downloaded_hash, cloud_revision_id, cloud_revision_version,
         COALESCE(downloaded_at, datetime('now'))
    FROM cloud_links
   WHERE downloaded_hash IS NOT NULL AND cloud_revision_id IS NOT NULL
     AND cloud_revision_hash = downloaded_hash;
INSERT OR IGNORE INTO cloud_revision_installs
    (skill_id, content_hash, cloud_revision_id, cloud_revision_version, installed_at)
  SELECT l.skill_id, l.downloaded_hash, s.source_revision,
         CASE WHEN l.cloud_revision_id = s.source_revision THEN l.cloud_revision_version ELSE NULL END,
         COALESCE(l.downloaded_at, s.updated_at, datetime('now'))
    FROM cloud_links l
    JOIN artifact_sources s
      ON s.skill_id = l.skill_id
     AND s.source_kind = 'cloud'
     AND s.content_hash = l.downloaded_hash
     AND s.source_coordinate = 'cloud:' || l.organization_id || '/' || l.cloud_skill_id
     AND s.source_revision IS NOT NULL
   WHERE l.downloaded_hash IS NOT NULL;
)sql";

// Only open reviews of the token kinds with valid JSON and no token; the CASE
// keeps json_extract away from details that are not JSON.
inline constexpr std::string_view kReviewTokenBackfill = R"sql(
UPDATE review_items
   SET details_json = json_set(details_json, '$.reviewToken', lower(hex(randomblob(16))))
 WHERE status = 'open'
   AND kind IN ('local_changes', 'update_review', 'external_change')
   AND CASE WHEN json_valid(details_json)
            THEN json_extract(details_json, '$.reviewToken') IS NULL
            ELSE 0 END;
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (14, datetime('now'));
)sql";

// One anchor per plan, with just the first five columns. Steps 18, 20 to 22 and 24 to 26 append
// the others, from database_restored to snapshot_resolutions, so the full set of columns must be
// read from the ladder. plan_id has no foreign key to change_plans, so deleting a plan leaves its
// anchor in place.
inline constexpr std::string_view kTransactionAnchors = R"sql(
CREATE TABLE IF NOT EXISTS transaction_anchors (
  plan_id TEXT PRIMARY KEY,
  root_identity TEXT,
  created_identity TEXT,
  head_name TEXT,
  head_identity TEXT
);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (15, datetime('now'));
)sql";

// identity is part of the key, so one plan can hold the same path twice: ('p1', 'a/b', 'x') and
// ('p1', 'a/b', 'y') are two rows, while an exact repeat conflicts. As with the anchors, no
// foreign key ties these rows to a plan, and removing them takes an explicit delete.
inline constexpr std::string_view kCreatedEntries = R"sql(
CREATE TABLE IF NOT EXISTS transaction_created_entries (
  plan_id TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  identity TEXT NOT NULL,
  is_dir INTEGER NOT NULL,
  PRIMARY KEY (plan_id, relative_path, identity)
);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (16, datetime('now'));
)sql";

// record_id has to be unique only within its plan, so two plans may use the same one.
// mirror_identity may be NULL, but record_json must be given on insert.
inline constexpr std::string_view kSwapRecords = R"sql(
CREATE TABLE IF NOT EXISTS transaction_swap_records (
  plan_id TEXT NOT NULL,
  record_id TEXT NOT NULL,
  record_json TEXT NOT NULL,
  mirror_identity TEXT,
  PRIMARY KEY (plan_id, record_id)
);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (18, datetime('now'));
)sql";

// The name alone is the key, so storing a second manifest under a name conflicts unless the insert
// handles it. Nothing links these rows to a plan or a skill.
inline constexpr std::string_view kStagingManifests = R"sql(
CREATE TABLE IF NOT EXISTS staging_manifests (
  name TEXT PRIMARY KEY,
  manifest_json TEXT NOT NULL
);
INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (22, datetime('now'));
)sql";

}  // namespace quenmarrow::database
