// pack_bundle of a 50 MiB skill (1,999 files of 26,214 bytes in 20 folders and
// SKILL.md) against `tar --format=ustar -cf {file} -C {folder} .` writing into a
// file on the same file system at tar's default blocking factor, in one run
// (GNU tar reads nothing when its archive is /dev/null). pack_bundle also takes
// the manifest and hashes every file once more as it reads it. Prints the
// ratio (ours / tar).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "cloud/upload/bundle_writer.h"
#include "support/bench_support.h"

namespace {

void run_ours(benchmark::State& state, const std::string& folder) {
    for (auto _ : state) {
        auto packed = quenmarrow::cloud::upload::pack_bundle(folder);
        if (!packed) state.SkipWithError(packed.error().message().c_str());
        benchmark::DoNotOptimize(packed);
    }
}

void run_tar(benchmark::State& state, const std::string& folder, const std::string& archive) {
    for (auto _ : state) {
        if (!quenmarrow::bench::run_command({"tar", "--format=ustar", "-cf", archive, "-C", folder, "."}))
            state.SkipWithError("tar failed");
        state.PauseTiming();
        std::filesystem::remove(archive);
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string base = base_template;
    const std::string folder = base + "/skill";
    quenmarrow::bench::make_skill_tree(folder, 1999, 26'214);

    benchmark::RegisterBenchmark("bundle/pack_bundle", run_ours, folder)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bundle/tar_ustar", run_tar, folder, base + "/bundle.tar")
        ->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("bundle", "bundle/pack_bundle", "bundle/tar_ustar");
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
