// 20 automatic installs in a row on one loaded catalog: each skill of 100 files
// of 20 KiB, with two managed copies (two agent folders), moves to a newer
// revision through automatic_install_with (revisions lookup, download,
// staging, plan, confirmation). Against what a user would run by hand in the
// same run, per skill: curl of its revisions route, curl of its bundle piped
// into tar -xf in a new folder, cp -a of that folder to four folders (the
// revision, the library copy, the two copies), then sync. Ours and the
// baseline alternate round by round, so a drift of the disk's speed weighs on
// both; the figure is the median of the rounds' ratios. Needs a test build:
// the catalog and the bundles come from the loopback HTTPS fake.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_support.h"

#ifdef QM_TEST_BUILD
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cloud/catalog/catalog_http.h"
#include "cloud/download/bundle_http.h"
#include "cloud/download/install_revision.h"
#include "cloud/download_service/library_download_service.h"
#include "cloud/sync/automatic_install.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync_service/library_sync_service.h"
#include "common/uuid.h"
#include "fsops/hashing.h"
#include "support/bundle_writer.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/memory_secret_store.h"
#include "support/service_setup.h"
#include "support/trusted_ca.h"
#endif

namespace {

#ifdef QM_TEST_BUILD
namespace fs = std::filesystem;
namespace testing = quenmarrow::testing;
namespace cloud = quenmarrow::cloud;
using Clock = std::chrono::steady_clock;

constexpr int kSkills = 20;
constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 20 * 1024;
constexpr int kRounds = 5;

struct Revision {
    std::string id;
    std::string hash;
    int version = 0;
};

// One library with 20 linked skills on the fake, each placed in two agent folders.
struct Setup {
    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    testing::FakeCloud fake{ca};
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    std::optional<cloud::CloudAuth> auth;
    fs::path base;
    std::shared_ptr<quenmarrow::service::QuenmarrowService> service;
    cloud::catalog::CatalogHttpHandle catalog_http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    cloud::download::HttpBundleClient bundles;
    std::vector<std::vector<Revision>> revisions;  // per skill, every revision published, oldest first
    std::string access_token;
    int generation = 0;

    static std::string skill_id(int i) { return "skill-" + std::to_string(i); }

    // A new revision of every skill, served, listed in its revisions and offered by the catalog.
    bool publish_generation() {
        ++generation;
        revisions.resize(kSkills);
        std::string list = R"({"skills":[)";
        for (int i = 0; i < kSkills; ++i) {
            const fs::path folder = base / "published" / std::to_string(generation) / skill_id(i);
            quenmarrow::bench::make_skill_tree(folder.native(), kFiles - 1, kFileBytes);
            std::ofstream(folder / "SKILL.md", std::ios::trunc)
                << "---\nname: " << skill_id(i) << "\n---\nGeneration " << generation << "\n";
            auto manifest = quenmarrow::fsops::hash_directory(folder);
            if (!manifest) return false;
            Revision revision{quenmarrow::common::new_uuid_v4(), manifest->content_hash, generation};
            fake.set_bundle(revision.id, testing::bundle::pack(testing::bundle::files_of(folder.native())),
                            {revision.hash});
            revisions[i].push_back(revision);
            auto listed = nlohmann::json::array();
            for (const auto& published : revisions[i])
                listed.push_back({{"id", published.id},
                                  {"skillId", skill_id(i)},
                                  {"organizationId", "org"},
                                  {"version", published.version},
                                  {"contentHash", published.hash}});
            fake.set_revisions("org", skill_id(i), skill_id(i), nlohmann::json{{"revisions", listed}}.dump());
            list += (i ? "," : "") +
                    nlohmann::json{
                        {"id", skill_id(i)},
                        {"slug", skill_id(i)},
                        {"title", "Skill " + std::to_string(i)},
                        {"favorite", false},
                        {"currentRevision",
                         {{"id", revision.id}, {"version", generation}, {"contentHash", revision.hash}}}}
                        .dump();
        }
        fake.set_skills("org", 200, list + "]}");
        return true;
    }

    bool place_everywhere() {
        auto installed = service->app_state();
        if (!installed) return false;
        for (const auto& skill : installed->skills) {
            auto placement =
                service->prepare_placement(skill.id, {quenmarrow::models::PlacementTargetAgent{"claude"},
                                                      quenmarrow::models::PlacementTargetAgent{"codex"}});
            if (!placement || !service->confirm_plan(placement->id)) {
                std::fprintf(stderr, "placing %s failed\n", skill.id.c_str());
                return false;
            }
        }
        auto state = service->app_state();
        if (!state) return false;
        std::size_t placed = 0;
        for (const auto& skill : state->skills) placed += skill.placement_count;
        if (placed != 2 * kSkills) {
            std::fprintf(stderr, "expected %d placed copies, found %zu\n", 2 * kSkills, placed);
            return false;
        }
        return true;
    }

    bool prepare() {
        char base_template[] = "/tmp/qm-bench-XXXXXX";
        if (::mkdtemp(base_template) == nullptr) return false;
        base = base_template;
        store->refresh_token = "refresh-bench";
        fake.issue_refresh_token("refresh-bench");
        auth.emplace(testing::fake_cloud_auth(fake, store, std::chrono::seconds(10)));
        fake.set_organizations(
            R"({"organizations":[{"id":"org","name":"Org","slug":"org","role":"member","personal":false}]})");
        const auto codex = base / "agents/codex";
        fs::create_directories(codex);
        service = quenmarrow::bench::configured_service(base.native(), (base / "agents/claude").native());
        if (!service || !service->configure_agent_folder("codex", codex.native()) ||
            !service->confirm_agent_folders() || !publish_generation())
            return false;
        cloud::download::LibraryDownloadService downloads(service);
        auto bundle_http = std::make_shared<cloud::download::HttpBundleClient>();
        for (int i = 0; i < kSkills; ++i) {
            const auto& current = revisions[i].back();
            auto installed = cloud::download::install_revision(*auth, downloads, catalog_http, bundle_http,
                                                               {"org", skill_id(i), current.id, current.hash},
                                                               std::nullopt);
            if (!installed) {
                std::fprintf(stderr, "install failed: %s\n", installed.error().message().c_str());
                return false;
            }
        }
        if (!place_everywhere()) return false;
        access_token = fake.issue_access_token();
        return true;
    }

    // Ours: the 20 installs on one catalog loaded before the clock starts; seconds, or none on a failure.
    std::optional<double> install_all() {
        auto catalog = cloud::sync::signed_in_catalog(*auth, catalog_http);
        if (!catalog) {
            std::fprintf(stderr, "catalog: %s\n", catalog.error().message().c_str());
            return std::nullopt;
        }
        cloud::sync::LibrarySyncService library(service);
        const auto started = Clock::now();
        for (int i = 0; i < kSkills; ++i) {
            const auto& target = revisions[i].back();
            const auto gate = library.cloud_install_gate("org", skill_id(i));
            auto outcome =
                cloud::sync::automatic_install_with(library, catalog_http, bundles, *catalog, *gate,
                                                    {"org", skill_id(i), target.id, target.hash});
            if (!outcome || *outcome != quenmarrow::models::AutomaticInstallOutcome::Applied) {
                std::fprintf(stderr, "%s: %s\n", skill_id(i).c_str(),
                             outcome ? "not applied" : outcome.error().message().c_str());
                return std::nullopt;
            }
        }
        return std::chrono::duration<double>(Clock::now() - started).count();
    }

    // The baseline of one round: per skill its revisions, its bundle unpacked, four copies, a sync.
    std::optional<double> by_hand(int round) {
        const std::string script =
            "set -e; ca=$1; token=$2; origin=$3; out=$4; shift 4; while [ $# -gt 0 ]; do "
            "skill=$1; id=$2; shift 2; dir=\"$out/$skill\"; mkdir -p \"$dir/unpacked\"; "
            "curl -sf --cacert \"$ca\" -H \"authorization: Bearer $token\" "
            "\"$origin/v1/organizations/org/skills/$skill/revisions\" > \"$dir/revisions.json\"; "
            "curl -sf --cacert \"$ca\" -H \"authorization: Bearer $token\" "
            "\"$origin/v1/revisions/$id/bundle\" | "
            "tar -xf - -C \"$dir/unpacked\"; "
            "for copy in revision library claude codex; do cp -a \"$dir/unpacked\" \"$dir/$copy\"; done; "
            "sync; done";
        const fs::path out = base / "baseline" / std::to_string(round);
        std::vector<std::string> args{ca->ca_file(), access_token, fake.origin(), out.native()};
        for (int i = 0; i < kSkills; ++i) {
            args.push_back(skill_id(i));
            args.push_back(revisions[i].back().id);
        }
        const auto started = Clock::now();
        if (!quenmarrow::bench::run_command(quenmarrow::bench::shell_script(script, args))) {
            std::fprintf(stderr, "curl, tar or cp failed\n");
            return std::nullopt;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        return seconds;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QM_TEST_BUILD
    (void)argc;
    (void)argv;
    auto setup = std::make_unique<Setup>();
    if (!setup->prepare()) return 1;
    std::vector<double> ours, baseline, ratios;
    for (int round = 1; round <= kRounds; ++round) {
        // Each round installs a newer revision than the last; publishing is outside both clocks.
        if (!setup->publish_generation()) return 1;
        const auto installed = setup->install_all();
        const auto by_hand = setup->by_hand(round);
        if (!installed || !by_hand) return 1;
        ours.push_back(*installed);
        baseline.push_back(*by_hand);
        ratios.push_back(*installed / *by_hand);
        std::printf("round %d: automatic_install_with x%d %.0f ms, by hand %.0f ms, ratio %.2f\n", round,
                    kSkills, 1000 * *installed, 1000 * *by_hand, *installed / *by_hand);
    }
    std::printf("%d skills, %d files of %zu bytes each, two managed copies each\n", kSkills, kFiles,
                kFileBytes);
    std::printf(
        "automatic_install: %.0f ms / curl_tar_cp_sync %.0f ms (medians); median of %d rounds' ratios = "
        "%.2f (rounds %.2f to %.2f)\n",
        1000 * median(ours), 1000 * median(baseline), kRounds, median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::error_code ignored;
    fs::remove_all(setup->base, ignored);
#else
    (void)argc;
    (void)argv;
    std::printf("automatic_install needs a test build (the loopback fake cloud)\n");
#endif
    return 0;
}
