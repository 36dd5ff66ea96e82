// A chosen library with one confirmed agent folder, stored revisions, skills
// with a library copy, and managed copies in the agent folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "database/library_database.h"
#include "fsops/hashing.h"
#include "fsops/identities.h"
#include "models/change_plan.h"
#include "reviews/declared_names.h"
#include "service/service_fixture.h"

namespace quenmarrow::reviews {

namespace fs = std::filesystem;

// The path's identity token, or "none" when nothing is there.
inline std::string token(const fs::path& path) {
    auto found = fsops::identity_token(path);
    return found && *found ? **found : "none";
}

inline models::CommitImport commit_of(std::string skill_id, std::string hash) {
    models::CommitImport commit;
    commit.skill_id = std::move(skill_id);
    commit.content_hash = std::move(hash);
    return commit;
}
inline models::RestoreRevision restore_of(std::string skill_id, std::string hash) {
    models::RestoreRevision restore;
    restore.skill_id = std::move(skill_id);
    restore.content_hash = std::move(hash);
    return restore;
}
inline models::ConfirmReviewedUpdate binding_of(std::string skill_id, std::optional<std::string> review_id) {
    models::ConfirmReviewedUpdate binding;
    binding.skill_id = std::move(skill_id);
    binding.review_id = std::move(review_id);
    return binding;
}

class ReviewFixture : public service::ServiceFixture {
protected:
    fs::path root;
    fs::path agents;

    void SetUp() override {
        choose_library();
        root = library;
        agents = folder("agents/claude");
        ASSERT_TRUE(service->configure_agent_folder("claude", agents.native()));
        ASSERT_TRUE(service->confirm_agent_folders());
    }

    database::LibraryDatabase db() {
        auto database = database::LibraryDatabase::open(root);
        EXPECT_TRUE(database) << database.error().message();
        return std::move(*database);
    }

    void sql(const std::string& script) {
        auto database = db();
        auto done = database.connection().execute_batch(script);
        ASSERT_TRUE(done) << done.error().message();
    }

    // A stored revision of these files; its hash.
    std::string revision(const std::map<std::string, std::string>& files) {
        const auto staged = dir / ("staged-" + std::to_string(++staged_));
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(staged + "/" + name).parent_path());
            testing::write_file(staged + "/" + name, bytes);
        }
        const auto hash = fsops::hash_directory(staged).value().content_hash;
        const auto content = revision_content(root, hash);
        if (!fs::exists(content)) {
            fs::create_directories(content.parent_path());
            std::error_code moved;
            fs::rename(staged, content, moved);
            if (moved) fs::copy(staged, content, fs::copy_options::recursive);
        }
        return hash;
    }

    // A skill at this revision with its library copy.
    void skill(const std::string& id, const std::string& hash, const std::string& title = "PDF Tools") {
        sql("INSERT INTO skills (id, title, current_revision_hash, created_at, updated_at) VALUES ('" + id +
            "', '" + title + "', '" + hash + "', 't', 't');" +
            "INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('" +
            hash + "', '" + id + "', '{}', 't');");
        fs::create_directories(root / "Skills" / id);
        fs::copy(revision_content(root, hash), root / "Skills" / id / "content", fs::copy_options::recursive);
    }

    // A managed copy named after the skill in the agent folder, holding the revision (none: nothing there).
    fs::path placement(const std::string& id, const std::string& skill_id,
                       const std::optional<std::string>& hash, const std::string& name = "") {
        const auto path = agents / (name.empty() ? skill_id : name);
        sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) "
            "VALUES ('" +
            id + "', '" + skill_id + "', 'claude', 'global', '" + path.native() +
            "', 'managed_copy', 't', 't');");
        if (hash) fs::copy(revision_content(root, *hash), path, fs::copy_options::recursive);
        return path;
    }

    fs::path library_copy(const std::string& id) { return root / "Skills" / id / "content"; }

    // No watcher thread may hold a lock when a child is forked, and none may
    // reconcile (resolve or open reviews) behind a test's own arrangement.
    void stop_watchers() {
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }

private:
    int staged_ = 0;
};

}  // namespace quenmarrow::reviews
