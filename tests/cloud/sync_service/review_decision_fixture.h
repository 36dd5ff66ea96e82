// A library with a confirmed agent folder and the fake cloud: cloud skill "s"
// installed at r1 by install_revision, with one managed copy in the agent's
// folder, while the catalog offers r2. The decisions run on the real service.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cloud/download/install_revision.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_commands.h"
#include "cloud/sync/update_reviews.h"
#include "cloud/sync_service/library_sync_service.h"
#include "service/library_fixture.h"
#include "support/fake_catalog.h"

namespace quenmarrow::cloud::sync::testing_support {

namespace fs = std::filesystem;
using quenmarrow::testing::Published;

class ReviewDecisionFixture : public service::LibraryFixture, public quenmarrow::testing::FakeCatalog {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // No watcher may reconcile an edit before the test decides on it.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
        r1 = revision_of("one");
        r2 = revision_of("two");
        add_skill("org-a", "s", "A title", r1);
        set_revisions("org-a", "s", {{r1, "s", "org-a"}, {r2, "s", "org-a"}});
        auto installed = download::install_revision(auth(), sync, catalog_http, bundle_http,
                                                    {"org-a", "s", r1.revision_id, r1.hash}, std::nullopt);
        ASSERT_TRUE(installed) << installed.error().message();
        local = sync.local_cloud_links().value().at(0).skill_id;
        auto placed = service->prepare_placement(local, {models::PlacementTargetAgent{"claude"}});
        ASSERT_TRUE(placed) << placed.error().message();
        ASSERT_TRUE(service->confirm_plan(placed->id));
        copy = rows("SELECT path FROM placements WHERE skill_id = '" + local + "'").at(0);
        offer(r2);
    }

    // A revision of "s" whose SKILL.md declares `name`.
    Published revision_of(const std::string& body, const std::string& name = "s") {
        const auto folder = new_source("s");
        quenmarrow::testing::write_file(folder + "/SKILL.md", "---\nname: " + name + "\n---\n" + body + "\n");
        return served("s", folder);
    }
    // The catalog's current revision of "s"; none lists it without one.
    void offer(const std::optional<Published>& current) {
        skills["org-a"].clear();
        add_skill("org-a", "s", "A title", current.value_or(Published{}));
    }
    void sql(const std::string& script) {
        quenmarrow::testing::run_sql_script(quenmarrow::testing::library_database(library), script);
    }
    void pin() { sql("UPDATE cloud_links SET pinned_revision_id = '" + r1.revision_id + "'"); }
    fs::path library_copy() const { return fs::path(library) / "Skills" / local / "content"; }
    std::string hash_of(const fs::path& folder) { return fsops::hash_directory(folder).value().content_hash; }

    catalog::OrganizationCatalog loaded() {
        auto catalog = signed_in_catalog(auth(), catalog_http);
        EXPECT_TRUE(catalog) << catalog.error().message();
        return catalog ? *catalog : catalog::OrganizationCatalog{};
    }
    download::Bearer bearer() {
        const auto catalog = loaded();
        return {catalog.api_origin, catalog.access_token};
    }
    // The open review of `kind` for the skill (an update review names it in its details); empty when none.
    std::string review_id(const std::string& kind, bool placed = false) {
        const auto open = service->reviews().value();
        for (const auto& item : open)
            if (item.kind == kind && item.skill_id.value_or(local) == local && item.placement_id.has_value() == placed)
                return item.id;
        return "";
    }
    // The pinned update's review, as a check opens it.
    std::string open_update_review() {
        pin();
        auto check = compare_links(loaded(), sync.local_cloud_links().value());
        EXPECT_EQ(check.pending.size(), 1u);
        if (check.pending.empty()) return "";
        auto opened = prepare_update_review(sync, bearer(), *bundle_http, check.pending[0]);
        EXPECT_TRUE(opened) << opened.error().message();
        return review_id("update_review");
    }
    reviews::UpdateReviewRecord record(const std::string& id) {
        auto found = service->update_review(id);
        EXPECT_TRUE(found) << found.error().message();
        return found ? *found : reviews::UpdateReviewRecord{};
    }
    std::size_t requests() const { return fake.catalog_requests() + fake.bundle_requests(); }

    LibrarySyncService sync{service};
    Published r1, r2;
    std::string local;
    std::string copy;
};

}  // namespace quenmarrow::cloud::sync::testing_support
