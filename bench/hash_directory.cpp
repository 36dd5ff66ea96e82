// hash_directory against what a user would otherwise run, `find | sort | xargs
// sha256sum`, on the same files in the same run: 2,000 files of 25 KiB and five
// of 10 MiB. Prints each case's time ratio (ours / pipeline; below 1 is faster).
#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fsops/hashing.h"

// Writes two trees of generated files under one temporary folder and hashes each tree twice, in
// process and through a shell pipeline. Both sides of a pair read the same files, so the trees are
// made before the cases run and removed after the ratios are printed. print_ratio looks for the
// names registered in main, so a rename has to be made in both places.
extern char** environ;

namespace {

std::string make_tree(const std::string& base, const std::string& name, int files, std::size_t size) {
    const std::string root = base + "/" + name;
    std::filesystem::create_directories(root);
    std::string content(size, '\0');
    // 131 is odd, so the bytes pass through all 256 values before they repeat: 7, 138, 13 and so
    // on.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i % 20);
        std::filesystem::create_directories(folder);
        // Varies the content between files, but wraps: files 0 and 256 are equal and differ only
        // in path. It needs a size of at least 1.
        content[0] = static_cast<char>(i);
        std::ofstream(folder + "/f" + std::to_string(i) + ".md", std::ios::binary) << content;
    }
    return root;
}

void run_ours(benchmark::State& state, const std::string& root) {
    for (auto _ : state) {
        auto manifest = quenmarrow::fsops::hash_directory(root);
        if (!manifest) state.SkipWithError(manifest.error().message().c_str());
        benchmark::DoNotOptimize(manifest);
    }
}

void run_pipeline(benchmark::State& state, const std::string& root) {
    // The folder is passed as an argument, never pasted into the script text.
    const char* script = "find \"$1\" -type f -print0 | sort -z | xargs -0 sha256sum > /dev/null";
    // After the script, sh takes the next argument as $0 and the one after it as $1. Without the
    // second "sh", root would become $0 and find would get an empty path.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                    const_cast<char*>("sh"), const_cast<char*>(root.c_str()), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A pipeline exits with the status of its last command, here xargs, which is nonzero when
        // sha256sum fails.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("pipeline failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string base = base_template;
    // About 49 MiB here and 50 MiB below, so the two trees differ in file count far more than in
    // bytes.
    const std::string many = make_tree(base, "many", 2000, 25 * 1024);
    const std::string large = make_tree(base, "large", 5, 10 * 1024 * 1024);

    benchmark::RegisterBenchmark("many/hash_directory", run_ours, many)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("many/sha256sum", run_pipeline, many)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("large/hash_directory", run_ours, large)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("large/sha256sum", run_pipeline, large)->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    for (const std::string name : {"many", "large"})
        reporter.print_ratio(name, name + "/hash_directory", name + "/sha256sum");
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
