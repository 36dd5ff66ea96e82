// The hands of a rollback against what a user would otherwise run, in one run:
//   snapshot_paths_recording  vs  cp -a SRC DST && find DST -exec sync {} +
//   restore_snapshots         vs  the same copy (the restore hashes the tree several times)
//   restore_database_once     vs  sqlite3 LIVE ".restore BACKUP"
// on a skill of 2,000 files (50 MiB) and a 50 MB database. Prints each ratio
// (ours / theirs; below 1 is faster) and the peak memory of both sides.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/sha256.h"
#include "database/library_database.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "plans/database_restore.h"
#include "plans/path_snapshots.h"
#include "plans/snapshot_restore.h"
#include "plans/transaction_folder.h"
#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
namespace db = quenmarrow::database;
namespace plans = quenmarrow::plans;

// The count includes "SKILL.md", so make_skill writes one numbered file fewer than this.
constexpr int kFiles = 2000;
// 25,600 bytes a file, so the 1,999 numbered files come to about 51.2 million bytes.
constexpr std::size_t kFileBytes = 25 * 1024;
// Serves twice: as the name of the transaction folder and as the key of the anchors row, so both
// must use this one value.
const std::string kPlan = "bench-plan";

// Benchmark functions receive only their State, so the paths reach them through these globals.
// main sets the first three before anything reads them; make_library sets g_folder.
std::string g_base, g_root, g_skill, g_folder;
// Holds the largest peak of any child started through shell(), since run_command only ever raises
// it.
long g_shell_peak_kib = 0;

void make_skill(const std::string& root) {
    std::string content(kFileBytes, 'a');
    // With "SKILL.md", 2,000 files: the most a skill may hold.
    for (int i = 0; i + 1 < kFiles; ++i) {
        // File i goes to folder i % 20, so file 45 lands in "d5" and each folder holds about 100
        // files.
        const std::string folder = root + "/d" + std::to_string(i % 20);
        fs::create_directories(folder);
        // The first two bytes encode i in base 26: file 27 starts with "bb". The pair repeats
        // after 676 files, so files 0 and 676 have equal contents.
        content[0] = static_cast<char>('a' + i % 26);
        content[1] = static_cast<char>('a' + i / 26 % 26);
        std::ofstream(folder + "/f" + std::to_string(i) + ".md", std::ios::binary) << content;
    }
    std::ofstream(root + "/SKILL.md") << "---\nname: bench\n---\n";
}

bool shell(std::vector<std::string> args) {
    return quenmarrow::bench::run_command(std::move(args), &g_shell_peak_kib);
}

void clear(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw, and a path that does not exist is no error.
    fs::remove_all(path, ec);
}

// A library with the plan's transaction folder and its anchors, as a confirmation leaves them.
bool make_library() {
    fs::create_directories(g_root + "/Library Data");
    quenmarrow::fsops::register_library_root(g_root);
    auto transactions =
        quenmarrow::fsops::open_library_folder(g_root, {"Staging", "Transactions"}, std::nullopt);
    if (!transactions) return false;
    // Every later step that touches the transaction folder reads g_folder, so make_library has to
    // run before make_database and the benchmarks.
    g_folder = plans::transaction_directory(g_root, kPlan);
    auto held = quenmarrow::fsops::HeldDir::create_at(transactions->get(), kPlan, g_folder);
    auto database = db::LibraryDatabase::open(g_root);
    if (!held || !database) return false;
    // The row ties the plan to the identity of the folder just created. Later steps read this row
    // back and change single fields, which keeps the identity intact.
    return database
        ->put_transaction_anchors(
            {.plan_id = kPlan, .root_identity = quenmarrow::fsops::path_identity_token_of(held->identity())})
        .has_value();
}

void snapshot_ours(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        // Each pass snapshots into a new folder name: "paths-0", then "paths-1" and so on.
        const std::string paths = g_folder + "/paths-" + std::to_string(n++);
        std::vector<plans::CreatedPath> created;
        auto taken = plans::snapshot_paths_recording({{g_skill, {}}}, paths, created);
        if (!taken) {
            state.SkipWithError(taken.error().message().c_str());
            break;
        }
        // Deleting the snapshot stays outside the measured time, as it does for the baseline copy,
        // and keeps copies from piling up on disk.
        state.PauseTiming();
        clear(paths);
        state.ResumeTiming();
    }
}

void copy_theirs(benchmark::State& state) {
    const std::string target = g_base + "/copy";
    for (auto _ : state) {
        // The paths arrive as $1 and $2 (the second "sh" is $0), so the shell never parses them as
        // script text. The sync makes the baseline pay for flushing its copy too.
        if (!shell(
                {"sh", "-c", "cp -a \"$1\" \"$2\" && find \"$2\" -exec sync {} +", "sh", g_skill, target})) {
            state.SkipWithError("cp failed");
            break;
        }
        state.PauseTiming();
        // The target must be gone before the next pass: cp -a into an existing folder would create
        // "copy/skill" inside it instead of "copy".
        clear(target);
        state.ResumeTiming();
    }
}

void restore_ours(benchmark::State& state) {
    std::vector<plans::CreatedPath> created;
    // One snapshot, taken before the loop and so not timed, is the source for every pass.
    auto taken = plans::snapshot_paths_recording({{g_skill, {}}}, g_folder + "/paths", created);
    if (!taken) {
        state.SkipWithError(taken.error().message().c_str());
        return;
    }
    const std::string target = g_base + "/restored";
    auto snapshot = taken->front();
    // Redirects the restore to a path of its own, so the skill that the other cases copy is left
    // alone.
    snapshot.original = target;
    for (auto _ : state) {
        state.PauseTiming();
        clear(target);
        auto database = db::LibraryDatabase::open(g_root);
        auto row = database->transaction_anchors(kPlan).value().value();
        // Clears what an earlier pass may have recorded, so that each restore starts from the same
        // state with no target and no resolutions.
        row.snapshot_resolutions.reset();
        (void)database->put_transaction_anchors(row);
        state.ResumeTiming();
        auto outcome = plans::restore_snapshots(g_root, {snapshot}, {}, {}, g_folder);
        // A call that succeeds is not enough: an incomplete outcome or an absent target also ends
        // the case, so a restore that did no work is not reported as a fast one.
        if (!outcome || outcome->incomplete || !fs::exists(target)) {
            state.SkipWithError(outcome ? "restore incomplete" : outcome.error().message().c_str());
            break;
        }
    }
}

// A live database of about 50 MB and its anchored backup in the transaction folder.
bool make_database() {
    auto database = db::LibraryDatabase::open(g_root);
    if (!database) return false;
    const std::string description(1000, 'd');
    (void)database->connection().execute("BEGIN");
    // 36,000 descriptions of 1,000 bytes give 36 MB of text before ids, indexes and page overhead.
    // One transaction surrounds them, because otherwise each insert would commit by itself.
    for (int i = 0; i < 36000; ++i)
        (void)database->connection().execute(
            "INSERT INTO skills (id, title, description, created_at, updated_at) VALUES (?1, 'T', ?2, 't', "
            "'t')",
            "skill-" + std::to_string(i), description);
    (void)database->connection().execute("COMMIT");
    const std::string image = database->serialized().value();
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // identity is taken below.
    std::ofstream(g_folder + "/database.sqlite", std::ios::binary) << image;
    auto row = database->transaction_anchors(kPlan).value().value();
    row.backup_identity = quenmarrow::fsops::identity_token(g_folder + "/database.sqlite").value();
    // Hashes the image in memory, which holds the same bytes that were written to the backup file.
    row.backup_hash = quenmarrow::common::sha256_hex(image);
    return database->put_transaction_anchors(row).has_value();
}

void database_ours(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto database = db::LibraryDatabase::open(g_root).value();
        auto row = database.transaction_anchors(kPlan).value().value();
        row.database_restored = false;
        (void)database.put_transaction_anchors(row);
        // The flag in the row and this file are both reset before each pass. On the first pass the
        // file may not exist, and remove then just returns false.
        fs::remove(g_folder + "/database-restored.json");
        state.ResumeTiming();
        if (auto restored = plans::restore_database_once(database, g_folder); !restored)
            state.SkipWithError(restored.error().message().c_str());
    }
}

void database_theirs(benchmark::State& state) {
    // Each pass starts a new sqlite3 process, so its start-up counts in the baseline.
    for (auto _ : state)
        if (!shell({"sqlite3", g_root + "/Library Data/quenmarrow.sqlite",
                    ".restore '" + g_folder + "/database.sqlite'"}))
            state.SkipWithError("sqlite3 failed");
}

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // A high-water mark, in KiB on Linux: it never falls, even after memory is freed.
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char base_template[] = "/tmp/qm-bench-rollback-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    g_base = base_template;
    g_root = g_base + "/library";
    g_skill = g_base + "/skill";
    make_skill(g_skill);
    // The order matters: make_database writes into the folder and updates the row that
    // make_library creates.
    if (!make_library() || !make_database()) return 1;
    // Taken before any case runs, so the final report can show how far the benchmarks raised the
    // peak above set-up.
    const long setup_peak = peak_kib();

    // The shell runs first: a spawned child's peak includes the parent's size at the spawn.
    benchmark::RegisterBenchmark("copy/theirs", copy_theirs)->Unit(benchmark::kMillisecond)->Iterations(3);
    // The reporter keeps wall time, which covers the work of the child process; the CPU time of
    // this process would miss it.
    benchmark::RegisterBenchmark("database/sqlite3", database_theirs)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("snapshot/ours", snapshot_ours)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("restore/ours", restore_ours)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("database/ours", database_ours)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    // The names must match the registered ones exactly. If a case did not run, for example because
    // of a filter flag, its ratio is left out. 300 ms against 200 ms prints 1.50.
    reporter.print_ratio("snapshot (goal 1.5)", "snapshot/ours", "copy/theirs");
    reporter.print_ratio("restore (goal 2)", "restore/ours", "copy/theirs");
    reporter.print_ratio("database restore (goal 5)", "database/ours", "database/sqlite3");
    std::printf(
        "peak memory: this process %ld KiB (%ld KiB after set-up), sqlite3 shell %ld KiB; database %ju "
        "bytes\n",
        peak_kib(), setup_peak, g_shell_peak_kib,
        static_cast<std::uintmax_t>(fs::file_size(g_folder + "/database.sqlite")));
    // Comes last because the report above still reads the size of the backup file.
    clear(g_base);
    return 0;
}
