// The review fixture with cloud-linked skills: downloads staged into real
// staging areas as the cloud download writes them, links made with the
// database's own import, and the skill's current local state.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "database/cloud_links.h"
#include "reviews/review_fixture.h"
#include "staging/cloud_import.h"
#include "staging/staging_area.h"
#include "support/temp_dir.h"

namespace quenmarrow::reviews {

inline const std::map<std::string, std::string> kCandidateFiles = {{"SKILL.md", "---\nname: pdf\n---\nnew\n"},
                                                                   {"tools/run.sh", "echo run"}};

inline models::CloudImportSource cloud_source(std::string revision = "rev-2",
                                              std::optional<std::int64_t> version = 2,
                                              std::string cloud_skill = "cs-1",
                                              std::string organization = "org-1") {
    models::CloudImportSource source;
    source.organization_id = std::move(organization);
    source.organization_name = "Acme";
    source.cloud_skill_id = std::move(cloud_skill);
    source.slug = "pdf-tools";
    source.cloud_revision_id = std::move(revision);
    source.cloud_revision_version = version;
    return source;
}

class CloudReviewFixture : public ReviewFixture {
protected:
    void SetUp() override {
        ReviewFixture::SetUp();
        // Nothing may reconcile the agent folder behind a test's back.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }

    // The files written into a new staging area's "content", as the download writes them.
    staging::StagedCloudSkill stage(const std::map<std::string, std::string>& files,
                                    models::CloudImportSource source = cloud_source()) {
        const auto written = dir / ("download-" + std::to_string(++downloads_));
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(written + "/" + name).parent_path());
            testing::write_file(written + "/" + name, bytes);
        }
        auto area = service->new_staging_area();
        EXPECT_TRUE(area) << area.error().message();
        EXPECT_TRUE(area->copy_tree_as("content", written));
        staging::StagedCloudSkill staged;
        staged.source = std::move(source);
        staged.title = "PDF Tools";
        staged.publisher_name = "Acme";
        staged.description = "Reads PDFs";
        staged.content_path = area->path() / "content";
        staged.manifest = fsops::hash_directory(staged.content_path).value();
        return staged;
    }

    // The skill linked to the cloud skill of `source`, downloaded at `hash`.
    void link(const std::string& skill_id, const std::string& hash,
              const models::CloudImportSource& source = cloud_source("rev-1", 1)) {
        auto database = db();
        auto linked =
            database::apply_cloud_import(database, skill_id, "PDF Tools", std::nullopt, hash, source, "t");
        ASSERT_TRUE(linked) << linked.error().message();
    }

    std::optional<database::LocalCloudLink> link_of(const std::string& skill_id) {
        const auto links = database::local_cloud_links(db()).value();
        for (const auto& link : links)
            if (link.skill_id == skill_id) return link;
        return std::nullopt;
    }

    models::LocalUpdateState state(const std::string& skill_id) {
        auto database = db();
        return service->local_update_state(root, database, skill_id).value();
    }

    bool staged_gone(const staging::StagedCloudSkill& staged) {
        const auto area = staged.content_path.parent_path();
        const auto rows = db().all_staging_manifests().value();
        for (const auto& row : rows)
            if (row.name == area.filename().native()) return false;
        return !fs::exists(area);
    }

private:
    int downloads_ = 0;
};

}  // namespace quenmarrow::reviews
