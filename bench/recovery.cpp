// A recovery pass with nothing to recover, on a library of 500 skills, 2,000
// placements and 200 finished plans, against the sqlite3 shell running the
// same queries on the same file in the same run:
//   first pass of a process (with the leftover scan)  vs  the pass's queries plus the scan's
//   a later pass                                       vs  the pass's queries
// Prints each ratio (ours / theirs; below 1 is faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "database/library_database.h"
#include "database/sqlite_transaction.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
namespace service = quenmarrow::service;
namespace bookmarks = quenmarrow::platform::bookmarks;

// Times recovery when no plan is waiting, once on a new service per iteration and once on a
// service that has already recovered. make_library writes the skills, placements and completed
// plans, and the benchmarks then share that library through the globals. The sqlite3 side runs
// fixed query strings on the same database file. main must set the paths and the folder manager
// before anything calls make_service.
constexpr int kSkills = 500;
constexpr int kPlacementsPerSkill = 4;
constexpr int kFinishedPlans = 200;

std::string g_base, g_root, g_settings, g_agents;
std::shared_ptr<bookmarks::FolderAccessManager> g_manager;

// What a pass asks the database when there is nothing to do.
const std::string kPassQueries =
    "SELECT * FROM transaction_anchors;"
    "SELECT * FROM change_plans WHERE status = 'confirmed';"
    "SELECT * FROM transaction_swap_records WHERE plan_id = 'pending';"
    "SELECT * FROM transaction_swap_records WHERE plan_id = 'pending';"
    "SELECT * FROM transaction_swap_records WHERE plan_id = 'pending';";
// And what the leftover scan adds.
const std::string kScanQueries =
    "SELECT * FROM review_items WHERE status = 'open';"
    "SELECT * FROM placements;";

// Every service gets the same settings file and folder manager, so one made later works with the
// configuration that make_library stored through the first.
std::shared_ptr<service::QuenmarrowService> make_service() {
    return service::QuenmarrowService::create(g_settings, g_manager);
}

// Configures the folders through a service first, then opens the database in the library root
// directly to add rows in bulk. It returns false if configuring or creating a plan fails.
bool make_library() {
    fs::create_directories(g_root);
    fs::create_directories(g_agents);
    auto configuring = make_service();
    if (!configuring->configure_library(g_root) || !configuring->configure_agent_folder("claude", g_agents) ||
        !configuring->confirm_agent_folders())
        return false;
    auto database = quenmarrow::database::LibraryDatabase::open(g_root).value();
    auto& connection = database.connection();
    // One transaction covers 500 skills and 500 * 4 = 2,000 placements, so 2,500 inserts cost one
    // commit.
    auto transaction = quenmarrow::database::Transaction::begin(connection).value();
    for (int i = 0; i < kSkills; ++i) {
        const std::string id = "skill-" + std::to_string(i);
        (void)connection.execute(
            "INSERT INTO skills (id, title, current_revision_hash, created_at, updated_at) VALUES (?1, ?2, "
            "?3, "
            "'t', 't')",
            id, "Skill " + id, std::string(64, 'a'));
        // Ids and paths are numbered per skill, so no two placements share either: skill-7 gets
        // skill-7-0 to skill-7-3, each with a path of that name under the agent folder.
        for (int p = 0; p < kPlacementsPerSkill; ++p)
            (void)connection.execute(
                "INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, created_at, "
                "updated_at) VALUES (?1, ?2, 'claude', 'global', ?3, 'managed_copy', 'healthy', 't', 't')",
                id + "-" + std::to_string(p), id, g_agents + "/" + id + "-" + std::to_string(p));
    }
    (void)transaction.commit();
    // Each plan is marked completed straight away. A plan left as confirmed would be picked up by
    // the pass, and the run would no longer measure recovery with nothing to do.
    for (int i = 0; i < kFinishedPlans; ++i) {
        auto plan = database.create_plan("placement", {}, "2026-01-01T00:00:00+00:00");
        if (!plan || !database.mark_plan(plan->id, quenmarrow::models::ChangePlanStatus::Completed,
                                         "2026-01-01T00:00:00+00:00"))
            return false;
    }
    fs::create_directories(g_root + "/Staging/Transactions");
    return true;
}

// A service runs the leftover scan on its first pass, so every iteration needs a new one. It is
// made with the clock paused, which keeps its construction out of the result.
void first_pass_ours(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = make_service();
        state.ResumeTiming();
        if (auto done = fresh->recover_interrupted_plans_locked(g_root); !done) {
            state.SkipWithError(done.error().message().c_str());
            // Leaves the loop at once, because reporting the error does not end the current
            // iteration.
            break;
        }
    }
}

void later_pass_ours(benchmark::State& state) {
    // One service is kept for the whole run, and its first pass is made before the loop. The
    // leftover scan is thus already done when timing starts.
    auto running = make_service();
    (void)running->recover_interrupted_plans_locked(g_root);
    for (auto _ : state)
        if (auto done = running->recover_interrupted_plans_locked(g_root); !done) {
            state.SkipWithError(done.error().message().c_str());
            break;
        }
}

// The queries travel as a single argument to sqlite3, with no shell between, so their quotes and
// semicolons need no escaping. Each iteration pays for starting the process and opening the file.
void queries_theirs(benchmark::State& state, const std::string& queries) {
    for (auto _ : state)
        if (!quenmarrow::bench::run_command({"sqlite3", g_root + "/Library Data/quenmarrow.sqlite", queries}))
            state.SkipWithError("sqlite3 failed");
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-recovery-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    g_base = base_template;
    g_root = g_base + "/library";
    g_settings = g_base + "/config/settings.json";
    g_agents = g_base + "/agents/claude";
    // Shared by all services made later, including those that first_pass_ours creates in its loop.
    g_manager = std::make_shared<bookmarks::FolderAccessManager>(
        false, std::make_shared<bookmarks::RecordBookmarkProvider>());
    if (!make_library()) {
        std::fputs("could not make the library\n", stderr);
        return 1;
    }

    // The two strings can be joined as they are because each statement ends with its own
    // semicolon. The result is seven queries for a first pass, against five for a later one.
    benchmark::RegisterBenchmark("first/sqlite3", queries_theirs, kPassQueries + kScanQueries)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("later/sqlite3", queries_theirs, kPassQueries)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first/ours", first_pass_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("later/ours", later_pass_ours)->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    // These names must match the registered ones exactly, since they are how the reporter is told
    // which two results to divide.
    reporter.print_ratio("first pass, with the leftover scan", "first/ours", "first/sqlite3");
    reporter.print_ratio("later pass (goal 1.0)", "later/ours", "later/sqlite3");
    // With an error code, remove_all reports a failure instead of throwing, so a leftover
    // temporary folder does not turn a finished run into a failed one.
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
    return 0;
}
