// The library list on 5,000 skills (with metadata, publishers and a cloud link
// on every fifth) and 20,000 placements: list_skills against the same
// statement run by the sqlite3 shell in the same run, printed as a ratio
// (ours / shell; below 1 is faster). The shell's time includes its start-up.
#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include "support/library_fill.h"
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/library_database.h"
#include "database/skills.h"

extern char** environ;

namespace {

using quenmarrow::bench::fill_library;
using quenmarrow::bench::kPlacementsPerSkill;
using quenmarrow::bench::kSkills;
using quenmarrow::database::LibraryDatabase;

// Runs the shell with argv only; no text of ours reaches a shell parser.
bool run_shell(std::vector<std::string> args) { return quenmarrow::bench::run_command(std::move(args)); }

void ours(benchmark::State& state, const std::string& root) {
    auto db = LibraryDatabase::open(root).value();
    for (auto _ : state) {
        auto skills = quenmarrow::database::list_skills(db);
        if (!skills || skills->size() != kSkills) state.SkipWithError("list_skills failed");
        benchmark::DoNotOptimize(skills);
    }
}

void shell(benchmark::State& state, const std::string& root) {
    const std::string sql(quenmarrow::database::list_skills_statement());
    for (auto _ : state)
        if (!run_shell({"sqlite3", root + "/Library Data/quenmarrow.sqlite", sql})) state.SkipWithError("shell failed");
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-list-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string root = std::string(base_template) + "/library";
    fill_library(root);

    benchmark::RegisterBenchmark("list_skills/ours", ours, root)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("list_skills/sqlite3", shell, root)->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    std::printf("%d skills, %d placements\n", kSkills, kSkills * kPlacementsPerSkill);
    reporter.print_ratio("list_skills", "list_skills/ours", "list_skills/sqlite3");
    std::error_code ec;
    std::filesystem::remove_all(base_template, ec);
    return 0;
}
