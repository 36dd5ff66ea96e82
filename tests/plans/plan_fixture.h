// A library with two confirmed agent folders and a registered project, one
// skill "pdf-tools" at a stored revision, and helpers to read the state a
// confirmation must leave: folder trees, plan statuses and open reviews.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fsops/hashing.h"
#include "models/plan_operation_parts.h"
#include "platform/sys/hooks.h"
#include "reviews/naming_consent.h"
#include "reviews/review_fixture.h"
#include "staging/staging_area.h"
#include "support/crash_harness.h"

namespace quenmarrow::plans {

namespace fs = std::filesystem;

// path relative to the root -> file bytes, or "<dir>" / "-> target" for folders and links.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            tree[relative] = "-> " + fs::read_symlink(it->path()).native();
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            tree[relative] = "<dir>";
        } else {
            tree[relative] = testing::read_file(it->path().native());
        }
    }
    return tree;
}

inline std::string hash_of(const fs::path& folder) {
    auto manifest = fsops::hash_directory(folder);
    return manifest ? manifest->content_hash : "unreadable";
}

class PlanFixture : public reviews::ReviewFixture {
protected:
    fs::path codex;
    fs::path project;
    std::string project_id;
    std::string hash;

    void SetUp() override {
        ReviewFixture::SetUp();
        codex = folder("agents/codex");
        ASSERT_TRUE(service->configure_agent_folder("codex", codex.native()));
        ASSERT_TRUE(service->confirm_agent_folders());
        project = folder("work/site");
        auto projects = service->add_project(project.native());
        ASSERT_TRUE(projects) << projects.error().message();
        project_id = projects->front().id;
        ASSERT_TRUE(service->set_project_agents(project_id, {"claude"}));
        hash = revision({{"SKILL.md", "---\nname: pdf-tools\n---\nold\n"}, {"docs/a.txt", "a"}});
        skill("pdf-tools", hash);
        // A reconciliation of the watcher would race the checks of the state a plan leaves.
        stop_watchers();
    }

    static models::PlacementTarget agent(const std::string& id) { return models::PlacementTargetAgent{id}; }
    models::PlacementTarget in_project(const std::string& agent_id) const {
        return models::PlacementTargetProject{project_id, agent_id};
    }

    // Another stored revision of the skill, with its content under "Revisions"; its hash.
    std::string stored_revision(const std::map<std::string, std::string>& files,
                                const std::string& skill_id = "pdf-tools") {
        const auto content_hash = revision(files);
        sql("INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('" +
            content_hash + "', '" + skill_id + "', '{}', 't');");
        return content_hash;
    }
    // A cloud link downloaded at the current revision (rev-2, version 2) that also knows `earlier` as rev-1.
    void linked_to_cloud(const std::string& earlier) {
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug, cloud_revision_id, cloud_revision_hash, cloud_revision_version, "
            "downloaded_hash) VALUES ('pdf-tools', 'org', 'Org', 'team', 'cs', 'pdf-tools', 'rev-2', '" +
            hash + "', 2, '" + hash +
            "');"
            "INSERT INTO cloud_revision_installs (skill_id, content_hash, cloud_revision_id, "
            "cloud_revision_version, installed_at) VALUES ('pdf-tools', '" +
            hash + "', 'rev-2', 2, 't'), ('pdf-tools', '" + earlier + "', 'rev-1', 1, 't');");
    }
    // A placement row of pdf-tools at `path`: a symlink placement gets its link to the library
    // copy; another mode a copy of it when `held`.
    fs::path placed_at(const std::string& id, const fs::path& path, const std::string& mode,
                       const std::string& agent_id = "claude", bool in_project = false, bool held = true) {
        sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, project_id, created_at, "
            "updated_at) VALUES ('" +
            id + "', 'pdf-tools', '" + agent_id + "', '" + (in_project ? "project" : "global") + "', '" +
            path.native() + "', '" + mode + "', " + (in_project ? "'" + project_id + "'" : "NULL") +
            ", 't', 't');");
        fs::create_directories(path.parent_path());
        if (mode == "symlink")
            fs::create_directory_symlink(library_copy("pdf-tools"), path);
        else if (held)
            fs::copy(library_copy("pdf-tools"), path, fs::copy_options::recursive);
        return path;
    }

    // A managed copy of the stored revision in the codex folder.
    void codex_placement(const std::string& id) {
        placement(id, "pdf-tools", hash, "codex-copy");
        sql("UPDATE placements SET agent_id = 'codex', path = '" + codex_copy().native() + "' WHERE id = '" +
            id + "';");
        fs::rename(agents / "codex-copy", codex_copy());
    }

    // An import of new content over the skill as the import preparations store
    // it: the content in a recorded staging area, the binding of the skill's
    // state now, and the commit, stored behind the rename pause.
    models::ChangePlan import_plan(const std::map<std::string, std::string>& files, std::string& new_hash) {
        const fs::path source = dir / ("incoming-" + std::to_string(++imports_));
        for (const auto& [name, bytes] : files) {
            fs::create_directories((source / name).parent_path());
            testing::write_file(source / name, bytes);
        }
        auto staged = staging::StagingArea::create(root);
        EXPECT_TRUE(staged) << staged.error().message();
        if (!staged) return {};
        EXPECT_TRUE(staged->copy_tree_as("content", source));
        const auto content = staged->path() / "content";
        new_hash = hash_of(content);
        sql("INSERT OR IGNORE INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', "
            "'Pub', 't', 't');"
            "INSERT OR IGNORE INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, "
            "updated_at) VALUES ('pdf-tools', 'PDF Tools', 'pub', 't', 't');");
        auto database = db();
        const auto state = service->decision_state(root, database, "pdf-tools");
        EXPECT_TRUE(state && *state);
        if (!state || !*state) return {};
        models::CommitImport commit;
        commit.skill_id = "pdf-tools";
        commit.title = "PDF Tools";
        commit.publisher_name = "Pub";
        commit.content_hash = new_hash;
        commit.staged_content = content.native();
        commit.file_count = files.size();
        auto plan = service->create_plan_paused(
            root, database, "import",
            {reviews::import_binding(root, "pdf-tools", new_hash, content, **state), commit});
        EXPECT_TRUE(plan) << plan.error().message();
        return plan ? *plan : models::ChangePlan{};
    }

    // Counts of each call kind in a clean confirmation of the plan, made in a child.
    std::map<platform::sys::Call, int> clean_counts(const std::string& plan_id,
                                                    const std::vector<platform::sys::Call>& kinds) {
        const std::string counts_file = dir / "counts.txt";
        auto end = testing::run_in_child([&] {
            platform::sys::hooks::start_recording();
            auto confirmed = service->confirm_plan(plan_id);
            const auto calls = platform::sys::hooks::recorded_calls();
            platform::sys::hooks::reset();
            for (auto kind : kinds) {
                int n = 0;
                for (const auto& call : calls) n += call.call == kind;
                testing::append_durably(counts_file, std::to_string(n));
            }
            return confirmed ? 0 : 1;
        });
        EXPECT_EQ(end.code, 0) << end.describe();
        std::map<platform::sys::Call, int> counts;
        const auto lines = testing::read_lines(counts_file);
        for (std::size_t i = 0; i < kinds.size() && i < lines.size(); ++i)
            counts[kinds[i]] = std::stoi(lines[i]);
        return counts;
    }

    fs::path claude_copy() const { return agents / "pdf-tools"; }
    fs::path codex_copy() const { return codex / "pdf-tools"; }
    fs::path project_copy() const { return project / ".claude/skills/pdf-tools"; }

    std::string plan_status(const std::string& id) {
        auto plan = db().get_plan(id).value();
        if (!plan) return "none";
        constexpr std::array kNames = {"prepared",  "confirmed", "completed",   "failed",
                                       "cancelled", "held",      "needs_review"};
        return kNames[static_cast<std::size_t>(plan->status)];
    }
    std::vector<std::string> open_review_kinds() {
        std::vector<std::string> kinds;
        const auto review_list = db().list_reviews().value();
        for (const auto& review : review_list) kinds.push_back(review.kind);
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    }
    // Entries of "Staging" other than the empty "Transactions" folder and what the layout makes.
    std::vector<std::string> staging_leftovers() {
        std::vector<std::string> left;
        for (const auto& [path, what] : tree_of(root / "Staging"))
            if (path != "Transactions" && path != "Pending" && path != "Quarantine") left.push_back(path);
        return left;
    }

    // Every row of the tables a rolled-back plan must leave as they were.
    std::string database_dump() {
        auto database = db();
        std::string dump;
        auto* handle = database.connection().handle();
        std::vector<std::string> tables;
        auto collect = [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->emplace_back(values[0] ? values[0] : "");
            return 0;
        };
        sqlite3_exec(handle, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", collect,
                     &tables, nullptr);
        auto row = [](void* out, int n, char** values, char**) {
            auto& text = *static_cast<std::string*>(out);
            for (int i = 0; i < n; ++i) text += std::string(values[i] ? values[i] : "NULL") + "|";
            text += "\n";
            return 0;
        };
        for (const auto& table : tables) {
            if (table == "change_plans" || table == "review_items" || table.starts_with("transaction_") ||
                table.starts_with("staging_") || table.starts_with("sqlite_"))
                continue;
            dump += "[" + table + "]\n";
            sqlite3_exec(handle, ("SELECT * FROM \"" + table + "\" ORDER BY 1").c_str(), row, &dump, nullptr);
        }
        return dump;
    }

private:
    int imports_ = 0;
};

}  // namespace quenmarrow::plans
