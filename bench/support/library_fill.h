// A library database with 5,000 skills (metadata on every second, a cloud link
// on every fifth, one publisher) and four placements each, for the benchmarks
// that read the whole library.
#pragma once

#include <filesystem>
#include <string>

#include "database/library_database.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::bench {

constexpr int kSkills = 5000;
constexpr int kPlacementsPerSkill = 4;

// Ids, paths and titles are built from the loop indexes, so two fills of empty libraries hold the
// same rows. The timestamps are the placeholder text 't', not times.
inline void fill_library(const std::string& root) {
    std::filesystem::create_directories(root + "/Library Data");
    auto db = database::LibraryDatabase::open(root).value();
    auto& connection = db.connection();
    // One transaction spans 1 publisher, 5,000 skills, 2,500 metadata rows, 1,000 links and 20,000
    // placements. Without it SQLite would commit each of those 28,501 inserts separately.
    auto transaction = database::Transaction::begin(connection).value();
    // Picked by (i + p) % 4, so a skill's four placements cover all four statuses and only the
    // starting one shifts: skill 1 gets drifted, missing, unmanaged, healthy.
    const char* statuses[] = {"healthy", "drifted", "missing", "unmanaged"};
    (void)connection.execute(
        "INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'Pub', 't', 't')");
    for (int i = 0; i < kSkills; ++i) {
        const std::string id = "skill-" + std::to_string(i);
        (void)connection.execute(
            "INSERT INTO skills (id, title, current_revision_hash, publisher_evidence_json, created_at, "
            "updated_at) "
            "VALUES (?1, ?2, ?3, '{\"kind\":\"frontmatter\",\"value\":\"Pub\",\"source\":\"SKILL.md\"}', "
            "'t', 't')",
            id, "Skill " + id, std::string(64, 'a'));
        // Display names count down while ids count up: skill-0 is "Display 5000" and skill-4998 is
        // "Display 2".
        if (i % 2 == 0)
            (void)connection.execute(
                "INSERT INTO skill_catalog_metadata (skill_id, display_name, short_description, "
                "publisher_id, "
                "categories_json, tags_json, compatible_agents_json, created_at, updated_at) "
                "VALUES (?1, ?2, 'A short description', 'pub', '[\"tools\"]', '[\"a\",\"b\"]', "
                "'[\"claude\"]', 't', 't')",
                id, "Display " + std::to_string(kSkills - i));
        // Both link hashes bind the value stored as the skill's current revision hash, so the
        // three agree. Multiples of ten have metadata as well as a link.
        if (i % 5 == 0)
            (void)connection.execute(
                "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                "cloud_skill_id, slug, cloud_revision_hash, downloaded_hash) VALUES (?1, 'org', 'Org', "
                "'team', ?1, ?1, "
                "?2, ?2)",
                id, std::string(64, 'a'));
        // The index p keeps ids and paths distinct: placement 2 of skill-7 is "skill-7-2" at
        // "/agents/2/skill-7". The paths are only text; no folders are made for them.
        for (int p = 0; p < kPlacementsPerSkill; ++p)
            (void)connection.execute(
                "INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, created_at, "
                "updated_at) "
                "VALUES (?1, ?2, 'claude', 'global', ?3, 'managed_copy', ?4, 't', 't')",
                id + "-" + std::to_string(p), id, "/agents/" + std::to_string(p) + "/" + id,
                statuses[(i + p) % 4]);
    }
    (void)transaction.commit();
}

}  // namespace quenmarrow::bench
