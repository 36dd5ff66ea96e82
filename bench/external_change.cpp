// Saving an edited managed copy of 2,000 files and 50 MiB as a plan against
// what a user would run by hand over the same copy in the same run: hash it
// with `find … | sort | xargs sha256sum`, then `cp -a` it and sync each file.
// Each saved plan is cancelled outside the timing, which removes its staging.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "database/placements.h"
#include "database/skills.h"
#include "fsops/content_manifest.h"
#include "fsops/hashing.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "support/bench_support.h"
#include "support/service_setup.h"

namespace {

namespace database = quenmarrow::database;
namespace fs = std::filesystem;
namespace models = quenmarrow::models;

constexpr const char* kSkill = "bench";
constexpr int kFiles = 2000;
// Integer division gives 26,214 bytes, so 2,000 files of this size come to 52,428,000 bytes, 800
// short of 50 MiB.
constexpr std::size_t kFileBytes = 50 * 1024 * 1024 / kFiles;

// $1 is the folder to read and $2 the copy to make. $2 must not exist yet, and since xargs splits
// its input at whitespace, no path under $1 may contain any.
const char* kHashAndCopy =
    "find \"$1\" -type f | sort | xargs sha256sum && cp -a \"$1\" \"$2\" && find \"$2\" -type f -exec sync "
    "{} +";

// Returns 1 so that a failing step in main can report itself and give the exit code in one
// statement.
int setup_failed(const char* step) {
    std::fprintf(stderr, "fixture: %s failed\n", step);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, which is why the template is a writable array
    // and is read only after the call.
    if (::mkdtemp(base_template) == nullptr) return 1;
    const fs::path base = base_template;
    const fs::path library = base / "library";
    const fs::path agent = base / "agents/claude";

    auto service = quenmarrow::bench::configured_service(base.native(), agent.native());
    if (!service) return setup_failed("configuring the service");
    const fs::path library_copy = library / "Skills" / kSkill / "content";
    // With its "SKILL.md" the tree holds kFiles files.
    quenmarrow::bench::make_skill_tree(library_copy.native(), kFiles - 1, kFileBytes);
    // This one hash names the revision folder and goes into both the committed revision and the
    // placement, so all of them agree until the copy is edited.
    auto manifest = quenmarrow::fsops::hash_directory(library_copy);
    if (!manifest) return setup_failed(manifest.error().message().c_str());
    // fs::copy creates only the last folder, "content", so its parents have to exist first.
    fs::create_directories(library / "Revisions" / manifest->content_hash);
    fs::copy(library_copy, library / "Revisions" / manifest->content_hash / "content",
             fs::copy_options::recursive);
    // canonical throws if the agent folder is missing, so it must exist by now. The placement's id
    // and its recorded path both come from this resolved path.
    const fs::path copy = fs::canonical(agent) / kSkill;
    fs::copy(library_copy, copy, fs::copy_options::recursive);
    {
        auto db = database::LibraryDatabase::open(library);
        if (!db || !quenmarrow::bench::commit_revision_of(*db, kSkill, "Bench", *manifest))
            return setup_failed("committing the revision");
        // Recorded while the copy still equals the library's content, so status and hash are true
        // at this point; the edit below is what makes them differ.
        models::Placement placement{quenmarrow::service::placement_id(copy.native()),
                                    kSkill,
                                    "claude",
                                    "global",
                                    copy.native(),
                                    models::PlacementMode::ManagedCopy,
                                    models::PlacementStatus::Healthy,
                                    manifest->content_hash,
                                    std::nullopt};
        if (!database::upsert_placement(*db, placement, quenmarrow::service::now()))
            return setup_failed("recording the placement");
    }
    // Appending keeps the old content and adds 7 bytes. The temporary stream is closed at the end
    // of this statement, so the refresh reads the finished edit.
    std::ofstream(copy / "d0/f0.md", std::ios::app) << "edited\n";
    if (auto refreshed = service->refresh_review(); !refreshed)
        return setup_failed(refreshed.error().message().c_str());
    std::string review_id;
    std::string token;
    {
        auto db = database::LibraryDatabase::open(library);
        if (!db) return 1;
        auto reviews = db->list_reviews();
        if (!reviews) return 1;
        // Id and token are taken from the same review, as the save passes them together. If
        // several matched, the last would win, but the fixture edits just one copy.
        for (const auto& review : *reviews)
            if (review.kind == "external_change") {
                review_id = review.id;
                token = database::review_token(review.details).value_or("");
            }
    }
    if (review_id.empty()) {
        std::fprintf(stderr, "fixture: the refresh opened no external_change review\n");
        return 1;
    }
    // Watchers would reconcile the agent folder while the copy is read.
    if (!service->clear_runtime_folder_access() || !service->join_retired_watcher_workers()) return 1;

    benchmark::RegisterBenchmark("external_change/save_external_change", [&](benchmark::State& run) {
        for (auto _ : run) {
            // Every iteration saves the same review with the same token, so cancelling a plan has
            // to leave that review ready to be saved again.
            auto plan = service->save_external_change(review_id, token);
            run.PauseTiming();
            if (!plan) {
                run.SkipWithError(plan.error().message().c_str());
                break;
            }
            if (!service->cancel_plan(plan->id)) run.SkipWithError("cancel failed");
            run.ResumeTiming();
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("external_change/sha256sum_cp_sync", [&](benchmark::State& run) {
        const fs::path target = base / "copied";
        for (auto _ : run) {
            // The "sh" after the script becomes $0, which makes the two paths $1 and $2.
            if (!quenmarrow::bench::run_command(
                    {"sh", "-c", kHashAndCopy, "sh", copy.native(), target.native()}))
                run.SkipWithError("baseline failed");
            run.PauseTiming();
            // With the target still there, the next cp -a would copy into it, as copied/bench,
            // instead of creating it afresh.
            fs::remove_all(target);
            run.ResumeTiming();
        }
    })->Unit(benchmark::kMillisecond);

    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    // Both names must match the registered ones. A save of 300 ms against a baseline of 200 ms
    // would just meet the goal at 1.5.
    reporter.print_ratio("save external change (goal <= 1.5)", "external_change/save_external_change",
                         "external_change/sha256sum_cp_sync");
    // With an error code remove_all does not throw, so a failed cleanup leaves the exit code at 0.
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
