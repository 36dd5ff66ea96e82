// prepare_local_import of a 2,000-file, 50 MiB folder against what a user would
// otherwise run for the same guarantees: sha256sum over the files, cp -a with a
// sync of each copied file, and sha256sum over the copy. In a test build also a
// URL import of a 25 MiB archive from the loopback GitHub fake against curl and
// tar xzf of the selected folder. The extraction of an archive whose files imply
// nearly all of its 4,000 entries as folders runs against tar -xzf of the same
// archive, and against itself at half the entries and at half the depth.
// Prints each ratio (ours / baseline).
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "staging/github_archive.h"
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

// `entries` entries below the top folder: one-byte files, each at the end of a
// chain of `depth` folders that only its path names (the last chain shorter).
std::string implied_folders_archive(std::size_t entries, std::size_t depth) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* sink, const void* bytes, size_t size) -> la_ssize_t {
            static_cast<std::string*>(sink)->append(static_cast<const char*>(bytes), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    archive_entry* entry = archive_entry_new();
    auto add = [&](const std::string& name, bool folder) {
        archive_entry_clear(entry);
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        archive_entry_set_size(entry, folder ? 0 : 1);
        archive_write_header(writer, entry);
        if (!folder) archive_write_data(writer, "x", 1);
    };
    add("tools-main/", true);
    for (std::size_t left = entries, chain = 0; left > 0; ++chain) {
        const std::size_t take = std::min(left, depth + 1);
        std::string path = "tools-main/c" + std::to_string(chain);
        for (std::size_t i = 1; i + 1 < take; ++i) path += "/d";
        add(take == 1 ? "tools-main/f" + std::to_string(chain) : path + "/f", false);
        left -= take;
    }
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

struct ImpliedFolders {
    fs::path base = fs::temp_directory_path() / ("qm-bench-implied-" + std::to_string(::getpid()));
    fs::path archive_file = base / "implied.tar.gz";
    std::string full = implied_folders_archive(3999, 250);
    std::string half = implied_folders_archive(1999, 250);
    std::string shallow = implied_folders_archive(3999, 125);

    ImpliedFolders() {
        fs::create_directories(base);
        std::ofstream(archive_file, std::ios::binary) << full;
    }
    ~ImpliedFolders() { fs::remove_all(base); }
};

ImpliedFolders& implied() {
    static ImpliedFolders instance;
    return instance;
}

// Times the extraction into a new folder, the way a GitHub import stages it.
void time_extraction(benchmark::State& state, const std::string& archive, const std::string& name) {
    auto& s = implied();
    const fs::path folder = s.base / name;
    // A repetition of the case finds the folder of the one before.
    fs::remove_all(folder);
    auto held = quenmarrow::fsops::HeldDir::create(folder);
    if (!held) {
        state.SkipWithError(held.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        // The writer and its descriptors end inside the timing, before the removal:
        // a folder whose last descriptor closes after its removal is freed (and, on
        // a file system mounted with discard, trimmed) at that close.
        auto extracted = [&]() -> quenmarrow::Result<void> {
            auto writer = QM_TRY(quenmarrow::fsops::HeldWriter::create_folder(*held, "content"));
            return quenmarrow::staging::extract_github_archive_into(archive, "", writer);
        }();
        if (!extracted) {
            state.SkipWithError(extracted.error().message().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(folder / "content");
        state.ResumeTiming();
    }
}

void extract_implied_4000(benchmark::State& state) { time_extraction(state, implied().full, "full"); }
void extract_implied_2000(benchmark::State& state) { time_extraction(state, implied().half, "half"); }
void extract_implied_half_depth(benchmark::State& state) {
    time_extraction(state, implied().shallow, "shallow");
}

void tar_implied_4000(benchmark::State& state) {
    auto& s = implied();
    const fs::path into = s.base / "tar";
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(into);
        state.ResumeTiming();
        if (!quenmarrow::bench::run_command({"tar", "-xzf", s.archive_file.string(), "-C", into.string()}))
            state.SkipWithError("baseline failed");
        state.PauseTiming();
        fs::remove_all(into);
        state.ResumeTiming();
    }
}

BENCHMARK(extract_implied_4000)->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(tar_implied_4000)->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(extract_implied_2000)->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(extract_implied_half_depth)->Unit(benchmark::kMillisecond)->Iterations(11);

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
    reporter.print_ratio("extraction of 4,000 entries, nearly all implied folders (goal <= 2)",
                         "extract_implied_4000", "tar_implied_4000");
    reporter.print_ratio("the same at twice the entries, 2,000 -> 4,000 (goal <= 2.2)", "extract_implied_4000",
                         "extract_implied_2000");
    reporter.print_ratio("the same at twice the depth, 125 -> 250 folders (goal <= 2.2)", "extract_implied_4000",
                         "extract_implied_half_depth");
    return 0;
}
