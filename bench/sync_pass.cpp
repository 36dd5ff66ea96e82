// One background sync pass that finds nothing to do: 1,000 cloud links, each at
// the revision the loopback HTTPS fake's catalog offers, the pass run and
// reported as the loop does (library, settings, catalog, the check's writes,
// the reviews), against, in the same run, curl of the organizations and skills
// routes with the bearer plus sqlite3 reading the same library's cloud_links.
// Rounds alternate; prints the median ratio (pass / curl and sqlite3). Needs a
// test build: only it can point the HTTP layer at the fake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_support.h"

#ifdef QM_TEST_BUILD
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "cloud/sync/sync_pass_host.h"
#include "cloud/sync_service/library_sync_service.h"
#include "database/library_database.h"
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

constexpr int kLinks = 1000;
constexpr int kRounds = 5;

// A distinct 64-digit hex string for each link: 16 zero-padded digits of i, then 48 times 'c'. For
// i = 255 it starts with 00000000000000ff. The buffer's 17th byte holds the terminator.
std::string hash_of(int i) {
    char start[17];
    std::snprintf(start, sizeof start, "%016x", i);
    return std::string(start) + std::string(48, 'c');
}
// Text in UUID form whose first eight digits are i, so 255 gives
// 000000ff-4e5f-4789-abcd-ef0123456789. That is 36 characters and the terminator.
std::string revision_of(int i) {
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "%08x-4e5f-4789-abcd-ef0123456789", i);
    return uuid;
}

// Takes the place of the application's event receiver and only counts, so the pass pays for
// producing its reports but not for showing them. The counters are never reset and include the
// warm-up pass.
class CountingEvents final : public cloud::download::AppEvents {
public:
    void push_inventory(const quenmarrow::models::AppState&, quenmarrow::models::InventoryChangeReason) override {
        ++inventories;
    }
    void push_reviews(const std::vector<quenmarrow::models::ReviewItem>&) override { ++reviews; }
    int inventories = 0;
    int reviews = 0;
};

// Holds both sides of the comparison. prepare() must succeed before pass() or baseline() is
// called. Member order matters: trusted and fake are built from ca, and destruction in reverse
// drops host before the objects its callbacks reach. Those callbacks capture this, so a Setup must
// stay at one address after prepare().
struct Setup {
    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    testing::FakeCloud fake{ca};
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    std::shared_ptr<const cloud::CloudAuth> auth;
    fs::path base;
    std::shared_ptr<quenmarrow::service::QuenmarrowService> service;
    std::shared_ptr<CountingEvents> events = std::make_shared<CountingEvents>();
    cloud::sync::SyncLoopHost host;
    std::string access_token;

    bool prepare() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char base_template[] = "/tmp/qm-bench-XXXXXX";
        if (::mkdtemp(base_template) == nullptr) return false;
        base = base_template;
        service = quenmarrow::bench::configured_service(base.native(), (base / "agents/claude").native());
        if (!service) return false;

        // The catalog's answer and the library's rows are built in the same loop from the same
        // hash_of and revision_of values. That agreement is what leaves the pass with nothing to
        // update.
        std::string list = R"({"skills":[)";
        // The rows go in as one script inside one transaction, which spares a commit for each of
        // the 2,000 inserts.
        std::string rows = "BEGIN;";
        for (int i = 0; i < kLinks; ++i) {
            const std::string id = "skill-" + std::to_string(i);
            list += (i ? "," : "") +
                    nlohmann::json{{"id", id},
                                   {"slug", id},
                                   {"title", "Skill " + std::to_string(i)},
                                   {"favorite", false},
                                   {"currentRevision",
                                    {{"id", revision_of(i)}, {"version", 1}, {"contentHash", hash_of(i)}}}}
                        .dump();
            // The values are pasted straight into the SQL. This works because ids, revisions and
            // hashes consist of letters, digits and hyphens, so none contains a quote.
            // downloaded_hash equals cloud_revision_hash, so the link shows no difference between
            // the two.
            rows += "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('local-" + std::to_string(i) +
                    "', 'Local', 't', 't');"
                    "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                    "cloud_skill_id, slug, cloud_revision_id, cloud_revision_hash, cloud_revision_version, "
                    "downloaded_hash) VALUES ('local-" +
                    std::to_string(i) + "', 'org', 'Org', 'team', '" + id + "', '" + id + "', '" + revision_of(i) +
                    "', '" + hash_of(i) + "', 1, '" + hash_of(i) + "');";
        }
        fake.set_organizations(
            R"({"organizations":[{"id":"org","name":"Org","slug":"org","role":"member","personal":false}]})");
        fake.set_skills("org", 200, list + "]}");
        auto db = quenmarrow::database::LibraryDatabase::open(base / "library");
        if (!db || !db->connection().execute_batch(rows + "COMMIT;")) return false;

        // The store and the fake must hold the same refresh token, or the sign-in below would have
        // nothing the fake accepts.
        store->refresh_token = "refresh-bench";
        fake.issue_refresh_token("refresh-bench");
        auth = std::make_shared<cloud::CloudAuth>(testing::fake_cloud_auth(fake, store, std::chrono::seconds(30)));
        // Signed in before the clock runs, as a pass after start-up finds it.
        if (!auth->access_token()) return false;
        // A token of its own for curl's bearer header, fetched now so that baseline() does not
        // spend time on it.
        access_token = fake.issue_access_token();

        cloud::sync::SyncPassSources sources;
        sources.auth = [this] { return auth; };
        // Each call wraps the one configured service in a new LibrarySyncService, while auth and
        // events hand out the shared instances.
        sources.service = [this]() -> std::shared_ptr<cloud::sync::SyncService> {
            return std::make_shared<cloud::sync::LibrarySyncService>(service);
        };
        sources.events = [this]() -> std::shared_ptr<cloud::download::AppEvents> { return events; };
        host = cloud::sync::sync_pass_host(std::move(sources));
        return true;
    }

    // Seconds of one pass and its report; negative when it did not end Unchanged.
    double pass() {
        const auto start = Clock::now();
        auto result = host.run_pass();
        host.report_pass(result);
        // The time is taken before the outcome is examined, so neither the check nor its message
        // is counted.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A pass that failed or changed something did other work than the one being measured, so
        // its time is rejected.
        if (!result || *result != cloud::sync::AutoUpdateOutcome::Unchanged) {
            std::fprintf(stderr, "the pass did not end unchanged: %s\n",
                         result ? std::to_string(static_cast<int>(*result)).c_str() : result.error().message().c_str());
            return -1;
        }
        return seconds;
    }

    double baseline() {
        const std::string origin = fake.origin();
        const auto start = Clock::now();
        // One curl process fetches both routes, so it starts once and can reuse its connection.
        // The sqlite3 step below runs even if this one fails; the result is then -1.
        const bool fetched = quenmarrow::bench::run_command(
            {"curl", "-sf", "--cacert", ca->ca_file(), "-H", "authorization: Bearer " + access_token,
             origin + testing::FakeCloud::kOrganizationsPath, origin + "/v1/organizations/org/skills"});
        const bool read = quenmarrow::bench::run_command(
            {"sqlite3", (base / "library/Library Data/quenmarrow.sqlite").native(), "SELECT * FROM cloud_links"});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return fetched && read ? seconds : -1;
    }
};

// Works on its own copy, so the caller's order is kept. With five rounds the index is 5 / 2 = 2,
// the third smallest; the list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
#endif

}  // namespace

int main() {
#ifdef QM_TEST_BUILD
    // The Setup stays in one place on the heap, as the callbacks holding its address require.
    auto setup = std::make_unique<Setup>();
    if (!setup->prepare()) return 1;
    // One pass first: the first check records every link's sync time.
    if (setup->pass() < 0) return 1;
    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const double a = setup->pass();
        const double b = setup->baseline();
        // A baseline of zero is refused too, because it is the divisor below.
        if (a < 0 || b <= 0) return 1;
        std::printf("round %d: pass %.1f ms, curl and sqlite3 %.1f ms\n", round + 1, a * 1000, b * 1000);
        ours.push_back(a);
        theirs.push_back(b);
        // Each ratio pairs two times from the same round, so a slow spell tends to affect both.
        // The median ratio can differ from the ratio of medians: passes of 10, 20, 30 against 10,
        // 40, 10 give 1, 0.5, 3, hence 1, while the medians give 20 / 10 = 2.
        ratios.push_back(a / b);
    }
    // These totals cover six passes: the warm-up and the five timed rounds.
    std::printf("%d up-to-date links, %d reviews pushed, %d inventories\n", kLinks, setup->events->reviews,
                setup->events->inventories);
    std::printf("sync_pass: median pass %.1f ms / median curl_sqlite3 %.1f ms; median ratio %.2f\n",
                median(ours) * 1000, median(theirs) * 1000, median(ratios));
    // With an error code remove_all reports a failure instead of throwing, so a leftover folder
    // does not spoil a finished run.
    std::error_code ignored;
    fs::remove_all(setup->base, ignored);
#else
    std::printf("sync_pass needs a test build (the loopback fake cloud)\n");
#endif
    return 0;
}
