// The local update state of a skill with 20 managed copies of 5 MiB against
// what a user would run by hand over the same 21 trees (the library copy and
// the copies) in the same run: `find … -type f | sort | xargs sha256sum`.
// Each copy lies in a project's agent folder under the skill's own name, so
// every one of them is a destination the state hashes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "database/placements.h"
#include "database/skills.h"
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
namespace fs = std::filesystem;
namespace models = quenmarrow::models;

constexpr int kCopies = 20;
constexpr const char* kSkill = "report-writer";

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A skill folder of 5 MiB: SKILL.md and five files of 1 MiB in two folders.
void write_skill(const fs::path& folder) {
    write_file(folder / "SKILL.md", "---\nname: Report Writer\n---\nWrites reports.\n");
    std::string part(1024 * 1024, '\0');
    for (int i = 0; i < 5; ++i) {
        for (std::size_t j = 0; j < part.size(); ++j)
            part[j] = static_cast<char>((j * 131 + 7 * i + 3) & 0xff);
        write_file(folder / (i < 3 ? "assets" : "scripts") / ("part-" + std::to_string(i) + ".bin"), part);
    }
}

const char* kHashTrees = "find \"$@\" -type f | sort | xargs sha256sum";

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const fs::path base = base_template;
    const fs::path library = base / "library";

    auto service = quenmarrow::bench::configured_service(base.native(), (base / "agents/claude").native());
    if (!service) return 1;

    const fs::path library_copy = library / "Skills" / kSkill / "content";
    write_skill(library_copy);
    auto manifest = quenmarrow::fsops::hash_directory(library_copy);
    if (!manifest) return 1;
    {
        auto db = database::LibraryDatabase::open(library);
        if (!db) return 1;
        if (!quenmarrow::bench::commit_revision_of(*db, kSkill, "Report Writer", *manifest)) return 1;
    }

    auto copies = quenmarrow::bench::placed_project_copies(*service, library, base, library_copy, kSkill,
                                                           manifest->content_hash, kCopies);
    if (!copies) return 1;
    std::vector<std::string> trees{library_copy.native()};
    trees.insert(trees.end(), copies->begin(), copies->end());

    auto db = database::LibraryDatabase::open(library);
    if (!db) return 1;
    // Every copy must be one of the state's destinations, each unedited.
    auto state = service->local_update_state(library, *db, kSkill);
    if (!state || state->destinations.size() != kCopies) {
        std::fprintf(
            stderr, "fixture: %s destinations, expected %d\n",
            state ? std::to_string(state->destinations.size()).c_str() : state.error().message().c_str(),
            kCopies);
        return 1;
    }
    for (const auto& destination : state->destinations)
        if (destination.hash != manifest->content_hash || destination.local_edits) return 1;

    benchmark::RegisterBenchmark("reviews/local_update_state", [&](benchmark::State& run) {
        for (auto _ : run) {
            auto computed = service->local_update_state(library, *db, kSkill);
            if (!computed || computed->destinations.size() != kCopies) run.SkipWithError("state failed");
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("reviews/find_sort_sha256sum", [&](benchmark::State& run) {
        const auto command = quenmarrow::bench::shell_script(kHashTrees, trees);
        for (auto _ : run)
            if (!quenmarrow::bench::run_command(command)) run.SkipWithError("baseline failed");
    })->Unit(benchmark::kMillisecond);

    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("local update state (goal <= 1.0)", "reviews/local_update_state",
                         "reviews/find_sort_sha256sum");
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
