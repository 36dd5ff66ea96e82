// The sign-in and bridge commands through the real router: a TLS fake cloud
// on 127.0.0.1 whose CA the HTTP layer trusts, a CloudAuth against it on a
// memory secret store and a scripted browser, and a shared catalog cache.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "cloud/cloud_auth.h"
#include "cloud/http_token_client.h"
#include "cloud/sync/cloud_sync_scheduler.h"
#include "cloud/sync_bridge/catalog_cache.h"
#include "support/command_harness.h"
#include "support/fake_cloud.h"
#include "support/memory_secret_store.h"
#include "support/scripted_browser.h"
#include "support/trusted_ca.h"

namespace quenmarrow::shell {

class CloudCommandsTest : public ::testing::Test {
protected:
    CloudCommandsTest() {
        browser->ca_file = ca->ca_file();
        h.state->manage(cache);
        h.state->manage(scheduler);
    }

    // Shares a CloudAuth against the fake (call once per test).
    std::shared_ptr<cloud::CloudAuth> share_auth(bool configured = true, bool supported = true,
                                                 std::chrono::milliseconds loopback_wait = std::chrono::seconds(20)) {
        cloud::CloudAuthParts parts;
        if (configured) parts.config = cloud::make_cloud_config(fake.origin(), fake.origin());
        parts.store = store;
        parts.browser = browser;
        parts.token_endpoint = std::make_shared<cloud::HttpTokenClient>();
        parts.loopback_wait = loopback_wait;
        parts.http_timeout = std::chrono::seconds(5);
        parts.supported = supported;
        auto auth = std::make_shared<cloud::CloudAuth>(std::move(parts));
        h.state->manage(auth);
        return auth;
    }
    // A stored sign-in the fake will renew.
    void signed_in_before() {
        store->refresh_token = "refresh-stored";
        fake.issue_refresh_token("refresh-stored");
    }
    std::string error(std::string_view code, std::string_view message) {
        return testing::CommandHarness::error(R"({"code":")" + std::string(code) + R"(","message":")" +
                                              std::string(message) + R"(","recoverable":true})");
    }

    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    testing::FakeCloud fake{ca};
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    std::shared_ptr<testing::ScriptedBrowser> browser = std::make_shared<testing::ScriptedBrowser>();
    testing::CommandHarness h;
    std::shared_ptr<cloud::sync_bridge::CatalogCache> cache =
        std::make_shared<cloud::sync_bridge::CatalogCache>(h.dir / "config/catalog-cache");
    std::shared_ptr<cloud::sync::CloudSyncScheduler> scheduler = std::make_shared<cloud::sync::CloudSyncScheduler>();
};

}  // namespace quenmarrow::shell
