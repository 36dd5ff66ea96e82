// The update check over 5,000 linked skills that are all up to date, on the
// loopback HTTPS fake serving the cloud library benchmark's list:
// check_cloud_updates_counted against what reading the same data by hand costs
// in the same run (one curl of the organizations and skills routes with the
// bearer, to files, plus sqlite3 reading the library's cloud_links), printed as
// a ratio, with nlohmann::json::parse of the same bytes as the split. Needs a
// test build: the catalog comes from the fake.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "support/bench_support.h"

#ifdef QM_TEST_BUILD
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cloud/sync/update_commands.h"
#include "cloud/sync_service/library_sync_service.h"
#include "database/library_database.h"
#include "support/cloud_bench_library.h"
#include "support/cloud_skill_list.h"
#endif

namespace {

#ifdef QM_TEST_BUILD
namespace fs = std::filesystem;
namespace testing = quenmarrow::testing;
namespace cloud = quenmarrow::cloud;

constexpr int kSkills = 5000;
const std::string kOrganizations =
    R"({"organizations":[{"id":"org","name":"Org","slug":"org","role":"member","personal":false}]})";

// Signed in on the fake; every catalog skill linked at the revision it offers.
struct Setup {
    quenmarrow::bench::CloudBenchLibrary scene;
    std::string database;
    std::string skills = quenmarrow::bench::cloud_skill_list(kSkills);

    quenmarrow::Result<cloud::sync::CountedCheck> check() {
        cloud::sync::LibrarySyncService library(scene.service);
        return cloud::sync::check_cloud_updates_counted(*scene.auth, library, scene.catalog_http, scene.bundles);
    }

    bool prepare() {
        if (!scene.start({"claude"})) return false;
        scene.fake.set_skills("org", 200, skills);
        database = (scene.base / "library/Library Data/quenmarrow.sqlite").native();
        std::vector<quenmarrow::bench::BenchLink> links;
        for (int i = 0; i < kSkills; ++i)
            links.push_back({"local-" + std::to_string(i), "skill-" + std::to_string(i),
                             quenmarrow::bench::cloud_hash(i)});
        {
            auto db = quenmarrow::database::LibraryDatabase::open(scene.base / "library");
            if (!db || !db->connection().execute_batch(quenmarrow::bench::cloud_link_rows(links)))
                return false;
        }
        // The first check takes the catalog's metadata and favourites; from then on all is up to date.
        auto first = check();
        if (!first) {
            std::fprintf(stderr, "the first check failed: %s\n", first.error().message().c_str());
            return false;
        }
        return true;
    }
};

// Nothing to take: no update, no metadata, no favourite, no review.
bool nothing_new(const cloud::sync::CountedCheck& counted) {
    return counted.summary.updates.empty() && counted.metadata_applied == 0 &&
           counted.favorites_changed == 0 && counted.metadata_conflicts == 0 &&
           counted.reviews_changed == 0 && counted.reviews_prepared == 0;
}

void ours(benchmark::State& state, Setup* setup) {
    auto first = setup->check();
    if (!first || !nothing_new(*first)) {
        state.SkipWithError(first ? "the library was not up to date" : first.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto counted = setup->check();
        if (!counted) {
            state.SkipWithError(counted.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(counted);
    }
}

void curl_and_sqlite3(benchmark::State& state, Setup* setup) {
    const std::string origin = setup->scene.fake.origin();
    const fs::path out = setup->scene.base / "baseline";
    fs::create_directories(out);
    for (auto _ : state) {
        const bool fetched = quenmarrow::bench::run_command(
            {"curl", "-sf", "--cacert", setup->scene.ca->ca_file(), "-H",
             "authorization: Bearer " + setup->scene.access_token, "-o", (out / "organizations.json").native(),
             origin + testing::FakeCloud::kOrganizationsPath, "-o", (out / "skills.json").native(),
             origin + "/v1/organizations/org/skills"});
        const bool read =
            quenmarrow::bench::run_command({"sqlite3", setup->database, "SELECT * FROM cloud_links"});
        if (!fetched || !read) state.SkipWithError("curl or sqlite3 failed");
    }
}

// The split: what parsing the two bodies alone costs.
void parse(benchmark::State& state, Setup* setup) {
    for (auto _ : state) {
        auto organizations = nlohmann::json::parse(kOrganizations);
        auto skills = nlohmann::json::parse(setup->skills);
        benchmark::DoNotOptimize(organizations);
        benchmark::DoNotOptimize(skills);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QM_TEST_BUILD
    auto setup = std::make_unique<Setup>();
    if (!setup->prepare()) return 1;
    // Median of five in each case, the aggregate RatioReporter keeps.
    for (auto* registered :
         {benchmark::RegisterBenchmark("update_check/ours", ours, setup.get()),
          benchmark::RegisterBenchmark("update_check/curl_sqlite3", curl_and_sqlite3, setup.get()),
          benchmark::RegisterBenchmark("update_check/nlohmann_parse", parse, setup.get())})
        registered->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    std::printf("%d linked skills, %zu bytes of skills\n", kSkills, setup->skills.size());
    reporter.print_ratio("update_check", "update_check/ours", "update_check/curl_sqlite3");
    const double ours = reporter.seconds("update_check/ours");
    const double parsing = reporter.seconds("update_check/nlohmann_parse");
    if (ours > 0 && parsing > 0)
        std::printf("update_check split: nlohmann parse %.1f ms of ours %.1f ms (%.0f%%)\n", parsing * 1e3,
                    ours * 1e3, 100.0 * parsing / ours);
#else
    (void)argc;
    (void)argv;
    std::printf("update_check needs a test build (the loopback fake cloud)\n");
#endif
    return 0;
}
