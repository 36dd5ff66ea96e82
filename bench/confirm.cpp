// confirm_plan of a placement into one and into five agent folders, for a skill
// of 2,000 files (50 MiB) and one of 1 MiB, against the same copies made by
// copy_tree_exclusive in process and by cp -a with a sync of each copied file,
// in the same run. The confirmation is split by its named points into the
// database image, the snapshots, the copies with their flushes, and retiring;
// the flushes alone are the sync_tree of the baseline's copies. Prints each
// ratio (ours / baseline; below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fsops/durable.h"
#include "fsops/exclusive_copy.h"
#include "fsops/hashing.h"
#include "models/plan_operation_parts.h"
#include "plans/apply_points.h"
#include "platform/sys/hooks.h"
#include "support/bench_support.h"
#include "support/service_setup.h"

namespace {

namespace fs = std::filesystem;
namespace hooks = quenmarrow::platform::sys::hooks;
namespace points = quenmarrow::plans::points;
using quenmarrow::models::PlacementTarget;
using quenmarrow::models::PlacementTargetAgent;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kAgents = {"claude", "codex", "cursor", "muse", "agents"};

struct Skill {
    std::string id;
    std::string label;
    int files;
    std::size_t bytes;
};
const std::vector<Skill> kSkills = {{"big", "50MiB", 1999, 26'214}, {"small", "1MiB", 63, 16'384}};

std::string g_base;
std::shared_ptr<quenmarrow::service::QuenmarrowService> g_service;
long g_shell_peak_kib = 0;

// Seconds per phase, summed over the timed confirmations of one case.
struct Phases {
    std::map<std::string, double> seconds;
    int runs = 0;
};
std::map<std::string, Phases> g_phases;
std::map<std::string, double> g_flush_seconds;

std::string agent_folder(const std::string& agent) { return g_base + "/agents/" + agent; }
std::string library() { return g_base + "/library"; }
std::string library_copy(const Skill& skill) { return library() + "/Skills/" + skill.id + "/content"; }

void clear(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool add_skill(const Skill& skill) {
    const std::string source = g_base + "/source-" + skill.id;
    quenmarrow::bench::make_skill_tree(source, skill.files, skill.bytes);
    auto manifest = quenmarrow::fsops::hash_directory(source);
    if (!manifest) return false;
    const std::string revision = library() + "/Revisions/" + manifest->content_hash + "/content";
    fs::create_directories(fs::path(revision).parent_path());
    fs::create_directories(fs::path(library_copy(skill)).parent_path());
    fs::copy(source, revision, fs::copy_options::recursive);
    fs::copy(source, library_copy(skill), fs::copy_options::recursive);
    auto database = quenmarrow::database::LibraryDatabase::open(library());
    return database && quenmarrow::bench::commit_revision_of(*database, skill.id, skill.id, *manifest);
}

// The placed copies and their rows gone again, so the next confirmation places anew.
void unplace(const Skill& skill) {
    // A watcher reconciling the removed copies would race the next confirmation.
    (void)g_service->clear_runtime_folder_access();
    (void)g_service->join_retired_watcher_workers();
    for (const auto& agent : kAgents) clear(agent_folder(agent) + "/" + skill.id);
    auto database = quenmarrow::database::LibraryDatabase::open(library());
    if (database) (void)database->connection().execute("DELETE FROM placements");
}

double between(const std::vector<hooks::PointRecord>& reached, std::string_view from, std::string_view to) {
    std::optional<Clock::time_point> start;
    for (const auto& point : reached) {
        if (!start && point.name == from) start = point.at;
        if (start && point.name == to) return std::chrono::duration<double>(point.at - *start).count();
    }
    return 0;
}

void confirm_ours(benchmark::State& state, const Skill& skill, int targets, const std::string& key) {
    std::vector<PlacementTarget> placed;
    for (int i = 0; i < targets; ++i) placed.push_back(PlacementTargetAgent{kAgents[i]});
    auto& phases = g_phases[key];
    for (auto _ : state) {
        state.PauseTiming();
        unplace(skill);
        auto plan = g_service->prepare_placement(skill.id, placed);
        if (!plan) {
            std::fprintf(stderr, "prepare_placement: %s\n", plan.error().message().c_str());
            state.SkipWithError(plan.error().message().c_str());
            break;
        }
        hooks::start_recording(false);
        const auto started = Clock::now();
        state.ResumeTiming();
        auto confirmed = g_service->confirm_plan(plan->id);
        state.PauseTiming();
        const auto ended = Clock::now();
        const auto reached = hooks::recorded_points();
        hooks::reset();
        if (!confirmed) {
            std::fprintf(stderr, "confirm_plan: %s\n", confirmed.error().message().c_str());
            state.SkipWithError(confirmed.error().message().c_str());
            break;
        }
        auto& seconds = phases.seconds;
        seconds["total"] += std::chrono::duration<double>(ended - started).count();
        seconds["database image"] +=
            between(reached, points::kRecoveryAnchorsWritten, points::kRecoveryBackupAnchored);
        seconds["snapshots"] +=
            between(reached, points::kRecoveryBackupAnchored, points::kRecoverySnapshotsTaken);
        seconds["recovery records"] +=
            between(reached, points::kRecoverySnapshotsTaken, points::kRecoveryJournalWritten);
        seconds["copies and flushes"] +=
            between(reached, points::kRecoveryJournalWritten, points::kOperationsApplied);
        seconds["applied marker and finish"] +=
            between(reached, points::kOperationsApplied, points::kFinished);
        seconds["retiring"] += between(reached, points::kStagingCleaned, points::kRetired);
        ++phases.runs;
        state.ResumeTiming();
    }
    unplace(skill);
}

void exclusive_theirs(benchmark::State& state, const Skill& skill, int targets, const std::string& key) {
    double flushes = 0;
    int runs = 0;
    for (auto _ : state) {
        for (int i = 0; i < targets; ++i)
            if (!quenmarrow::fsops::copy_tree_exclusive(library_copy(skill),
                                                        g_base + "/copy-" + std::to_string(i))) {
                state.SkipWithError("copy_tree_exclusive failed");
                return;
            }
        state.PauseTiming();
        const auto started = Clock::now();
        for (int i = 0; i < targets; ++i)
            (void)quenmarrow::fsops::sync_tree(g_base + "/copy-" + std::to_string(i));
        flushes += std::chrono::duration<double>(Clock::now() - started).count();
        ++runs;
        for (int i = 0; i < targets; ++i) clear(g_base + "/copy-" + std::to_string(i));
        state.ResumeTiming();
    }
    if (runs > 0) g_flush_seconds[key] = flushes / runs;
}

void cp_theirs(benchmark::State& state, const Skill& skill, int targets) {
    std::vector<std::string> args = {
        "sh", "-c",
        "src=$1; shift; for d; do cp -a \"$src\" \"$d\" && find \"$d\" -exec sync {} + "
        "|| exit 1; done",
        "sh", library_copy(skill)};
    for (int i = 0; i < targets; ++i) args.push_back(g_base + "/cp-" + std::to_string(i));
    for (auto _ : state) {
        if (!quenmarrow::bench::run_command(args, &g_shell_peak_kib)) {
            state.SkipWithError("cp failed");
            break;
        }
        state.PauseTiming();
        for (int i = 0; i < targets; ++i) clear(g_base + "/cp-" + std::to_string(i));
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-confirm-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    g_base = base_template;
    g_service = quenmarrow::bench::configured_service(g_base, agent_folder("claude"));
    if (!g_service) return 1;
    for (const auto& agent : kAgents) {
        fs::create_directories(agent_folder(agent));
        if (!g_service->configure_agent_folder(agent, agent_folder(agent))) return 1;
    }
    if (!g_service->confirm_agent_folders()) return 1;
    for (const auto& skill : kSkills)
        if (!add_skill(skill)) return 1;

    std::vector<std::string> keys;
    for (const auto& skill : kSkills) {
        const int iterations = skill.id == "big" ? 3 : 10;
        for (const int targets : {1, 5}) {
            const std::string key = skill.label + "/" + std::to_string(targets);
            keys.push_back(key);
            benchmark::RegisterBenchmark(
                ("cp/" + key).c_str(),
                [&skill, targets](benchmark::State& s) { cp_theirs(s, skill, targets); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
            benchmark::RegisterBenchmark(
                ("exclusive/" + key).c_str(),
                [&skill, targets, key](benchmark::State& s) { exclusive_theirs(s, skill, targets, key); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
            benchmark::RegisterBenchmark(
                ("confirm/" + key).c_str(),
                [&skill, targets, key](benchmark::State& s) { confirm_ours(s, skill, targets, key); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        }
    }
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    for (const auto& key : keys) {
        const bool big = key.starts_with("50MiB");
        reporter.print_ratio("confirm " + key + (big ? " (goal 1.25)" : ""), "confirm/" + key,
                             "exclusive/" + key);
        reporter.print_ratio("confirm " + key + " against cp -a && sync", "confirm/" + key, "cp/" + key);
        const auto found = g_phases.find(key);
        if (found == g_phases.end() || found->second.runs == 0) continue;
        std::printf("  split of confirm/%s (ms per confirmation):", key.c_str());
        for (const auto& [phase, seconds] : found->second.seconds)
            std::printf(" %s %.1f;", phase.c_str(), 1000 * seconds / found->second.runs);
        if (auto flush = g_flush_seconds.find(key); flush != g_flush_seconds.end())
            std::printf(" flushes (sync_tree of the same copies) %.1f", 1000 * flush->second);
        std::printf("\n");
    }
    std::printf("peak memory of the cp shell: %ld KiB\n", g_shell_peak_kib);
    g_service.reset();
    clear(g_base);
    return 0;
}
