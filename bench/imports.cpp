// prepare_local_import of a 2,000-file, 50 MiB folder against what a user would
// otherwise run for the same guarantees: sha256sum over the files, cp -a with a
// sync of each copied file, and sha256sum over the copy. Prints the ratio
// (ours / baseline) measured in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
using quenmarrow::service::QuenmarrowService;

struct Setup {
    fs::path base = fs::temp_directory_path() / ("qm-bench-imports-" + std::to_string(::getpid()));
    fs::path library = base / "library";
    fs::path source = library / "Incoming" / "big";
    std::shared_ptr<QuenmarrowService> service;

    Setup() {
        fs::create_directories(base);
        auto manager = std::make_shared<quenmarrow::service::FolderAccessManager>(
            false, std::make_shared<quenmarrow::platform::bookmarks::RecordBookmarkProvider>());
        service = QuenmarrowService::create(base / "config" / "settings.json", manager);
        if (!service->configure_library(library)) std::abort();
        // 2,000 files of 26,214 bytes: 50 MiB in all, in 20 folders.
        std::string content(26'214, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + 7) & 0xff);
        fs::create_directories(source);
        std::ofstream(source / "SKILL.md") << "---\nname: big\n---\n";
        for (int i = 0; i < 1999; ++i) {
            fs::path folder = source / ("d" + std::to_string(i % 20));
            fs::create_directories(folder);
            content[0] = static_cast<char>(i);
            std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << content;
        }
    }
    ~Setup() { fs::remove_all(base); }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void local_import(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto plan = s.service->prepare_local_import(s.source);
        if (!plan) {
            state.SkipWithError(plan.error().message().c_str());
            break;
        }
        state.PauseTiming();
        const auto& commit = std::get<quenmarrow::models::CommitImport>(plan->operations.back());
        s.service->discard_staging(fs::path(commit.staged_content).parent_path());
        state.ResumeTiming();
    }
}

void hash_copy_sync_hash(benchmark::State& state) {
    auto& s = setup();
    const std::string copy = (s.base / "copy").string();
    const char* script =
        "find \"$1\" -type f -print0 | xargs -0 sha256sum > /dev/null && cp -a \"$1\" \"$2\" && "
        "find \"$2\" -type f -exec sync {} + && find \"$2\" -type f -print0 | xargs -0 sha256sum > /dev/null";
    for (auto _ : state) {
        if (!quenmarrow::bench::run_command({"sh", "-c", script, "sh", s.source.string(), copy}))
            state.SkipWithError("baseline failed");
        state.PauseTiming();
        fs::remove_all(copy);
        state.ResumeTiming();
    }
}

BENCHMARK(local_import)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(hash_copy_sync_hash)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quenmarrow::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("local import of 2,000 files, 50 MiB", "local_import", "hash_copy_sync_hash");
    benchmark::Shutdown();
    return 0;
}
