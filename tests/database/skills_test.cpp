// Skills: every derived field of the library list in one table of skills, the
// failure of the whole list on one malformed JSON column, revision commits and
// the current pointer, source identities and the clean-up of provisional rows.
#include <map>

#include "database/skills.h"
#include "library_rows.h"

namespace quenmarrow::database {
namespace {

using models::CloudSyncStatus;
using models::SkillStatus;
using models::UploadStatus;

// The fixture adds nothing of its own; the database handle and the row helpers that the tests call
// unqualified (sql, one, rows, skill) come from LibraryRows.
class Skills : public LibraryRows {};

constexpr const char* kLibrary = R"sql(
INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'Acme', 't', 't');
INSERT INTO skills (id, title, current_revision_hash, source_kind, issue_kind, publisher_evidence_json, created_at, updated_at) VALUES
  ('drift', 'x', 'h1', 'managed', 'duplicate', '{"kind":"frontmatter","value":"Acme","source":"SKILL.md"}', 't', 't'),
  ('broke', 'x', 'h1', 'project', NULL, NULL, 't', 't'),
  ('plain', 'x', 'h1', 'weird', 'bogus', '{"kind":"none"}', 't', 't'),
  ('bare', 'x', NULL, 'plugin', 'missing', '{"kind":"repository","value":5}', 't', 't'),
  ('nohash', 'x', 'h1', 'global', NULL, NULL, 't', 't'),
  ('noload', 'x', 'h1', 'global', NULL, NULL, 't', 't'),
  ('prev', 'x', 'h2', 'global', NULL, NULL, 't', 't'),
  ('prevgone', 'x', 'h2', 'global', NULL, NULL, 't', 't'),
  ('moved', 'x', 'h3', 'global', NULL, NULL, 't', 't');
INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('h1', 'prev', '{}', 't');
PRAGMA foreign_keys = OFF;
INSERT INTO skill_catalog_metadata (skill_id, display_name, short_description, publisher_id, categories_json, tags_json,
  compatible_agents_json, favorite, created_at, updated_at) VALUES
  ('drift', 'alpha', 'Short', 'pub', '["c"]', '["t"]', '["claude"]', 1, 't', 't'),
  ('broke', 'Beta', NULL, 'ghost', '[]', '[]', '[]', 0, 't', 't'),
  ('nohash', 'Gamma', NULL, 'pub', '[]', '[]', '[]', 0, 't', 't');
PRAGMA foreign_keys = ON;
INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, created_at, updated_at) VALUES
  ('p1', 'drift', 'claude', 'global', '/a/1', 'managed_copy', 'healthy', 't', 't'),
  ('p2', 'drift', 'claude', 'global', '/a/2', 'managed_copy', 'drifted', 't', 't'),
  ('p3', 'broke', 'claude', 'global', '/a/3', 'managed_copy', 'drifted', 't', 't'),
  ('p4', 'broke', 'claude', 'global', '/a/4', 'managed_copy', 'missing', 't', 't'),
  ('p5', 'plain', 'claude', 'global', '/a/5', 'unmanaged', 'unmanaged', 't', 't');
INSERT INTO cloud_outbox (id, skill_id, content_hash, slug, status, last_error, created_at, updated_at) VALUES
  ('o1', 'drift', 'h1', 's', 'pending', 'boom', 't', 't'),
  ('o2', 'broke', 'h1', 's', 'pending', NULL, 't', 't'),
  ('o3', 'plain', 'h1', 's', 'conflict', NULL, 't', 't');
INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, organization_role, cloud_skill_id, slug,
  cloud_revision_hash, downloaded_hash, previous_revision_hash, previous_revision_id, previous_revision_version) VALUES
  ('drift', 'o', 'Org', 'team', 'admin', 'c1', 's1', 'h9', 'h1', NULL, NULL, NULL),
  ('nohash', 'o', 'Org', 'odd', 'boss', 'c2', 's2', NULL, 'h1', NULL, NULL, NULL),
  ('noload', 'o', 'Org', 'personal', NULL, 'c3', 's3', 'h1', NULL, NULL, NULL, NULL),
  ('prev', 'o', 'Org', 'personal', NULL, 'c4', 's4', 'h2', 'h2', 'h1', 'r1', 7),
  ('prevgone', 'o', 'Org', 'personal', NULL, 'c5', 's5', 'h2', 'h2', 'h1', 'r1', 7),
  ('moved', 'o', 'Org', 'personal', NULL, 'c6', 's6', 'h2', 'h2', 'h1', 'r1', 7);
INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('h1', 'moved', '{}', 't');
)sql";

// Loads the whole library once and compares the list against two tables, one for the skill fields
// and one for the cloud link. The rows are checked by id because the order of skills without a
// display name is not fixed.
TEST_F(Skills, ListDerivesEveryFieldFromTheJoinedRows) {
    sql(kLibrary);
    auto listed = list_skills(*db);
    ASSERT_TRUE(listed) << listed.error().message();
    // Display names first, by lower(name); the rest in any order.
    ASSERT_EQ(listed->size(), 9u);
    // The expected order alpha, Beta, Gamma holds only when case is ignored; a plain byte
    // comparison would put Beta and Gamma ahead of alpha.
    EXPECT_EQ((*listed)[0].id, "drift");
    EXPECT_EQ((*listed)[1].id, "broke");
    EXPECT_EQ((*listed)[2].id, "nohash");
    // Lookups go through at(), so a skill missing from the list throws instead of comparing
    // against a default-built summary.
    std::map<std::string, models::SkillSummary> by_id;
    for (const auto& skill : *listed) by_id[skill.id] = skill;

    // One expected result per skill. An empty issue stands both for a NULL column ('broke') and
    // for a text that is not a known kind ('plain' with 'bogus').
    struct Row {
        const char* id;
        SkillStatus status;
        models::SkillSourceKind source;
        std::optional<models::SkillIssueKind> issue;
        UploadStatus upload;
        const char* title;
        const char* publisher;
        std::uint64_t placements;
    };
    using K = models::SkillSourceKind;
    // The worst placement decides the status: healthy plus drifted gives Drifted, drifted plus
    // missing gives Broken. 'plain' counts as Managed although its one placement is 'unmanaged',
    // while 'bare' has no placement and is Unmanaged. A pending upload with a last_error ('boom')
    // reads as Failed, without one as Pending. The unknown source 'weird' falls back to Global.
    // The stored title 'x' never shows: without a metadata row the title is "Unidentified skill".
    const Row table[] = {
        {"drift", SkillStatus::Drifted, K::Managed, models::SkillIssueKind::Duplicate, UploadStatus::Failed, "alpha",
         "Acme", 2},
        {"broke", SkillStatus::Broken, K::Project, std::nullopt, UploadStatus::Pending, "Beta", "Metadata required", 2},
        {"plain", SkillStatus::Managed, K::Global, std::nullopt, UploadStatus::Conflict, "Unidentified skill",
         "Metadata required", 1},
        {"bare", SkillStatus::Unmanaged, K::Plugin, models::SkillIssueKind::Missing, UploadStatus::None,
         "Unidentified skill", "Metadata required", 0},
    };
    for (const auto& row : table) {
        // The trace adds the skill id to a failure message, since the assertions below are shared
        // by all rows.
        SCOPED_TRACE(row.id);
        const auto& skill = by_id.at(row.id);
        EXPECT_EQ(skill.status, row.status);
        EXPECT_EQ(skill.source_kind, row.source);
        EXPECT_EQ(skill.issue_kind, row.issue);
        EXPECT_EQ(skill.upload_status, row.upload);
        EXPECT_EQ(skill.title, row.title);
        EXPECT_EQ(skill.publisher_name, row.publisher);
        EXPECT_EQ(skill.placement_count, row.placements);
    }

    // This skill has a complete metadata row and a matching publisher, so it shows the values
    // passing through unchanged.
    const auto& drift = by_id.at("drift");
    EXPECT_EQ(drift.metadata_status, models::MetadataStatus::Ready);
    EXPECT_EQ(drift.description, "Short");
    EXPECT_EQ(drift.compatible_agents, std::vector<std::string>{"claude"});
    EXPECT_TRUE(drift.favorite);
    EXPECT_EQ(drift.publisher_evidence,
              (models::PublisherEvidence{models::PublisherEvidenceKind::Frontmatter, "Acme", "SKILL.md"}));
    // Readiness does not depend on the publisher being found: this skill is Ready even though its
    // publisher name falls back to "Metadata required".
    EXPECT_EQ(by_id.at("broke").metadata_status, models::MetadataStatus::Ready);  // publisher missing
    // With no metadata row the lists come back empty and favorite is false, rather than the skill
    // being dropped from the list.
    const auto& bare = by_id.at("bare");
    EXPECT_EQ(bare.metadata_status, models::MetadataStatus::Required);
    EXPECT_TRUE(bare.categories.empty() && bare.tags.empty() && bare.compatible_agents.empty() && !bare.favorite);
    // The evidence is {"kind":"repository","value":5}. The kind is kept, the number is not
    // accepted as a text value and becomes empty, and the absent source gets the default sentence.
    // Well-formed JSON with a wrong field type is therefore tolerated here.
    EXPECT_EQ(bare.publisher_evidence,
              (models::PublisherEvidence{models::PublisherEvidenceKind::Repository, std::nullopt,
                                         "No publisher evidence was found"}));
    // A NULL evidence column yields kind None with the same default source text.
    EXPECT_EQ(by_id.at("broke").publisher_evidence.kind, models::PublisherEvidenceKind::None);
    EXPECT_EQ(by_id.at("broke").publisher_evidence.source, "No publisher evidence was found");

    // Expected cloud state per linked skill; has_previous says whether a previous revision is
    // offered, not whether the link row names one.
    struct LinkRow {
        const char* id;
        CloudSyncStatus sync;
        bool has_previous;
    };
    // 'drift' has cloud hash h9 against downloaded h1, yet reports LocalChanges, so local drift
    // wins over a newer cloud revision. 'nohash' has no cloud hash and counts as Downloaded;
    // 'noload' has no downloaded hash and gets UpdateAvailable. 'prev', 'prevgone' and 'moved' all
    // name h1 as previous, but 'prevgone' does not store it, and 'moved' does while its current
    // hash h3 differs from the downloaded h2, so only 'prev' offers it.
    const LinkRow links[] = {
        {"drift", CloudSyncStatus::LocalChanges, false},     {"nohash", CloudSyncStatus::Downloaded, false},
        {"noload", CloudSyncStatus::UpdateAvailable, false}, {"prev", CloudSyncStatus::Downloaded, true},
        {"prevgone", CloudSyncStatus::Downloaded, false},    {"moved", CloudSyncStatus::Downloaded, false},
    };
    for (const auto& row : links) {
        SCOPED_TRACE(row.id);
        const auto& cloud = by_id.at(row.id).cloud;
        // This must stop the test, because the checks after it dereference the optional.
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->sync_status, row.sync);
        EXPECT_EQ(cloud->previous_revision.has_value(), row.has_previous);
        EXPECT_EQ(cloud->local_skill_id, row.id);
    }
    EXPECT_EQ(by_id.at("prev").cloud->previous_revision, (models::PreviousCloudRevision{"h1", "r1", 7}));
    EXPECT_EQ(by_id.at("drift").cloud->organization_kind, models::OrganizationKind::Team);
    EXPECT_EQ(by_id.at("drift").cloud->organization_role, models::OrganizationRole::Admin);
    // Unknown texts are handled differently by column: kind 'odd' becomes Personal, while role
    // 'boss' becomes no role at all.
    EXPECT_EQ(by_id.at("nohash").cloud->organization_kind, models::OrganizationKind::Personal);
    EXPECT_EQ(by_id.at("nohash").cloud->organization_role, std::nullopt);
    EXPECT_FALSE(by_id.at("bare").cloud);
}

// A single unreadable column makes the call return an error instead of skipping the skill or
// replacing the value with a default.
TEST_F(Skills, OneMalformedJsonColumnFailsTheWholeList) {
    // The cases cover text that is not JSON, an object where a list is expected, and a list
    // holding a number instead of a string. The last one breaks the evidence column on the skills
    // table rather than the metadata table.
    const char* breakers[] = {
        "UPDATE skill_catalog_metadata SET tags_json = 'not json'",
        "UPDATE skill_catalog_metadata SET categories_json = '{\"a\":1}'",
        "UPDATE skill_catalog_metadata SET compatible_agents_json = '[1]'",
        "UPDATE skills SET publisher_evidence_json = '{oops'",
    };
    for (const char* breaker : breakers) {
        SCOPED_TRACE(breaker);
        // Each pass starts from fresh rows. Metadata is not deleted by name here, so it has to go
        // along with its skill; a broken row left from the previous pass would make the next
        // baseline check fail.
        sql("DELETE FROM skills; DELETE FROM publishers;");
        sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'P', 't', 't');"
            "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('s', 'S', 't', 't'), ('u', 'U', 't', 't');"
            "INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, updated_at) "
            "VALUES ('s', 'S', 'pub', 't', 't')");
        // The list must succeed before the breaker runs, which ties the later failure to that one
        // statement. Skill 'u' has no metadata row and must not cause an error either.
        ASSERT_TRUE(list_skills(*db));
        sql(breaker);
        auto listed = list_skills(*db);
        ASSERT_FALSE(listed);
        // Only the start of the message is compared, which leaves the column index free to differ
        // between the cases.
        EXPECT_TRUE(listed.error().message().starts_with("Conversion error from type Text at index: "))
            << listed.error().message();
    }
}

TEST_F(Skills, DetailIsNoneForAnUnknownSkillAndCarriesItsParts) {
    sql(kLibrary);
    // Two layers are checked: the call itself succeeds, and the optional inside it is empty. An
    // unknown id is not an error.
    EXPECT_FALSE(skill_detail(*db, "nobody").value());
    auto detail = skill_detail(*db, "drift").value();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->skill.id, "drift");
    ASSERT_TRUE(detail->metadata);
    EXPECT_EQ(detail->metadata->display_name, "alpha");
    EXPECT_EQ(detail->placements.size(), 2u);
}

// Commits three times: a new hash, the same hash with changed fields, then a second hash. It
// separates what belongs to the skill, and is refreshed, from what belongs to a stored revision,
// and stays fixed.
TEST_F(Skills, CommittingAStoredHashUpdatesTheSkillButNotTheRevision) {
    RevisionCommit commit{"s", "First", "d", "P", std::string(64, 'a'), R"({"files":1})", "2025-01-01T00:00:00+00:00",
                          1, 10};
    ASSERT_TRUE(commit_revision(*db, commit));
    // These values differ from what a commit writes, so the next check can tell a column that is
    // reset from one that is left alone.
    sql("UPDATE skills SET issue_kind = 'missing', source_kind = 'global', read_only = 1, "
        "publisher_evidence_json = '{\"kind\":\"none\"}'");
    commit.title = "Second";
    commit.manifest_json = "{}";
    commit.created_at = "2025-02-01T00:00:00+00:00";
    ASSERT_TRUE(commit_revision(*db, commit));
    // The repeated commit takes the new title and resets source_kind to managed, read_only to 0
    // and issue_kind to NULL. The evidence and the January creation date survive, although the
    // commit carries a February date.
    EXPECT_EQ(one("SELECT title, source_kind, read_only, issue_kind, publisher_evidence_json, created_at FROM skills"),
              "Second|managed|0|NULL|{\"kind\":\"none\"}|2025-01-01T00:00:00+00:00");
    // The stored revision keeps its first manifest and date; the "{}" manifest passed with the
    // same hash is ignored.
    EXPECT_EQ(one("SELECT manifest_json, created_at FROM skill_revisions"),
              "{\"files\":1}|2025-01-01T00:00:00+00:00");

    commit.content_hash = std::string(64, 'b');
    ASSERT_TRUE(commit_revision(*db, commit));
    auto revisions = list_revisions(*db, "s").value();
    // Three commits with two distinct hashes leave two revisions.
    ASSERT_EQ(revisions.size(), 2u);
    // The b revision carries the February date and a kept January, and the newer one is expected
    // first. Committing it also moved the current pointer away from a.
    EXPECT_EQ(revisions[0].content_hash, std::string(64, 'b'));
    EXPECT_TRUE(revisions[0].is_current);
    EXPECT_FALSE(revisions[1].is_current);
    EXPECT_EQ(current_revision(*db, "s").value(), std::string(64, 'b'));
    EXPECT_EQ(current_revision(*db, "nobody").value(), std::nullopt);
}

// Hash hb exists, but under skill b, so existence alone is not enough: the revision must belong to
// the skill being changed. A refusal leaves the pointer of a at NULL.
TEST_F(Skills, CurrentRevisionMustBeOneTheSkillStores) {
    skill("a");
    skill("b");
    sql("INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('hb', 'b', '{}', 't')");
    auto refused = set_current_revision(*db, "a", "hb", "T");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Revision does not belong to this skill");
    EXPECT_EQ(one("SELECT current_revision_hash FROM skills WHERE id = 'a'"), "NULL");
    ASSERT_TRUE(set_current_revision(*db, "b", "hb", "T"));
    EXPECT_EQ(one("SELECT current_revision_hash, updated_at FROM skills WHERE id = 'b'"), "hb|T");
}

TEST_F(Skills, ObservedSkillKeepsItsRevisionAndTakesTheNewSourceKind) {
    // The second argument goes into SQL as a literal, so it carries its own quotes.
    skill("s", "'h'");
    ObservedSkill seen{"s", "Seen", "P", "plugin", json::Value{{"kind", "none"}}, "T2", std::nullopt, "duplicate", true};
    ASSERT_TRUE(upsert_observed_skill(*db, seen));
    // Unlike a commit, an observation writes the source kind, issue and read-only flag it was
    // given. Current hash h and creation time t stay from the existing row, while updated_at moves
    // to T2.
    EXPECT_EQ(one("SELECT title, source_kind, read_only, issue_kind, current_revision_hash, created_at, updated_at, "
                  "publisher_evidence_json FROM skills"),
              "Seen|plugin|1|duplicate|h|t|T2|{\"kind\":\"none\"}");
}

TEST_F(Skills, SourceIdentityByCoordinateThenByPlacementPath) {
    skill("skill-legacy");
    skill("fresh");
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) VALUES "
        "('p1', 'skill-legacy', 'claude', 'global', '/one', 'unmanaged', 't', 't'),"
        "('p3', 'fresh', 'claude', 'global', '/three', 'unmanaged', 't', 't')");
    ASSERT_TRUE(link_artifact_source(*db, "fresh", "h", "local", "/coord", json::Value::object(), "T"));
    EXPECT_EQ(identity_for_source(*db, "/coord").value(), "fresh");
    // No source is linked under /three, so this answer comes from the path of the placement.
    EXPECT_EQ(identity_for_source(*db, "/three").value(), "fresh");
    EXPECT_EQ(identity_for_source(*db, "/one").value(), "skill-legacy");
    EXPECT_EQ(identity_for_source(*db, "/none").value(), std::nullopt);
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) VALUES "
        "('p2', 'skill-legacy', 'claude', 'global', '/two', 'unmanaged', 't', 't')");
    // A path match stops counting once the skill has a second placement: /one resolved to
    // skill-legacy above and resolves to nothing now that /two exists.
    EXPECT_EQ(identity_for_source(*db, "/one").value(), std::nullopt);

    // A second link of the coordinate moves it and keeps its id and creation time.
    auto id = one("SELECT id FROM artifact_sources");
    ASSERT_TRUE(link_artifact_source(*db, "skill-legacy", "h2", "local", "/coord", json::Value{{"a", 1}}, "T2"));
    EXPECT_EQ(one("SELECT id, skill_id, content_hash, observations_json, created_at, updated_at FROM artifact_sources"),
              id + "|skill-legacy|h2|{\"a\":1}|T|T2");
    // The parts are joined as they stand, so a slash inside the first one is kept.
    EXPECT_EQ(cloud_source_coordinate("org/x", "c"), "cloud:org/x/c");
}

// Runs the bulk prune first and then the cleanup of a single identity, with the final counts
// confirming what both left behind.
TEST_F(Skills, CleanupsDeleteOnlyRowsThatOwnNothing) {
    skill("skill-orphan");
    skill("SKILL-upper");
    skill("skill-placed");
    skill("skill-current", "'h'");
    skill("other");
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) VALUES "
        "('p', 'skill-placed', 'claude', 'global', '/p', 'unmanaged', 't', 't')");
    ASSERT_TRUE(prune_orphaned_legacy_skills(*db));
    // The survivors each have a different reason: 'other' lacks the "skill-" prefix,
    // 'skill-current' has a current hash, and 'skill-placed' has a placement. SKILL-upper is gone
    // too, so the prefix is matched without regard to case.
    EXPECT_EQ(rows("SELECT id FROM skills ORDER BY id"),
              (std::vector<std::string>{"other", "skill-current", "skill-placed"}));

    // A stored revision is enough to block the cleanup, even though the current pointer of 'other'
    // is still NULL.
    sql("INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('h', 'other', '{}', 't')");
    EXPECT_FALSE(cleanup_provisional_import_identity(*db, "other").value());
    skill("provisional");
    EXPECT_TRUE(cleanup_provisional_import_identity(*db, "provisional").value());
    // The skill was just deleted, and an id without a row answers false rather than failing.
    EXPECT_FALSE(has_managed_or_catalog_identity(*db, "provisional").value());
    // Owning a revision does not make an identity managed; switching source_kind to 'managed'
    // below is what turns the answer to true.
    EXPECT_FALSE(has_managed_or_catalog_identity(*db, "other").value());
    sql("UPDATE skills SET source_kind = 'managed' WHERE id = 'other'");
    EXPECT_TRUE(has_managed_or_catalog_identity(*db, "other").value());

    auto total = counts(*db).value();
    // The three are other, skill-current and skill-placed: 'provisional' was removed, and the
    // refused cleanup left 'other' in place.
    EXPECT_EQ(total.skills, 3u);
    EXPECT_EQ(total.placements, 1u);
    EXPECT_EQ(total.open_reviews, 0u);
}

}  // namespace
}  // namespace quenmarrow::database
