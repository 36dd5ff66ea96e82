// A staging area's copy of a 2,000-file, 50 MiB skill followed by its discard,
// against what a user would otherwise run on the same skill in the same run:
//   StagingArea::create + copy_tree_as + discard
//   vs  cp -a SRC DST && find DST -exec sync {} + && rm -rf DST
// Both flush every file. Prints the ratio (ours / theirs; below 1 is faster).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fsops/library_layout.h"
#include "staging/staging_area.h"
#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
namespace staging = quenmarrow::staging;

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 50 * 1024 * 1024 / kFiles;

std::string g_base;
std::string g_skill;
std::string g_library;

void stage_ours(benchmark::State& state) {
    for (auto _ : state) {
        auto area = staging::StagingArea::create(g_library);
        if (!area) {
            state.SkipWithError(area.error().message().c_str());
            break;
        }
        if (auto copied = area->copy_tree_as("content", g_skill); !copied)
            state.SkipWithError(copied.error().message().c_str());
        std::move(*area).discard();
    }
}

void stage_theirs(benchmark::State& state) {
    const std::string target = g_base + "/copy";
    for (auto _ : state) {
        if (!quenmarrow::bench::run_command(
                {"sh", "-c", "cp -a \"$1\" \"$2\" && find \"$2\" -exec sync {} + && rm -rf \"$2\"", "sh",
                 g_skill, target}))
            state.SkipWithError("cp failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/var/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    g_base = base_template;
    g_skill = g_base + "/skill";
    g_library = g_base + "/library";
    fs::create_directories(g_library);
    if (!quenmarrow::fsops::ensure_library_layout(g_library)) return 1;
    // With "SKILL.md", 2,000 files.
    quenmarrow::bench::make_skill_tree(g_skill, kFiles - 1, kFileBytes);
    ::sync();

    benchmark::RegisterBenchmark("staging/copy_tree_as_discard", stage_ours)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    benchmark::RegisterBenchmark("staging/cp_a_find_sync_rm_rf", stage_theirs)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("staging", "staging/copy_tree_as_discard", "staging/cp_a_find_sync_rm_rf");
    fs::remove_all(g_base);
    return 0;
}
