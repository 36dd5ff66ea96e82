// The library list on 5,000 skills (with metadata, publishers and a cloud link
// on every fifth) and 20,000 placements: list_skills against the same
// statement run by the sqlite3 shell in the same run, printed as a ratio
// (ours / shell; below 1 is faster). The shell's time includes its start-up.
#include <benchmark/benchmark.h>

#include "support/bench_support.h"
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
#include "database/sqlite_transaction.h"

extern char** environ;

namespace {

using quenmarrow::database::LibraryDatabase;
using quenmarrow::database::Transaction;

constexpr int kSkills = 5000;
constexpr int kPlacementsPerSkill = 4;

void fill_library(const std::string& root) {
    std::filesystem::create_directories(root + "/Library Data");
    auto db = LibraryDatabase::open(root).value();
    auto& connection = db.connection();
    auto transaction = Transaction::begin(connection).value();
    const char* statuses[] = {"healthy", "drifted", "missing", "unmanaged"};
    (void)connection.execute("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'Pub', 't', 't')");
    for (int i = 0; i < kSkills; ++i) {
        const std::string id = "skill-" + std::to_string(i);
        (void)connection.execute(
            "INSERT INTO skills (id, title, current_revision_hash, publisher_evidence_json, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, '{\"kind\":\"frontmatter\",\"value\":\"Pub\",\"source\":\"SKILL.md\"}', 't', 't')",
            id, "Skill " + id, std::string(64, 'a'));
        if (i % 2 == 0)
            (void)connection.execute(
                "INSERT INTO skill_catalog_metadata (skill_id, display_name, short_description, publisher_id, "
                "categories_json, tags_json, compatible_agents_json, created_at, updated_at) "
                "VALUES (?1, ?2, 'A short description', 'pub', '[\"tools\"]', '[\"a\",\"b\"]', '[\"claude\"]', 't', 't')",
                id, "Display " + std::to_string(kSkills - i));
        if (i % 5 == 0)
            (void)connection.execute(
                "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                "cloud_skill_id, slug, cloud_revision_hash, downloaded_hash) VALUES (?1, 'org', 'Org', 'team', ?1, ?1, "
                "?2, ?2)",
                id, std::string(64, 'a'));
        for (int p = 0; p < kPlacementsPerSkill; ++p)
            (void)connection.execute(
                "INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, created_at, updated_at) "
                "VALUES (?1, ?2, 'claude', 'global', ?3, 'managed_copy', ?4, 't', 't')",
                id + "-" + std::to_string(p), id, "/agents/" + std::to_string(p) + "/" + id, statuses[(i + p) % 4]);
    }
    (void)transaction.commit();
}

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
    benchmark::Initialize(&argc, argv);
    quenmarrow::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("%d skills, %d placements\n", kSkills, kSkills * kPlacementsPerSkill);
    reporter.print_ratio("list_skills", "list_skills/ours", "list_skills/sqlite3");
    std::error_code ec;
    std::filesystem::remove_all(base_template, ec);
    return 0;
}
