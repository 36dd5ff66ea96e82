// A configured library with one confirmed agent folder ("claude"), and helpers
// that make skill folders, stored revisions and the library's own placements
// the way an apply leaves them, so scans and refreshes meet real trees.
#pragma once

#include <filesystem>
#include <string>

#include "database/placements.h"
#include "database/skills.h"
#include "fsops/content_manifest.h"
#include "fsops/hashing.h"
#include "service/shared_operations.h"
#include "service_fixture.h"
#include "support/committed_content.h"
#include "support/database_fixture.h"
#include "support/library_skill_rows.h"

namespace quenmarrow::service {

class LibraryFixture : public ServiceFixture {
protected:
    std::string agent = dir / "agents/claude";

    void SetUp() override {
        choose_library();
        testing::make_dirs(agent);
        ASSERT_TRUE(service->configure_agent_folder("claude", agent));
        ASSERT_TRUE(service->confirm_agent_folders());
    }

    static void make_skill(const std::string& path, const std::string& name,
                           const std::string& body = "Body\n") {
        testing::make_dirs(path);
        testing::write_file(path + "/SKILL.md", "---\nname: " + name + "\n---\n" + body);
    }

    database::LibraryDatabase open_db() {
        auto db = database::LibraryDatabase::open(library);
        EXPECT_TRUE(db) << db.error().message();
        return std::move(*db);
    }

    std::vector<std::string> rows(const std::string& sql) {
        return testing::query_rows(library + "/Library Data/quenmarrow.sqlite", sql);
    }

    // A stored revision of `skill_id` made from `source`, current; answers its hash.
    std::string store_revision(const std::string& skill_id, const std::string& title,
                               const std::string& source) {
        return testing::commit_content(library, skill_id, title, source);
    }

    // The library's managed copy of a new skill in the agent folder, healthy; answers its path.
    std::string managed_copy(const std::string& skill_id, const std::string& title = "Alpha") {
        const std::string source = dir / ("sources/" + skill_id);
        make_skill(source, title);
        const std::string hash = store_revision(skill_id, title, source);
        const std::string path = agent + "/" + skill_id;
        std::filesystem::copy(source, path, std::filesystem::copy_options::recursive);
        place(skill_id, path, models::PlacementMode::ManagedCopy, hash);
        return path;
    }

    void place(const std::string& skill_id, const std::string& path, models::PlacementMode mode,
               const std::optional<std::string>& hash) {
        auto db = open_db();
        models::Placement placement{placement_id(path),
                                    skill_id,
                                    "claude",
                                    "global",
                                    path,
                                    mode,
                                    models::PlacementStatus::Healthy,
                                    hash,
                                    std::nullopt};
        EXPECT_TRUE(database::upsert_placement(db, placement, now()));
    }

    // A skill row without revisions, as the scan records one.
    void observed_skill(const std::string& id, const std::string& title) {
        testing::discovered_skill(library, id, title);
    }

    models::Placement placement_at(const std::string& path) {
        auto db = open_db();
        auto placement = database::placement_at_path(db, path);
        EXPECT_TRUE(placement && *placement) << path;
        return placement && *placement ? **placement : models::Placement{};
    }
};

}  // namespace quenmarrow::service
