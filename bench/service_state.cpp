// The library state a command answers: app_state on 5,000 skills and 20,000
// placements with five confirmed agent folders (the settings read, its folder
// checks and the four reads), against the sqlite3 shell running the same four
// statements in one process start, in the same run, printed as a ratio (ours /
// shell; below 1 is faster). The shell's time includes its start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "database/skills.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "service/supported_agents.h"
#include "support/bench_support.h"
#include "support/library_fill.h"

namespace {

using quenmarrow::service::QuenmarrowService;

// The statements behind counts, list_publishers and list_packs, beside list_skills'.
std::string four_statements() {
    // The three counts share one SELECT and come back as one row. The list_skills text gets its
    // semicolon here, so that the shell can run all four statements from a single argument.
    return "SELECT (SELECT COUNT(*) FROM skills), (SELECT COUNT(*) FROM placements), "
           "(SELECT COUNT(*) FROM review_items WHERE status = 'open');\n" +
           std::string(quenmarrow::database::list_skills_statement()) +
           ";\nSELECT id, display_name, short_description, artwork, homepage, verified, provenance FROM "
           "publishers "
           "ORDER BY lower(display_name);\n"
           "SELECT id, publisher_id, display_name, description, artwork, accent, sort_order, provenance FROM "
           "packs "
           "ORDER BY sort_order, lower(display_name);\n";
}

// Returns null as soon as one step fails. The library is configured first, then each agent folder,
// and one confirmation at the end covers them all.
std::shared_ptr<QuenmarrowService> confirmed_service(const std::string& base, const std::string& root) {
    auto service = QuenmarrowService::create(
        base + "/config/settings.json",
        std::make_shared<quenmarrow::service::FolderAccessManager>(
            false, std::make_shared<quenmarrow::platform::bookmarks::RecordBookmarkProvider>()));
    if (!service->configure_library(root)) return nullptr;
    for (const auto& agent : quenmarrow::service::supported_agents()) {
        const std::string folder = base + "/agents/" + std::string(agent.id);
        // The folder is created on disk before it is handed to the service, so that configuring it
        // refers to a real directory.
        std::filesystem::create_directories(folder);
        if (!service->configure_agent_folder(agent.id, folder)) return nullptr;
    }
    if (!service->confirm_agent_folders()) return nullptr;
    return service;
}

void ours(benchmark::State& state, std::shared_ptr<QuenmarrowService> service) {
    for (auto _ : state) {
        auto snapshot = service->app_state();
        // Comparing the number of skills keeps a short or empty answer from being timed as if it
        // were the full one.
        if (!snapshot || snapshot->skills.size() != quenmarrow::bench::kSkills)
            state.SkipWithError("app_state failed");
        // Keeps the compiler from treating the result as unused and dropping work that led to it.
        benchmark::DoNotOptimize(snapshot);
    }
}

void shell(benchmark::State& state, const std::string& root) {
    // Built once before the loop, so putting the text together is not part of the shell's time.
    const std::string sql = four_statements();
    for (auto _ : state)
        if (!quenmarrow::bench::run_command({"sqlite3", root + "/Library Data/quenmarrow.sqlite", sql}))
            state.SkipWithError("shell failed");
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-state-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string base = base_template;
    const std::string root = base + "/library";
    // The rows are in place before the service is created and pointed at this root, so filling the
    // library is never measured.
    quenmarrow::bench::fill_library(root);
    auto service = confirmed_service(base, root);
    if (!service) {
        std::fputs("could not configure the library\n", stderr);
        return 1;
    }

    // No iteration count is set, so the benchmark library picks one for each case. The two counts
    // may differ, which does no harm because the reporter stores the mean time of one iteration.
    benchmark::RegisterBenchmark("app_state/ours", ours, service)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("app_state/sqlite3", shell, root)->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    std::printf("%d skills, %d placements, 5 confirmed agent folders\n", quenmarrow::bench::kSkills,
                quenmarrow::bench::kSkills * quenmarrow::bench::kPlacementsPerSkill);
    // Uses the two names registered above and prints nothing unless both cases ran. For example, 5
    // ms against 10 ms prints 0.50.
    reporter.print_ratio("app_state", "app_state/ours", "app_state/sqlite3");
    service.reset();
    std::error_code ec;
    // With the error_code overload, a failed clean-up does not throw and the exit status stays 0.
    std::filesystem::remove_all(base, ec);
    return 0;
}
