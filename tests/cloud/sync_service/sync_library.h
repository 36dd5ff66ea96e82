// A chosen library with one confirmed agent folder (watchers stopped, so a
// test may fork), the fake cloud's catalog in organization "o1", and skills
// installed from it by the real installation, the way a user gets them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cloud/download/install_revision.h"
#include "cloud/download_service/library_download_service.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync_service/library_sync_service.h"
#include "service/library_fixture.h"
#include "support/database_fixture.h"
#include "support/fake_catalog.h"
#include "support/library_skill_rows.h"

namespace quenmarrow::cloud::sync::testing_support {

class SyncLibrary : public service::LibraryFixture, public testing::FakeCatalog {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
        organization_order = {"o1"};
    }

    // Publishes cloud skill `id` at version 1 and installs it; answers its local skill id.
    std::string installed(const std::string& id, const std::string& title = "A title") {
        current_version = 1;
        auto revision = content(id, id);
        add_skill("o1", id, title, revision);
        set_revisions("o1", id, {{revision, id, "o1"}});
        auto plan = download::install_revision(auth(), downloads, catalog_http, bundle_http,
                                               {"o1", id, revision.revision_id, revision.hash}, std::nullopt);
        EXPECT_TRUE(plan) << (plan ? "" : plan.error().message());
        published[id] = revision;
        return local_id(id);
    }
    // The catalog now offers another revision of `id` (version `version`, SKILL.md naming `name`).
    testing::Published republished(const std::string& id, int version, const std::string& name = "",
                                   const std::string& title = "A title", const std::string& extra = "") {
        remove_skill(id);
        current_version = version;
        const auto folder = new_source(id);
        testing::make_dirs(folder + "/docs");
        testing::write_file(folder + "/SKILL.md", "---\nname: " + (name.empty() ? id : name) + "\n---\n");
        testing::write_file(folder + "/docs/note.md", id + " at version " + std::to_string(version));
        auto revision = served(id, folder);
        add_skill("o1", id, title, revision, extra);
        published[id] = revision;
        return revision;
    }
    // The catalog entry of `id` as JSON, the revision kept: for metadata-only changes.
    void reentered(const std::string& id, const std::string& title, const std::string& extra) {
        remove_skill(id);
        add_skill("o1", id, title, published[id], extra);
    }
    void remove_skill(const std::string& id) {
        auto& list = skills["o1"];
        const std::string prefix = R"({"id":")" + id + R"(")";
        std::erase_if(list, [&](const std::string& entry) { return entry.starts_with(prefix); });
    }

    std::string local_id(const std::string& cloud_id) {
        for (const auto links = service->local_cloud_links().value(); const auto& link : links)
            if (link.cloud_skill_id == cloud_id) return link.skill_id;
        ADD_FAILURE() << "no link of " << cloud_id;
        return "";
    }
    database::LocalCloudLink link_of(const std::string& cloud_id) {
        for (const auto links = service->local_cloud_links().value(); const auto& link : links)
            if (link.cloud_skill_id == cloud_id) return link;
        ADD_FAILURE() << "no link of " << cloud_id;
        return {};
    }

    Result<UpdateCheck> check() {
        auto catalog = QM_TRY(signed_in_catalog(auth(), catalog_http));
        return check_with_catalog(sync, catalog);
    }

    void sql(const std::string& script) {
        testing::run_sql_script(testing::library_database(library), script);
    }
    std::vector<std::string> open_reviews(const std::string& kind) {
        return rows("SELECT details_json FROM review_items WHERE status = 'open' AND kind = '" + kind + "'");
    }
    // Staging areas (named by a UUID), not the folders of the journals.
    std::size_t areas_on_disk() {
        const auto staging = std::filesystem::path(library) / "Staging";
        if (!std::filesystem::exists(staging)) return 0;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(staging))
            if (entry.path().filename().native().size() == 36) ++count;
        return count;
    }

    download::LibraryDownloadService downloads{service};
    LibrarySyncService sync{service};
    std::map<std::string, testing::Published> published;
};

}  // namespace quenmarrow::cloud::sync::testing_support
