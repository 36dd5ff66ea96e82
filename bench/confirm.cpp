// confirm_plan of a placement into one and into five agent folders, for a skill
// of 2,000 files (50 MiB) and one of 1 MiB, against the same copies made by
// copy_tree_exclusive in process and by cp -a with a sync of each copied file,
// in the same run; and 17 skills of 3 to 60 files (12 MB in all) placed into
// five agent folders by 17 plans confirmed one after the other, against cp -a
// of the same 17 folders into the five with a sync of each copied entry. The in-process copies and the confirmations alternate round
// by round, so a drift of the disk's speed weighs on both, and the figure is the
// median of the rounds' ratios. The confirmation is split by its named points
// into the database image, the snapshots, the copies with their flushes, and
// retiring; the flushes alone are the sync_tree of the baseline's copies.
// Prints each ratio (ours / baseline; below 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fsops/durable.h"
#include "fsops/exclusive_copy.h"
#include "fsops/hashing.h"
#include "fsops/tree_hash_memo.h"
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

// The files of each of the 17 skills, 409 in all, and the bytes of all of them.
const std::vector<int> kSetFiles = {3, 4, 6, 9, 12, 15, 18, 20, 22, 24, 26, 28, 30, 34, 40, 58, 60};
constexpr std::size_t kSetBytes = 12'000'000;
constexpr int kSetRounds = 7;
const std::string kSetKey = "17 skills/5";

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
// Seconds per round: the baseline's copies and our confirmation, one after the other.
struct Rounds {
    std::vector<double> baseline;
    std::vector<double> ours;
    // The baseline's copies, then their folders flushed as ours are (sync_tree of the copies).
    std::vector<double> durable_baseline;
};
std::map<std::string, Rounds> g_rounds;

std::string agent_folder(const std::string& agent) { return g_base + "/agents/" + agent; }
std::string library() { return g_base + "/library"; }
std::string library_copy(const Skill& skill) { return library() + "/Skills/" + skill.id + "/content"; }

void clear(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string set_source() { return g_base + "/set"; }

std::vector<Skill> set_skills() {
    std::vector<Skill> skills;
    int all = 0;
    for (const int files : kSetFiles) all += files;
    for (std::size_t i = 0; i < kSetFiles.size(); ++i) {
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        skills.push_back({"set-" + number, "17 skills", kSetFiles[i],
                          kSetBytes * static_cast<std::size_t>(kSetFiles[i]) / static_cast<std::size_t>(all)});
    }
    return skills;
}

bool add_skill(const Skill& skill) {
    const bool of_set = skill.id.starts_with("set-");
    const std::string source = of_set ? set_source() + "/" + skill.id : g_base + "/source-" + skill.id;
    if (of_set)
        quenmarrow::bench::make_varied_skill_tree(source, skill.files, skill.bytes,
                                                  static_cast<unsigned>(skill.files));
    else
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
void unplace(const std::vector<Skill>& skills) {
    // A watcher reconciling the removed copies would race the next confirmation.
    (void)g_service->clear_runtime_folder_access();
    (void)g_service->join_retired_watcher_workers();
    for (const auto& skill : skills)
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

// One confirmation of a fresh placement plan; its seconds, or none when it failed.
// The placed copies are removed right after it unless `keep` is set.
std::optional<double> confirm_once(benchmark::State& state, const Skill& skill,
                                   const std::vector<PlacementTarget>& placed, Phases& phases,
                                   bool keep = false) {
    auto plan = g_service->prepare_placement(skill.id, placed);
    if (!plan) {
        std::fprintf(stderr, "prepare_placement: %s\n", plan.error().message().c_str());
        state.SkipWithError(plan.error().message().c_str());
        return std::nullopt;
    }
    hooks::start_recording(false);
    const auto started = Clock::now();
    auto confirmed = g_service->confirm_plan(plan->id);
    const auto ended = Clock::now();
    const auto reached = hooks::recorded_points();
    hooks::reset();
    // Removed right away, as the baseline removes its copies, so that each timed part
    // follows the removal of the other's copies.
    if (!keep) unplace({skill});
    if (!confirmed) {
        std::fprintf(stderr, "confirm_plan: %s\n", confirmed.error().message().c_str());
        state.SkipWithError(confirmed.error().message().c_str());
        return std::nullopt;
    }
    const double total = std::chrono::duration<double>(ended - started).count();
    auto& seconds = phases.seconds;
    seconds["total"] += total;
    seconds["database image"] += between(reached, points::kRecoveryAnchorsWritten, points::kRecoveryBackupAnchored);
    seconds["snapshots"] += between(reached, points::kRecoveryBackupAnchored, points::kRecoverySnapshotsTaken);
    seconds["recovery records"] += between(reached, points::kRecoverySnapshotsTaken, points::kRecoveryJournalWritten);
    seconds["copies and flushes"] += between(reached, points::kRecoveryJournalWritten, points::kOperationsApplied);
    seconds["applied marker and finish"] += between(reached, points::kOperationsApplied, points::kFinished);
    seconds["retiring"] += between(reached, points::kStagingCleaned, points::kRetired);
    ++phases.runs;
    return total;
}

// The baseline's copies of one round; their seconds, or none when one failed.
std::optional<double> exclusive_once(benchmark::State& state, const Skill& skill, int targets,
                                     const std::string& key) {
    const auto started = Clock::now();
    for (int i = 0; i < targets; ++i)
        if (!quenmarrow::fsops::copy_tree_exclusive(library_copy(skill), g_base + "/copy-" + std::to_string(i))) {
            state.SkipWithError("copy_tree_exclusive failed");
            return std::nullopt;
        }
    const double copied = std::chrono::duration<double>(Clock::now() - started).count();
    const auto flushing = Clock::now();
    for (int i = 0; i < targets; ++i) (void)quenmarrow::fsops::sync_tree(g_base + "/copy-" + std::to_string(i));
    const double flushed = std::chrono::duration<double>(Clock::now() - flushing).count();
    g_flush_seconds[key] += flushed;
    g_rounds[key].durable_baseline.push_back(copied + flushed);
    for (int i = 0; i < targets; ++i) clear(g_base + "/copy-" + std::to_string(i));
    return copied;
}

// Rounds of the baseline's copies and of our confirmation in turn, so that a
// drift of the disk's speed during the run weighs on both alike.
void rounds(benchmark::State& state, const Skill& skill, int targets, const std::string& key) {
    std::vector<PlacementTarget> placed;
    for (int i = 0; i < targets; ++i) placed.push_back(PlacementTargetAgent{kAgents[i]});
    auto& phases = g_phases[key];
    auto& round = g_rounds[key];
    for (auto _ : state) {
        const auto baseline = exclusive_once(state, skill, targets, key);
        if (!baseline) break;
        const auto ours = confirm_once(state, skill, placed, phases);
        if (!ours) break;
        round.baseline.push_back(*baseline);
        round.ours.push_back(*ours);
    }
    unplace({skill});
}

// Rounds of cp -a of the 17 folders into five folders with a sync of every copied
// entry, and of the 17 plans that place them into the five agent folders.
void set_rounds(benchmark::State& state, const std::vector<Skill>& skills) {
    std::vector<PlacementTarget> placed;
    for (const auto& agent : kAgents) placed.push_back(PlacementTargetAgent{agent});
    std::string script = "set -e; cd \"$1\"; shift; for d; do mkdir \"$d\"; cp -a * \"$d\"/; done; "
                         "find \"$@\" -exec sync {} +";
    std::vector<std::string> destinations;
    for (std::size_t i = 0; i < kAgents.size(); ++i) destinations.push_back(g_base + "/cp-" + std::to_string(i));
    std::vector<std::string> arguments = {set_source()};
    arguments.insert(arguments.end(), destinations.begin(), destinations.end());
    const auto command = quenmarrow::bench::shell_script(script, arguments);
    auto& phases = g_phases[kSetKey];
    auto& round = g_rounds[kSetKey];
    for (auto _ : state) {
        const auto started = Clock::now();
        if (!quenmarrow::bench::run_command(command, &g_shell_peak_kib)) {
            state.SkipWithError("cp failed");
            break;
        }
        const double baseline = std::chrono::duration<double>(Clock::now() - started).count();
        for (const auto& destination : destinations) clear(destination);
        double ours = 0;
        for (const auto& skill : skills) {
            const auto confirmed = confirm_once(state, skill, placed, phases, true);
            if (!confirmed) break;
            ours += *confirmed;
        }
        unplace(skills);
        if (state.error_occurred()) break;
        round.baseline.push_back(baseline);
        round.ours.push_back(ours);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
    const auto set = set_skills();
    for (const auto& skill : set)
        if (!add_skill(skill)) return 1;
    // The library copies settle first, as any library copy does some seconds after it
    // was written, so that every round confirms against the same remembered hashes.
    std::this_thread::sleep_for(quenmarrow::fsops::TreeHashMemo::kSettled + std::chrono::milliseconds(500));

    std::vector<std::string> keys;
    for (const auto& skill : kSkills) {
        const int iterations = skill.id == "big" ? 11 : 15;
        for (const int targets : {1, 5}) {
            const std::string key = skill.label + "/" + std::to_string(targets);
            keys.push_back(key);
            benchmark::RegisterBenchmark(
                ("cp/" + key).c_str(),
                [&skill, targets](benchmark::State& s) { cp_theirs(s, skill, targets); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
            benchmark::RegisterBenchmark(
                ("rounds/" + key).c_str(),
                [&skill, targets, key](benchmark::State& s) { rounds(s, skill, targets, key); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        }
    }
    benchmark::RegisterBenchmark(("rounds/" + kSetKey).c_str(),
                                 [&set](benchmark::State& s) { set_rounds(s, set); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kSetRounds);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    keys.push_back(kSetKey);
    for (const auto& key : keys) {
        const bool big = key.starts_with("50MiB");
        const bool of_set = key == kSetKey;
        const auto& round = g_rounds[key];
        if (round.ours.empty()) continue;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < round.ours.size(); ++i) ratios.push_back(round.ours[i] / round.baseline[i]);
        const char* goal = big ? " (goal 1.25)" : of_set ? " (goal 4)" : key == "1MiB/1" ? " (goal 2)" : "";
        std::printf("confirm %s%s: confirm / %s, median of %zu rounds = %.2f (rounds %.2f to %.2f)\n",
                    key.c_str(), goal, of_set ? "cp -a && sync" : "copy_tree_exclusive", ratios.size(),
                    median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        if (of_set)
            std::printf("  17 confirmations %.0f ms, cp -a && sync %.0f ms (medians)\n", 1000 * median(round.ours),
                        1000 * median(round.baseline));
        // The baseline leaves its folders unflushed; a confirmation flushes every folder it makes.
        if (round.durable_baseline.size() == round.ours.size()) {
            std::vector<double> durable;
            for (std::size_t i = 0; i < round.ours.size(); ++i)
                durable.push_back(round.ours[i] / round.durable_baseline[i]);
            std::printf("  against copy_tree_exclusive then sync_tree of its copies: median %.2f\n",
                        median(durable));
        }
        const double cp = reporter.seconds("cp/" + key);
        if (cp > 0)
            std::printf("confirm %s against cp -a && sync: %.2f\n", key.c_str(), median(round.ours) / cp);
        const auto& phases = g_phases[key];
        if (phases.runs == 0) continue;
        std::printf("  split of confirm/%s (ms per confirmation):", key.c_str());
        for (const auto& [phase, seconds] : phases.seconds)
            std::printf(" %s %.1f;", phase.c_str(), 1000 * seconds / phases.runs);
        if (of_set) {
            std::printf("\n");
            continue;
        }
        std::printf(" copy_tree_exclusive %.1f; flushes (sync_tree of the same copies) %.1f\n",
                    1000 * median(round.baseline), 1000 * g_flush_seconds[key] / phases.runs);
    }
    std::printf("peak memory of the cp shell: %ld KiB\n", g_shell_peak_kib);
    g_service.reset();
    clear(g_base);
    return 0;
}
