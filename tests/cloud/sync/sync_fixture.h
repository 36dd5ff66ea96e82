// The fake cloud's catalog (FakeCatalog) with the scripted sync service, and
// the pending updates a check of scripted links finds in that catalog.
#pragma once

#include <gtest/gtest.h>

#include "cloud/download/staging_steps.h"
#include "cloud/sync/scripted_sync_service.h"
#include "cloud/sync/update_check.h"
#include "support/fake_catalog.h"

namespace quenmarrow::cloud::sync::testing_support {

class SyncFixture : public ::testing::Test, public testing::FakeCatalog {
protected:
    // Publishes each cloud skill in org-a and links it as "local-<id>", downloaded at another hash.
    void publish_linked(const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            published[id] = publish("org-a", id);
            auto made = link("org-a", id, "local-" + id);
            made.downloaded_hash = std::string(64, '0');
            service.downloads.links.push_back(made);
        }
    }
    catalog::OrganizationCatalog loaded() {
        auto catalog = signed_in_catalog(auth(), catalog_http);
        EXPECT_TRUE(catalog) << catalog.error().message();
        return catalog ? *catalog : catalog::OrganizationCatalog{};
    }
    std::vector<PendingUpdate> pending() {
        auto check = compare_links(loaded(), service.downloads.links);
        return check.pending;
    }
    download::Bearer bearer() {
        auto catalog = loaded();
        return {catalog.api_origin, catalog.access_token};
    }
    std::size_t areas_on_disk() const { return service.downloads.staging_folders().size(); }

    ScriptedSyncService service;
    std::map<std::string, testing::Published> published;
};

}  // namespace quenmarrow::cloud::sync::testing_support
