// One outbox pass publishing 50 unlinked skills of 20 files of 100 KiB to the
// loopback HTTPS fake (fresh rows and a fresh fake each round), against, per
// skill, `tar --format=ustar -cf - -C {skill} . | curl ... --data-binary @-`
// posting the same bundle with the same headers. The pass also pushes each
// skill's metadata and stores every step durably. Prints the ratio (pass / tar
// and curl). Needs a test build: only it can point the HTTP layer at the fake.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/bench_support.h"

#ifdef QM_TEST_BUILD
#include <fstream>

#include "cloud/catalog/loading.h"
#include "cloud/upload/run_outbox.h"
#include "database/library_database.h"
#include "fsops/hashing.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/memory_secret_store.h"
#include "support/service_setup.h"
#include "support/trusted_ca.h"
#endif

namespace {

#ifdef QM_TEST_BUILD
namespace testing = quenmarrow::testing;
using namespace quenmarrow;

constexpr int kSkills = 50;

// What both benchmarks share. The caller must set base before prepare, since every path is derived
// from it, and must keep the object alive until the benchmarks have run, because they hold a plain
// pointer to it.
struct Setup {
    std::string base;
    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    // Initialised from *ca, so it has to stay declared below ca: members are initialised in
    // declaration order.
    testing::TrustedCa trusted{*ca};
    std::shared_ptr<service::QuenmarrowService> service;
    std::vector<std::string> folders;  // each skill's committed content
    std::vector<std::string> ids;

    // A fresh fake with the account's personal organization, signed in.
    struct Round {
        std::unique_ptr<testing::FakeCloud> fake;
        std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
        std::unique_ptr<cloud::CloudAuth> auth;
        // Used by the curl side, which writes its own authorization header; the pass goes through
        // auth instead.
        std::string token;
    };
    Round round() const {
        Round made;
        made.fake = std::make_unique<testing::FakeCloud>(ca);
        made.fake->set_organizations(
            R"({"organizations":[{"id":"org-p","name":"Me","slug":"me","role":"owner","personal":true}]})");
        made.fake->open_organization("org-p");
        // The store and the fake are given the same token string, so that the sign-in below
        // presents a token the fake has issued.
        made.store->refresh_token = "refresh-bench";
        made.fake->issue_refresh_token("refresh-bench");
        made.auth = std::make_unique<cloud::CloudAuth>(
            testing::fake_cloud_auth(*made.fake, made.store, std::chrono::seconds(30)));
        // Signed in before the clock runs, as a pass after start-up finds it.
        static_cast<void>(cloud::catalog::signed_in_bearer(*made.auth));
        made.token = made.fake->issue_access_token();
        return made;
    }

    // Builds each skill in three steps: write a source tree, copy it to the folder named by its
    // hash, then commit that hash to the database. It stops with false at the first step that
    // reports failure, and main then gives up.
    bool prepare() {
        service = bench::configured_service(base, base + "/agents/claude");
        if (!service) return false;
        auto db = database::LibraryDatabase::open(base + "/library");
        if (!db) return false;
        for (int i = 0; i < kSkills; ++i) {
            const std::string source = base + "/sources/s" + std::to_string(i);
            bench::make_skill_tree(source, 20, 100 * 1024);
            // Written before hashing, because the hash names the content folder. The number in the
            // name also makes each tree differ, so 50 skills get 50 folders even if their other
            // files are alike.
            std::ofstream(source + "/SKILL.md") << "---\nname: bench-" << i << "\n---\n";
            auto manifest = fsops::hash_directory(source);
            if (!manifest) return false;
            const std::string content = base + "/library/Revisions/" + manifest->content_hash + "/content";
            // Creates just the parent, Revisions/{hash}; the recursive copy makes the content
            // folder itself.
            std::filesystem::create_directories(std::filesystem::path(content).parent_path());
            std::filesystem::copy(source, content, std::filesystem::copy_options::recursive);
            // ids and folders grow together, so index i means the same skill in both: 7 gives id
            // "s7" and title "Bench skill 7".
            ids.push_back("s" + std::to_string(i));
            if (!bench::commit_revision_of(*db, ids.back(), "Bench skill " + std::to_string(i), *manifest))
                return false;
            folders.push_back(content);
        }
        return true;
    }
    // Puts the library back to 50 unlinked skills and queues them all. Links are deleted along
    // with the queue, or a skill published in an earlier iteration could be queued as already
    // linked. True means that one entry came back per id.
    bool queue_all() {
        auto db = database::LibraryDatabase::open(base + "/library");
        if (!db || !db->connection().execute_batch("DELETE FROM cloud_outbox; DELETE FROM cloud_links;"))
            return false;
        std::vector<service::UploadRequest> requests;
        for (const auto& id : ids) requests.push_back({id, std::nullopt});
        auto queued = service->enqueue_cloud_uploads(requests);
        return queued && queued->size() == ids.size();
    }
};

void pass(benchmark::State& state, Setup* setup) {
    // Both clients are made once, outside the loop, so their construction is not timed and they
    // serve all iterations.
    const cloud::catalog::CatalogHttpHandle catalog_http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    const cloud::upload::UploadHttpHandle upload_http = std::make_shared<cloud::upload::HttpUploadClient>();
    for (auto _ : state) {
        state.PauseTiming();
        auto round = setup->round();
        if (!setup->queue_all()) state.SkipWithError("queueing failed");
        state.ResumeTiming();
        auto handled = cloud::upload::run_outbox_with(*round.auth, setup->service, catalog_http, upload_http, false);
        if (!handled || *handled != kSkills) state.SkipWithError("the pass did not handle every row");
        state.PauseTiming();
        // Two writes per skill, the bundle and its metadata: 2 * 50 = 100. The curl side posts
        // bundles alone and expects 50.
        if (round.fake->writes().size() != 2 * kSkills) state.SkipWithError("not every skill was published");
        round = {};
        state.ResumeTiming();
    }
}

void tar_and_curl(benchmark::State& state, Setup* setup) {
    // The values arrive as $1 to $5 (folder, CA file, token, idempotency key, URL) and are quoted,
    // so none is parsed as shell code. The empty Expect header stops curl from waiting for a 100
    // Continue reply before it sends the body.
    const std::string script =
        "tar --format=ustar -cf - -C \"$1\" . | curl -sS -o /dev/null --cacert \"$2\" -H 'Expect:' "
        "-H \"authorization: Bearer $3\" -H 'content-type: application/x-tar' -H \"idempotency-key: $4\" "
        "-H 'x-quenmarrow-expected-revision: none' --data-binary @- \"$5\"";
    // Declared outside the loop so that keys do not repeat between iterations: the first uses
    // bench-1 to bench-50, the second starts at bench-51.
    int key = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto round = setup->round();
        state.ResumeTiming();
        for (int i = 0; i < kSkills; ++i) {
            // The last path part is the title in slug form, so "Bench skill 7" is posted to
            // bench-skill-7.
            const std::string url =
                round.fake->origin() + testing::FakeCloud::revisions_path("org-p", "bench-skill-" + std::to_string(i));
            if (!bench::run_command(bench::shell_script(
                    script, {setup->folders[i], setup->ca->ca_file(), round.token, "bench-" + std::to_string(++key),
                             url})))
                state.SkipWithError("tar or curl failed");
        }
        state.PauseTiming();
        // Needed besides the exit status: without its fail option, curl exits with 0 even when the
        // server answers with an HTTP error.
        if (round.fake->writes().size() != kSkills) state.SkipWithError("not every skill was posted");
        round = {};
        state.ResumeTiming();
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QM_TEST_BUILD
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    auto setup = std::make_unique<Setup>();
    setup->base = base_template;
    if (!setup->prepare()) return 1;
    benchmark::RegisterBenchmark("outbox/run_outbox", pass, setup.get())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("outbox/tar_curl", tar_and_curl, setup.get())->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("outbox", "outbox/run_outbox", "outbox/tar_curl");
    // Copied out because setup is destroyed before the folder is removed, which lets the service
    // go while its files still exist.
    const std::string base = setup->base;
    setup.reset();
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
#else
    static_cast<void>(argc);
    static_cast<void>(argv);
    std::puts("outbox: needs a test build (QM_TEST_BUILD=ON)");
#endif
    return 0;
}
