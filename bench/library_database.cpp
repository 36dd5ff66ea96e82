// The library database against the sqlite3 shell in the same run: an open with a
// plan and review read on a library of 5,000 skills, and the image, verified
// read-back and restore of a 50 MB database against `sqlite3 db ".backup x"`.
// Prints each case's time ratio (ours / shell; below 1 is faster) and peak memory.
#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "database/library_database.h"
#include "database/sqlite_transaction.h"

// Fills two libraries, a small one for the open-and-read pair and a large one for the image pair,
// and runs each pair once through LibraryDatabase and once through the sqlite3 shell. Shell runs
// go through run_shell, which also gathers their peak memory. The order in main matters for the
// memory figures: set-up, its peak, the shell cases, then ours.
extern char** environ;

namespace {

using quenmarrow::database::LibraryDatabase;
using quenmarrow::database::Transaction;

void fill_library(const std::string& root, int skills, std::size_t description_bytes, std::string& plan_id) {
    std::filesystem::create_directories(root + "/Library Data");
    auto db = LibraryDatabase::open(root).value();
    // One transaction holds all the inserts; otherwise each of up to 50,000 rows would be a commit
    // of its own.
    auto transaction = Transaction::begin(db.connection()).value();
    const std::string description(description_bytes, 'd');
    for (int i = 0; i < skills; ++i) {
        const std::string id = "skill-" + std::to_string(i);
        (void)db.connection().execute(
            "INSERT INTO skills (id, title, description, current_revision_hash, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00')",
            id, "Skill " + id, description, std::string(64, 'a'));
        // Every fiftieth skill gets an open review, so 5,000 skills give 100 of them and 50,000
        // give 1,000.
        if (i % 50 == 0)
            (void)db.open_review("local_changes", id, std::nullopt,
                                 quenmarrow::json::Value{{"path", "/agents/" + id}, {"hash", std::string(64, 'b')}},
                                 "2025-01-02T00:00:00+00:00");
    }
    (void)transaction.commit();
    // Created after the commit, as a write of its own. The id goes back to the caller because the
    // read cases look the plan up by it.
    plan_id = db.create_plan("placement", {}, "2025-01-03T00:00:00+00:00").value().id;
}

long shell_peak_kib = 0;

// Runs the shell with argv only (no text of ours reaches a shell parser), its
// output discarded; keeps the largest peak RSS any run reported.
bool run_shell(std::vector<std::string> args) { return quenmarrow::bench::run_command(std::move(args), &shell_peak_kib); }

// Opens the database anew in each iteration, so the cost of opening is part of the time, as it is
// for a new shell process.
void open_and_read(benchmark::State& state, const std::string& root, const std::string& plan_id) {
    for (auto _ : state) {
        auto db = LibraryDatabase::open(root);
        if (!db) state.SkipWithError(db.error().message().c_str());
        auto plan = db->get_plan(plan_id);
        auto reviews = db->list_reviews();
        if (!plan || !reviews) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(reviews);
    }
}

void shell_open_and_read(benchmark::State& state, const std::string& root, const std::string& plan_id) {
    const std::string sql =
        "PRAGMA busy_timeout = 5000; PRAGMA journal_mode; PRAGMA foreign_keys = ON; "
        "SELECT MAX(version) FROM schema_migrations; "
        "SELECT id, kind, status, operations_json, created_at FROM change_plans WHERE id = '" + plan_id + "'; "
        "SELECT id, kind, skill_id, placement_id, details_json, status, created_at FROM review_items "
        "WHERE status = 'open' ORDER BY created_at DESC;";
    // Each iteration starts a new process, so its start-up is part of the shell's time.
    for (auto _ : state)
        if (!run_shell({"sqlite3", root + "/Library Data/quenmarrow.sqlite", sql})) state.SkipWithError("shell failed");
}

void image_round_trip(benchmark::State& state, const std::string& root) {
    const std::string backup = root + "/Library Data/database.sqlite";
    for (auto _ : state) {
        auto live = LibraryDatabase::open(root).value();
        std::string image = live.serialized().value();
        // Bytes 18 and 19 of an SQLite header are the write and read format versions, where 2
        // means WAL and 1 a rollback journal. Setting both to 1 lets the image be opened as a
        // single file without WAL companions. It must come before the hash below, which has to
        // match the bytes written.
        if (image.size() >= 20 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(backup, std::ios::binary | std::ios::trunc) << image;
        // The expected hash comes from the bytes in memory, so the check compares what was read
        // back from disk with what was meant to be written.
        auto copy = LibraryDatabase::load_verified_copy(backup, quenmarrow::common::sha256_hex(image));
        if (!copy) state.SkipWithError(copy.error().message().c_str());
        // Puts the library's own content back into it, so the next iteration starts from the same
        // data.
        auto restored = live.restore_from_database(*copy);
        if (!restored) state.SkipWithError(restored.error().message().c_str());
    }
}

void shell_backup(benchmark::State& state, const std::string& root) {
    const std::string backup = root + "/Library Data/shell-backup.sqlite";
    for (auto _ : state) {
        // Makes every run write a new file. On the first run there is nothing to remove, which is
        // not an error.
        std::filesystem::remove(backup);
        // The path contains a space, in "Library Data", so the dot-command needs the quotes to see
        // one argument.
        if (!run_shell({"sqlite3", root + "/Library Data/quenmarrow.sqlite", ".backup '" + backup + "'"}))
            state.SkipWithError("shell failed");
    }
}

// ru_maxrss is a high-water mark, in KiB on Linux: it never falls, even after memory is freed.
long peak_kib(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-db-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string base = base_template;
    // In an SQLite URI filename, # starts the fragment, so a path put into a URI unescaped would
    // be cut off there.
    const std::string small = base + "/small #lib";
    const std::string large = base + "/large";
    std::string small_plan, large_plan;
    fill_library(small, 5000, 200, small_plan);
    // 50,000 descriptions of 1,000 bytes make 50 MB before any other column; the small library has
    // 1 MB of them.
    fill_library(large, 50000, 1000, large_plan);
    // Read before the cases run. If they stay below the peak of the set-up, the final figure
    // equals this one and says nothing about their own use.
    const long setup_peak = peak_kib(RUSAGE_SELF);

    // The shell runs first: a spawned child's peak includes the parent's size at the spawn.
    benchmark::RegisterBenchmark("open/sqlite3", shell_open_and_read, small, small_plan)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("image/sqlite3", shell_backup, large)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("open/ours", open_and_read, small, small_plan)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("image/ours", image_round_trip, large)->Unit(benchmark::kMillisecond)->Iterations(5);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    for (const std::string name : {"open", "image"}) reporter.print_ratio(name, name + "/ours", name + "/sqlite3");
    // The size is that of the main database file alone, without any WAL file beside it.
    std::printf("peak memory: this process %ld KiB (%ld KiB after set-up), sqlite3 shell %ld KiB; database %ju bytes\n",
                peak_kib(RUSAGE_SELF), setup_peak, shell_peak_kib,
                static_cast<std::uintmax_t>(std::filesystem::file_size(large + "/Library Data/quenmarrow.sqlite")));
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
