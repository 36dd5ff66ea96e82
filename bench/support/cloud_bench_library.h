// The cloud benchmarks' scene: the loopback HTTPS fake with one organization
// ("org"), a CloudAuth signed in to it, and a service whose library and agent
// folders live in a temporary folder. Skills are published as generations of
// a generated tree and installed and placed the way a user gets them. Only a
// test build can point the cloud code at the fake.
#pragma once

#ifdef QM_TEST_BUILD
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/catalog/catalog_http.h"
#include "cloud/download/bundle_http.h"
#include "cloud/download/install_revision.h"
#include "cloud/download_service/library_download_service.h"
#include "common/uuid.h"
#include "fsops/hashing.h"
#include "support/bench_support.h"
#include "support/bundle_writer.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/memory_secret_store.h"
#include "support/service_setup.h"
#include "support/trusted_ca.h"

namespace quenmarrow::bench {

struct CloudRevision {
    std::string id;
    std::string hash;
    int version = 0;
};

struct CloudBenchLibrary {
    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    testing::FakeCloud fake{ca};
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    std::optional<cloud::CloudAuth> auth;
    std::filesystem::path base;
    std::shared_ptr<service::QuenmarrowService> service;
    cloud::catalog::CatalogHttpHandle catalog_http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    cloud::download::HttpBundleClient bundles;
    std::string access_token;

    ~CloudBenchLibrary() {
        std::error_code ignored;
        if (!base.empty()) std::filesystem::remove_all(base, ignored);
    }

    // Signed in, "org" listed, and a library with a confirmed folder for each agent id.
    bool start(const std::vector<std::string>& agents) {
        char base_template[] = "/tmp/qm-bench-XXXXXX";
        if (::mkdtemp(base_template) == nullptr) return false;
        base = base_template;
        store->refresh_token = "refresh-bench";
        fake.issue_refresh_token("refresh-bench");
        auth.emplace(testing::fake_cloud_auth(fake, store, std::chrono::seconds(10)));
        fake.set_organizations(
            R"({"organizations":[{"id":"org","name":"Org","slug":"org","role":"member","personal":false}]})");
        service = configured_service(base.native(), agent_folder(agents.front()).native());
        if (!service) return false;
        for (std::size_t i = 1; i < agents.size(); ++i) {
            std::filesystem::create_directories(agent_folder(agents[i]));
            if (!service->configure_agent_folder(agents[i], agent_folder(agents[i]).native())) return false;
        }
        if (agents.size() > 1 && !service->confirm_agent_folders()) return false;
        access_token = fake.issue_access_token();
        return true;
    }
    std::filesystem::path agent_folder(const std::string& agent) const { return base / "agents" / agent; }

    // A generated tree of `files` files of `bytes` each under {base}/published, its SKILL.md naming
    // `skill_id` at `generation`, served as a new revision; none when it cannot be hashed.
    std::optional<CloudRevision> publish_tree(const std::string& skill_id, int generation, int files,
                                              std::size_t bytes) {
        const auto folder = base / "published" / std::to_string(generation) / skill_id;
        make_skill_tree(folder.native(), files - 1, bytes);
        std::ofstream(folder / "SKILL.md", std::ios::trunc)
            << "---\nname: " << skill_id << "\n---\nGeneration " << generation << "\n";
        auto manifest = fsops::hash_directory(folder);
        if (!manifest) return std::nullopt;
        CloudRevision revision{common::new_uuid_v4(), manifest->content_hash, generation};
        fake.set_bundle(revision.id, testing::bundle::pack(testing::bundle::files_of(folder.native())),
                        {revision.hash});
        return revision;
    }

    bool install(const std::string& skill_id, const CloudRevision& revision) {
        cloud::download::LibraryDownloadService downloads(service);
        auto installed = cloud::download::install_revision(
            *auth, downloads, catalog_http, std::make_shared<cloud::download::HttpBundleClient>(),
            {"org", skill_id, revision.id, revision.hash}, std::nullopt);
        if (!installed) std::fprintf(stderr, "install failed: %s\n", installed.error().message().c_str());
        return installed.has_value();
    }

    // Every skill placed into each agent's folder; false unless that makes `expected` copies.
    bool place_everywhere(const std::vector<std::string>& agents, std::size_t expected) {
        auto installed = service->app_state();
        if (!installed) return false;
        std::vector<models::PlacementTarget> targets;
        for (const auto& agent : agents) targets.push_back(models::PlacementTargetAgent{agent});
        for (const auto& skill : installed->skills) {
            auto placement = service->prepare_placement(skill.id, targets);
            if (!placement || !service->confirm_plan(placement->id)) {
                std::fprintf(stderr, "placing %s failed\n", skill.id.c_str());
                return false;
            }
        }
        auto state = service->app_state();
        if (!state) return false;
        std::size_t placed = 0;
        for (const auto& skill : state->skills) placed += skill.placement_count;
        if (placed != expected)
            std::fprintf(stderr, "expected %zu placed copies, found %zu\n", expected, placed);
        return placed == expected;
    }
};

}  // namespace quenmarrow::bench
#endif
