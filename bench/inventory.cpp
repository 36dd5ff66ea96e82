// The inventory scan and the review refresh against what a user would run by
// hand on the same folders in the same run: a scan of 500 skill folders
// against `find -name SKILL.md` plus `sha256sum` of every file, and a refresh
// of 200 healthy 5 MiB managed copies against `sha256sum` of the same trees,
// with the share of the refresh's database writes printed apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "database/placements.h"
#include "database/skills.h"
#include "database/sqlite_transaction.h"
#include "fsops/content_manifest.h"
#include "fsops/hashing.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "support/bench_support.h"
#include "support/service_setup.h"

namespace {

using quenmarrow::service::QuenmarrowService;
namespace database = quenmarrow::database;
namespace models = quenmarrow::models;

// Builds two separate roots, each with its own configured service, and times each service against
// a shell script that reads the same folders. The scan root needs only files on disk; the refresh
// root also needs a revision and a placement row for each folder, written before any case runs. A
// fifth case repeats just the placement updates, and its time is divided by that of the whole
// refresh. The cases use the services and paths in main by reference, so they must run before main
// removes the folder.
void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The search for SKILL.md is run for its cost alone and its output is dropped. The && lets the
// hashing start only when the search succeeded.
const char* kHashEverything =
    "find \"$1\" -name SKILL.md > /dev/null && find \"$1\" -type f -print0 | xargs -0 sha256sum";
const char* kHashTrees = "find \"$1\" -type f -print0 | xargs -0 sha256sum";

// Used for both baselines; the script and folder come from the extra arguments given at
// registration. The second "sh" fills $0, so that the folder arrives as $1.
void run_script(benchmark::State& state, const char* script, const std::string& folder) {
    for (auto _ : state)
        if (!quenmarrow::bench::run_command({"sh", "-c", script, "sh", folder}))
            state.SkipWithError("baseline failed");
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string base = base_template;

    // 500 unmanaged skill folders of three small files each.
    const std::string scan_agent = base + "/scan/agents/claude";
    auto scanner = quenmarrow::bench::configured_service(base + "/scan", scan_agent);
    if (!scanner) return 1;
    for (int i = 0; i < 500; ++i) {
        const std::string folder = scan_agent + "/skill-" + std::to_string(i);
        // The number in each of the three files makes every skill's content different. One skill
        // is about 14,000 bytes, so the 500 together are about 7 MB.
        write_file(folder + "/SKILL.md",
                   "---\nname: Skill " + std::to_string(i) + "\n---\n" + std::string(4000, 'a'));
        write_file(folder + "/docs/guide.md", std::string(8000, 'g') + std::to_string(i));
        write_file(folder + "/scripts/run.sh", std::string(2000, 's') + std::to_string(i));
    }

    // 200 managed copies of one 5 MiB skill, each placed and healthy.
    const std::string copy_agent = base + "/refresh/agents/claude";
    auto refresher = quenmarrow::bench::configured_service(base + "/refresh", copy_agent);
    if (!refresher) return 1;
    const std::string library = base + "/refresh/library";
    // One payload is written to all 200 folders, which makes about 1,000 MiB to hash in each
    // refresh case.
    std::string payload(5 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (int i = 0; i < 200; ++i) {
        const std::string folder = copy_agent + "/s" + std::to_string(i);
        write_file(folder + "/SKILL.md", "---\nname: Copy\n---\n");
        write_file(folder + "/data.bin", payload);
    }
    {
        // The 200 folders hold the same two files with the same bytes, so the manifest of s0
        // stands for all of them. Anything that made the copies differ would need a manifest for
        // each, or the recorded hashes would no longer match the disk.
        auto manifest = quenmarrow::fsops::hash_directory(copy_agent + "/s0");
        // This handle lives only in the enclosing block, so it is gone before the cases run.
        auto db = database::LibraryDatabase::open(library);
        if (!manifest || !db) return 1;
        for (int i = 0; i < 200; ++i) {
            const std::string id = "s" + std::to_string(i);
            const std::string path = copy_agent + "/" + id;
            // The observed hash is the one just computed from disk, which is what lets the row say
            // Healthy truthfully.
            models::Placement placement{quenmarrow::service::placement_id(path),
                                        id,
                                        "claude",
                                        "global",
                                        path,
                                        models::PlacementMode::ManagedCopy,
                                        models::PlacementStatus::Healthy,
                                        manifest->content_hash,
                                        std::nullopt};
            // The || keeps the order: the revision of a skill is committed first, and its
            // placement is written only if that succeeded.
            if (!quenmarrow::bench::commit_revision_of(*db, id, id, *manifest) ||
                !database::upsert_placement(*db, placement, quenmarrow::service::now()))
                return 1;
        }
    }

    benchmark::RegisterBenchmark("scan/scan_inventory", [&](benchmark::State& state) {
        for (auto _ : state)
            if (!scanner->scan_inventory()) state.SkipWithError("scan failed");
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scan/find_sha256sum", run_script, kHashEverything, scan_agent)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("refresh/refresh_review", [&](benchmark::State& state) {
        for (auto _ : state)
            if (!refresher->refresh_review()) state.SkipWithError("refresh failed");
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("refresh/sha256sum", run_script, kHashTrees, copy_agent)
        ->Unit(benchmark::kMillisecond);
    // The refresh's writes alone: every placement's observation in one transaction.
    benchmark::RegisterBenchmark("refresh/database_writes", [&](benchmark::State& state) {
        // The open and the read of the rows come before the loop, where the timer is not yet
        // running, so only the writes are measured.
        auto db = database::LibraryDatabase::open(library);
        auto placements = database::all_placements(*db);
        for (auto _ : state) {
            // Calls the lambda once for each index, 200 in all. Each call writes back the status
            // and hash that were read, with a new time, so every iteration does the same work on
            // the same rows.
            auto written = database::record_each_in_one_transaction(
                db->connection(), placements->size(), [&](std::size_t i) {
                    const auto& placement = (*placements)[i];
                    return database::update_placement_observation(*db, placement.id, placement.status,
                                                                  placement.observed_hash,
                                                                  quenmarrow::service::now());
                });
            if (!written) state.SkipWithError("writes failed");
        }
    })->Unit(benchmark::kMillisecond);

    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("scan (goal <= 1.5)", "scan/scan_inventory", "scan/find_sha256sum");
    reporter.print_ratio("refresh (goal <= 1.5)", "refresh/refresh_review", "refresh/sha256sum");
    // Here the refresh is the divisor, so the figure is a part of the whole: writes of 5 ms in a
    // refresh of 100 ms would give 0.05.
    reporter.print_ratio("refresh database writes share", "refresh/database_writes",
                         "refresh/refresh_review");
    std::error_code ec;
    // The error_code overload does not throw, so a failed removal does not turn a finished run
    // into a crash.
    std::filesystem::remove_all(base, ec);
    return 0;
}
