// The cloud library on a 5,000-skill list (about 3 MB, every key present) and
// 1,000 local links: get_json decoding plus library_from_catalog, against
// nlohmann::json::parse of the same bytes in the same run, printed as a ratio
// (ours / parse; below 1 is faster). In a test build also the whole command
// through the real router, signed in on the loopback HTTPS fake, against one
// curl of the organizations and skills routes plus sqlite3 reading the same
// library's cloud_links.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/catalog/get_json.h"
#include "cloud/catalog/library_view.h"
#include "support/bench_support.h"
#include "support/cloud_skill_list.h"

#ifdef QM_TEST_BUILD
#include <filesystem>

#include "database/library_database.h"
#include "support/command_harness.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/memory_secret_store.h"
#include "support/trusted_ca.h"
#endif

namespace {

using namespace quenmarrow::cloud::catalog;

// Times two pairs of benchmarks over one generated skill list and prints each pair's ratio by the
// registered names. The first pair stays in memory: BytesHttp hands the list to the decoder, and
// the view is built from that and the links. The second, in a test build, sends a command through
// the harness that CommandSetup signs in and fills, against command-line tools reading the same
// fake cloud and database. links() feeds both pairs, directly in the first and as database rows
// through link_rows in the second.
constexpr int kSkills = 5000;
constexpr int kLinks = 1000;

// Answers any URL, token and timeout with the same bytes. It keeps a reference, so the string must
// outlive it.
class BytesHttp final : public CatalogHttp {
public:
    explicit BytesHttp(const std::string& bytes) : bytes_(bytes) {}
    // The result owns its string, so copying the whole body is part of our measured time.
    CatalogResult<std::string> get_bearer(std::string_view, std::string_view,
                                          std::chrono::milliseconds) const override {
        return bytes_;
    }

private:
    const std::string& bytes_;
};

// Link i points at cloud skill 5i, so the links run from skill-0 to skill-4995 and stay inside the
// list of 5,000.
std::vector<quenmarrow::database::LocalCloudLink> links() {
    std::vector<quenmarrow::database::LocalCloudLink> out;
    for (int i = 0; i < kLinks; ++i) {
        quenmarrow::database::LocalCloudLink link;
        link.skill_id = "local-" + std::to_string(i);
        link.organization_id = "org";
        link.cloud_skill_id = "skill-" + std::to_string(i * 5);
        // Even links take the hash made from their skill's own number, odd ones the hash of the
        // next number: link 2 is skill-10 with hash 10, link 3 is skill-15 with hash 16.
        link.downloaded_hash = quenmarrow::bench::cloud_hash(i * 5 + i % 2);
        link.placement_count = 1;
        out.push_back(std::move(link));
    }
    return out;
}

void ours(benchmark::State& state, const std::string& body,
          const std::vector<quenmarrow::database::LocalCloudLink>& local) {
    CatalogHttpHandle http = std::make_shared<BytesHttp>(body);
    CloudOrganization organization{"org", "Org", "org", quenmarrow::models::OrganizationKind::Team,
                                   quenmarrow::models::OrganizationRole::Member};
    for (auto _ : state) {
        auto skills = get_json<SkillListBody>(http, "https://api.test/x", "t");
        // The count has to be checked here, because the skills are moved out into the catalog
        // below.
        if (!skills || skills->skills.size() != kSkills) state.SkipWithError("decoding failed");
        OrganizationCatalog catalog{"https://api.test", "t", {}};
        catalog.organizations.push_back(OrganizationSkills{organization, std::move(skills->skills)});
        auto view = library_from_catalog(catalog, local);
        // Dropping skills would make our figure look faster than the work deserves, so a short
        // view fails the benchmark.
        if (view.skills.size() != kSkills) state.SkipWithError("skills left out");
        benchmark::DoNotOptimize(view);
    }
}

void parse(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        // Freeing the parsed tree at the end of each iteration is timed too.
        auto value = nlohmann::json::parse(body);
        benchmark::DoNotOptimize(value);
    }
}

#ifdef QM_TEST_BUILD
namespace testing = quenmarrow::testing;

// The library's 1,000 links as rows, the same skills links() names.
std::string link_rows() {
    std::vector<quenmarrow::bench::BenchLink> rows;
    // Dereferencing the hash relies on links() setting it on every link.
    for (const auto& link : links()) rows.push_back({link.skill_id, link.cloud_skill_id, *link.downloaded_hash});
    return quenmarrow::bench::cloud_link_rows(rows);
}

// Signed in on the fake with one organization of 5,000 skills; the library linked.
struct CommandSetup {
    // Members are built in this order and destroyed in reverse: the trust and the fake need the
    // certificate authority first, and the database path needs harness.library.
    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    testing::FakeCloud fake{ca};
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    testing::CommandHarness harness;
    std::string database = harness.library + "/Library Data/quenmarrow.sqlite";
    std::string access_token;

    bool prepare(const std::string& body) {
        // The store and the fake must hold the same refresh token, or the harness could not sign
        // in.
        store->refresh_token = "refresh-bench";
        fake.issue_refresh_token("refresh-bench");
        harness.state->manage(std::make_shared<quenmarrow::cloud::CloudAuth>(
            testing::fake_cloud_auth(fake, store, std::chrono::seconds(10))));
        fake.set_organizations(
            R"({"organizations":[{"id":"org","name":"Org","slug":"org","role":"member","personal":false}]})");
        fake.set_skills("org", 200, body);
        // A separate token for curl, which sends it as its own bearer header.
        access_token = fake.issue_access_token();
        // The library is configured before its database is opened to take the link rows.
        if (!harness.service->configure_library(harness.library)) return false;
        auto db = quenmarrow::database::LibraryDatabase::open(harness.library);
        return db && db->connection().execute_batch(link_rows());
    }
};

// The answer holds every catalog skill and the 1,000 linked ones.
bool whole_library(const std::string& envelope) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and the check answers false.
    auto parsed = nlohmann::json::parse(envelope, nullptr, false);
    if (parsed.is_discarded() || !parsed.value("ok", false)) return false;
    const auto& skills = parsed["value"]["skills"];
    int linked = 0;
    for (const auto& skill : skills)
        if (!skill["cloud"]["localSkillId"].is_null()) ++linked;
    return skills.size() == kSkills && linked == kLinks;
}

void command(benchmark::State& state, CommandSetup* setup) {
    // The full check parses the whole envelope, so it runs once before the clock starts; the loop
    // looks only at the opening characters.
    if (!whole_library(setup->harness.call("cloud_library"))) {
        state.SkipWithError("cloud_library did not answer the whole library");
        return;
    }
    for (auto _ : state) {
        const auto envelope = setup->harness.call("cloud_library");
        if (envelope.rfind(R"({"ok":true,)", 0) != 0) state.SkipWithError("cloud_library failed");
        benchmark::DoNotOptimize(envelope);
    }
}

void curl_and_sqlite3(benchmark::State& state, CommandSetup* setup) {
    const std::string origin = setup->fake.origin();
    for (auto _ : state) {
        // One curl process fetches both routes and can reuse its connection; -f turns an HTTP
        // error status into a failed exit.
        const bool fetched = quenmarrow::bench::run_command(
            {"curl", "-sf", "--cacert", setup->ca->ca_file(), "-H", "authorization: Bearer " + setup->access_token,
             origin + testing::FakeCloud::kOrganizationsPath, origin + "/v1/organizations/org/skills"});
        const bool read = quenmarrow::bench::run_command(
            {"sqlite3", setup->database, "SELECT * FROM cloud_links"});
        if (!fetched || !read) state.SkipWithError("curl or sqlite3 failed");
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string body = quenmarrow::bench::cloud_skill_list(kSkills);
    const auto local = links();
    benchmark::RegisterBenchmark("cloud_library/ours", ours, body, local)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cloud_library/nlohmann_parse", parse, body)->Unit(benchmark::kMillisecond);
#ifdef QM_TEST_BUILD
    // The benchmarks receive a raw pointer, so the setup must stay alive until run_benchmarks has
    // returned.
    auto setup = std::make_unique<CommandSetup>();
    if (!setup->prepare(body)) return 1;
    benchmark::RegisterBenchmark("cloud_library/command", command, setup.get())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cloud_library/curl_sqlite3", curl_and_sqlite3, setup.get())
        ->Unit(benchmark::kMillisecond);
#endif
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    std::printf("%d skills, %zu bytes, %d links\n", kSkills, body.size(), kLinks);
    reporter.print_ratio("cloud_library", "cloud_library/ours", "cloud_library/nlohmann_parse");
    reporter.print_ratio("cloud_library command", "cloud_library/command", "cloud_library/curl_sqlite3");
    return 0;
}
