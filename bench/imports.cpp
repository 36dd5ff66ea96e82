// prepare_local_import of a 2,000-file, 50 MiB folder against what a user would
// otherwise run for the same guarantees: sha256sum over the files, cp -a with a
// sync of each copied file, and sha256sum over the copy. In a test build also a
// URL import of a 25 MiB archive from the loopback GitHub fake against curl and
// tar xzf of the selected folder. Prints each ratio (ours / baseline).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "support/bench_support.h"

#ifdef QM_TEST_BUILD
#include <random>

#include "support/fake_github.h"
#include "support/tar_writer.h"
#endif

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

// Times one preparation per iteration; its staging is discarded outside the timing.
template <class Prepare>
void time_preparations(benchmark::State& state, Prepare prepare) {
    auto& s = setup();
    for (auto _ : state) {
        auto plan = prepare(s);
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

void local_import(benchmark::State& state) {
    time_preparations(state, [](auto& s) { return s.service->prepare_local_import(s.source); });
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

#ifdef QM_TEST_BUILD
// 24 MiB of incompressible data outside the selected folder of 200 files of 20 KiB.
struct Github {
    quenmarrow::testing::FakeGithub fake;
    quenmarrow::testing::GithubAtFake pointed{fake};
    fs::path download = setup().base / "download.tar.gz";
    fs::path extracted = setup().base / "extracted";

    Github() {
        quenmarrow::testing::RawTar tar;
        std::mt19937_64 random(7);
        std::string noise(24u << 20, '\0');
        for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
            auto word = random();
            std::memcpy(noise.data() + i, &word, 8);
        }
        quenmarrow::testing::TarEntry entry;
        entry.name = "tools-main/assets/noise.bin";
        entry.content = std::move(noise);
        tar.add(entry);
        entry.name = "tools-main/skills/lint/SKILL.md";
        entry.content = "---\nname: lint\n---\n";
        tar.add(entry);
        for (int i = 0; i < 199; ++i) {
            entry.name = "tools-main/skills/lint/f" + std::to_string(i) + ".md";
            entry.content = std::string(20 * 1024, static_cast<char>('a' + i % 26));
            tar.add(entry);
        }
        tar.end();
        quenmarrow::testing::GithubRoute route;
        route.body = tar.gzipped();
        fake.set_route("codeload.github.com", "/acme/tools/tar.gz/refs/heads/main", std::move(route));
    }
};

Github& github() {
    static Github instance;
    return instance;
}

void url_import(benchmark::State& state) {
    github();
    time_preparations(state, [](auto& s) {
        return s.service->prepare_url_import("https://github.com/acme/tools/tree/main/skills/lint");
    });
}

void curl_and_tar(benchmark::State& state) {
    auto& g = github();
    const std::string connect = "codeload.github.com:443:127.0.0.1:" + std::to_string(g.fake.port());
    for (auto _ : state) {
        fs::create_directories(g.extracted);
        bool ok =
            quenmarrow::bench::run_command(
                {"curl", "-sf", "--cacert", g.fake.ca().ca_file(), "--connect-to", connect, "-o",
                 g.download.string(), "https://codeload.github.com/acme/tools/tar.gz/refs/heads/main"}) &&
            quenmarrow::bench::run_command(
                {"tar", "xzf", g.download.string(), "-C", g.extracted.string(), "tools-main/skills/lint"});
        if (!ok) state.SkipWithError("baseline failed");
        state.PauseTiming();
        fs::remove_all(g.extracted);
        state.ResumeTiming();
    }
}

BENCHMARK(url_import)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(curl_and_tar)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

BENCHMARK(local_import)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(hash_copy_sync_hash)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("local import of 2,000 files, 50 MiB", "local_import", "hash_copy_sync_hash");
    reporter.print_ratio("URL import of a 25 MiB archive", "url_import", "curl_and_tar");
    return 0;
}
