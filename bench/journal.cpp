// The swap journal against the plain durable writes it stands for, in the same
// run: 100 swaps (intent, moved_aside, committed: 300 writes) through
// TransactionSwapJournal in a transaction folder, against 300 durable file
// writes (temporary file, fsync, rename, folder fsync) each with one
// autocommit INSERT into a WAL SQLite file. The journals share one database
// connection for the transaction, as the service's journals of an apply do;
// journals that each open their own are measured beside them. Prints the ratio
// (ours / plain; the goal is at most 3) and the database opens and file
// flushes per write.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "database/library_database.h"
#include "fsops/held_dir.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "plans/journal_database.h"
#include "plans/swap_journal.h"
#include "platform/sys/hooks.h"
#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
namespace hooks = quenmarrow::platform::sys::hooks;
using namespace quenmarrow;

// Times journalled swaps against hand-written durable writes and counts what the swaps cost in
// opens and flushes. The program defines fsync, fdatasync and sqlite3_open_v2 itself, so calls
// from shared libraries reach these versions first, which count and then forward. journal_swaps
// clears the counters after its set-up and copies them out at the end of each shared-connection
// iteration. main prints them once all cases have run, so they describe the last such iteration.
constexpr int kSwaps = 100;
constexpr int kWrites = kSwaps * 3;

// Atomic because the functions that raise these counters can be called from any thread of the
// process.
std::atomic<long> g_opens{0};
std::atomic<long> g_syncs{0};
std::string g_base;

}  // namespace

// Count every flush of the process, the database's own included.
extern "C" int fsync(int fd) {
    // RTLD_NEXT looks up the definition that follows this one in load order; a plain call to fsync
    // would recurse into this function. The static keeps the result, so the lookup happens once.
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ++g_syncs;
    return real(fd);
}

// Shares g_syncs with fsync, so the total does not depend on which of the two a caller uses.
extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    ++g_syncs;
    return real(fd);
}

// Counts every database open of the process on its way to the library.
extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
    using Open = int (*)(const char*, sqlite3**, int, const char*);
    // The lookup finds the real function only when SQLite is a shared library loaded after this
    // program.
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "sqlite3_open_v2"));
    ++g_opens;
    return real(name, db, flags, vfs);
}

namespace {

// Rebuilds the library folder from nothing, so each iteration starts without the journals of the
// one before. The folder handle and the database are closed on return; the caller gets only the
// path.
fs::path fresh_transaction(const std::string& name) {
    const fs::path root = g_base + "/" + name;
    fs::remove_all(root);
    fs::create_directories(root / "Library Data");
    fsops::register_library_root(root);
    auto transactions = fsops::open_library_folder(root, {"Staging", "Transactions"}, std::nullopt).value();
    auto held =
        fsops::HeldDir::create_at(transactions.get(), "plan", root / "Staging/Transactions/plan").value();
    // The anchors are stored under the id "plan", the same name as the transaction folder,
    // together with the identity of the folder just created.
    auto database = database::LibraryDatabase::open(root).value();
    (void)database.put_transaction_anchors(
        {.plan_id = "plan", .root_identity = fsops::path_identity_token_of(held.identity())});
    return held.path();
}

long g_flushes = 0;
long g_journal_opens = 0;
long g_journal_syncs = 0;

void journal_swaps(benchmark::State& state, bool shared_connection) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = fresh_transaction("journal");
        // Cleared only after fresh_transaction, whose own opens and flushes would otherwise be
        // counted as the journal's.
        g_opens = 0;
        g_syncs = 0;
        hooks::reset();
        hooks::start_recording();
        state.ResumeTiming();
        // Declared with the timer running, so the shared open is part of the measured cost. In the
        // other mode it stays null.
        std::shared_ptr<plans::JournalDatabase> database;
        // Three parents lead from Staging/Transactions/plan back to the library root.
        if (shared_connection)
            database = plans::JournalDatabase::of(folder.parent_path().parent_path().parent_path());
        for (int i = 0; i < kSwaps; ++i) {
            auto journal = plans::TransactionSwapJournal::in_transaction(folder, database);
            // Only the journal records are written: nothing here creates or moves a folder at the
            // destination.
            fsops::SwapIntent intent;
            intent.destination = folder.parent_path() / ("skill-" + std::to_string(i));
            intent.existed = true;
            intent.original = "1:2";
            if (!journal.intent(intent) || !journal.advance(fsops::SwapState::moved_aside) ||
                !journal.advance(fsops::SwapState::committed))
                state.SkipWithError("journal write failed");
        }
        // Drops this function's reference while the timer still runs, so that closing the shared
        // connection is measured too.
        database.reset();
        state.PauseTiming();
        // Only the shared mode saves its counts. The case with own connections runs later and
        // would otherwise overwrite them.
        if (shared_connection) {
            g_journal_opens = g_opens;
            g_journal_syncs = g_syncs;
            // Starts from zero in each iteration, so the sum covers 300 writes and not those of
            // all three iterations.
            g_flushes = 0;
            for (const auto& call : hooks::recorded_calls())
                g_flushes +=
                    call.call == platform::sys::Call::fsync || call.call == platform::sys::Call::fdatasync;
        }
        hooks::reset();
        state.ResumeTiming();
    }
}

void plain_durable_writes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = g_base + "/plain";
        fs::remove_all(folder);
        fs::create_directories(folder);
        sqlite3* db = nullptr;
        ::sqlite3_open_v2((folder / "rows.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr);
        ::sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE rows (id INTEGER PRIMARY KEY, body TEXT)",
                       nullptr, nullptr, nullptr);
        // Kept open for the fsync after each rename: the new name is durable only once the folder
        // itself is flushed.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        const std::string body(900, 'r');
        state.ResumeTiming();
        for (int i = 0; i < kWrites; ++i) {
            const std::string temp = (folder / ".record.tmp").native();
            // Writes 0, 100 and 200 all go to record-0.json, so each of the 100 files is written
            // three times, like the three states of a swap.
            const std::string name = (folder / ("record-" + std::to_string(i % kSwaps) + ".json")).native();
            // The temporary file is flushed before the rename, or a crash could leave the final
            // name on incomplete data. The rename takes the temporary name away, so each write
            // creates a new file.
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            (void)!::write(fd, body.data(), body.size());
            ::fsync(fd);
            ::close(fd);
            ::rename(temp.c_str(), name.c_str());
            ::fsync(dir);
            // The body is only the letter r, so it needs no escaping. With no open transaction,
            // each INSERT commits by itself.
            const std::string insert = "INSERT INTO rows (body) VALUES ('" + body + "')";
            ::sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
        }
        state.PauseTiming();
        ::close(dir);
        ::sqlite3_close(db);
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    char base[] = "/tmp/qm-bench-journal-XXXXXX";
    g_base = ::mkdtemp(base);
    // Wall time is used because a thread that waits for a flush uses almost no CPU time.
    benchmark::RegisterBenchmark("journal/swap_journal", journal_swaps, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("journal/swap_journal_own_connection", journal_swaps, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("journal/plain_durable_writes", plain_durable_writes)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("300 journal writes", "journal/swap_journal", "journal/plain_durable_writes");
    reporter.print_ratio("300 journal writes, one connection per journal",
                         "journal/swap_journal_own_connection", "journal/plain_durable_writes");
    // The process-wide count includes the recorded file flushes, so the difference is left to the
    // database. With 900 in all and 600 recorded, it would print 1.00 per write; a single open
    // would print 0.003.
    std::printf("per write: %.3f database opens, %.2f file flushes, %.2f database flushes\n",
                static_cast<double>(g_journal_opens) / kWrites, static_cast<double>(g_flushes) / kWrites,
                static_cast<double>(g_journal_syncs - g_flushes) / kWrites);
    std::error_code ec;
    fs::remove_all(g_base, ec);
    return 0;
}
