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
#include "support/staged_cloud_download.h"

namespace quenmarrow::reviews {

inline const std::map<std::string, std::string> kCandidateFiles = {{"SKILL.md", "---\nname: pdf\n---\nnew\n"},
                                                                   {"tools/run.sh", "echo run"}};

using testing::cloud_source;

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
        return testing::stage_cloud_download(*service, dir / ("download-" + std::to_string(++downloads_)),
                                             files, std::move(source));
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
