// A chosen library (watchers stopped, so a test may fork) with helpers to read
// staging manifests, list what a folder holds with its identities, and count
// the leftover reviews.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "database/library_database.h"
#include "fsops/identities.h"
#include "service/service_fixture.h"
#include "staging/staging_area.h"

namespace quenmarrow::staging {

namespace fs = std::filesystem;
using database::StagingManifestEntry;

inline std::string token_of(const fs::path& path) {
    auto found = fsops::identity_token(path);
    return found && *found ? **found : "none";
}

// Every entry below `folder` (relative "/"-joined path) with its identity token.
inline std::map<std::string, std::string> tree_tokens(const fs::path& folder) {
    std::map<std::string, std::string> tokens;
    if (!fs::is_directory(fs::symlink_status(folder))) return tokens;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        tokens[fs::relative(it->path(), folder).generic_string()] = token_of(it->path());
    return tokens;
}

class StagingFixture : public service::ServiceFixture {
protected:
    fs::path root;

    void SetUp() override {
        choose_library();
        root = library;
        // No watcher thread may hold a lock when a child is forked.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }

    database::LibraryDatabase db() {
        auto database = database::LibraryDatabase::open(root);
        EXPECT_TRUE(database) << database.error().message();
        return std::move(*database);
    }

    std::optional<std::vector<StagingManifestEntry>> manifest(const fs::path& area) {
        auto rows = db().staging_manifest(area.filename().native());
        EXPECT_TRUE(rows) << rows.error().message();
        return rows ? *rows : std::nullopt;
    }
    bool has_row(const fs::path& area) {
        const auto rows = db().all_staging_manifests().value();
        for (const auto& row : rows)
            if (row.name == area.filename().native()) return true;
        return false;
    }

    std::size_t leftover_reviews() {
        std::size_t count = 0;
        const auto reviews = db().list_reviews().value();
        for (const auto& review : reviews)
            if (review.kind == "rollback_conflict") ++count;
        return count;
    }

    StagingArea new_area() {
        auto area = StagingArea::create(root);
        EXPECT_TRUE(area) << area.error().message();
        return std::move(*area);
    }

    // A small skill: two files at the top, a nested folder with one more.
    fs::path source_tree(const std::string& name = "source") {
        const auto source = fs::path(folder(name));
        testing::write_file(source / "SKILL.md", "---\nname: pdf\n---\n");
        testing::write_file(source / "notes.txt", "notes");
        testing::make_dirs(source / "scripts/deep");
        testing::write_file(source / "scripts/deep/run.sh", "echo run");
        return source;
    }
};

}  // namespace quenmarrow::staging
