// What every benchmark here shares: a reporter that keeps each run's mean time
// so main can print ours against the baseline measured in the same run, and
// the spawn of a baseline command (argv only, stdout to /dev/null).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace quenmarrow::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions the median stands for the case; other aggregates are no time.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Keyed by the registered name, without the iterations/real_time suffixes.
            if (run.iterations > 0) seconds_[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
        }
    }
    // Prints "{label}: {ours} / {baseline} = ratio" when both ran.
    void print_ratio(const std::string& label, const std::string& ours, const std::string& baseline) const {
        const auto a = seconds_.find(ours);
        const auto b = seconds_.find(baseline);
        if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
        std::printf("%s: %s / %s = %.2f\n", label.c_str(), ours.c_str(), baseline.c_str(), a->second / b->second);
    }

    // Mean seconds of one iteration, or a negative value when it did not run.
    double seconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? -1.0 : found->second;
    }

private:
    std::map<std::string, double> seconds_;
};

// Runs the benchmarks registered so far, each run reported to `reporter`.
inline void run_benchmarks(int& argc, char** argv, RatioReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

// The command "sh -c {script} sh {args...}": the script sees `args` as "$@".
inline std::vector<std::string> shell_script(std::string script, const std::vector<std::string>& args) {
    std::vector<std::string> command{"sh", "-c", std::move(script), "sh"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Runs a command found on PATH; true when it exits 0. `peak_kib` gets the
// child's peak resident size when given.
inline bool run_command(std::vector<std::string> args, long* peak_kib = nullptr) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peak_kib != nullptr) *peak_kib = std::max(*peak_kib, usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `files` files of `bytes` each, spread over 20 folders, and a "SKILL.md".
inline void make_skill_tree(const std::string& root, int files, std::size_t bytes) {
    std::string content(bytes, 'a');
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i % 20);
        std::filesystem::create_directories(folder);
        content[0] = static_cast<char>('a' + i % 26);
        std::ofstream(folder + "/f" + std::to_string(i) + ".md", std::ios::binary) << content;
    }
    std::ofstream(root + "/SKILL.md") << "---\nname: bench\n---\n";
}

// A skill folder as they come in published collections: "SKILL.md" and `files` - 1
// more files in the root and in up to three subfolders, of uneven sizes (a few
// large, many small) that add up to `bytes`. The same `seed` gives the same tree.
inline void make_varied_skill_tree(const std::string& root, int files, std::size_t bytes, unsigned seed) {
    const char* folders[] = {"", "references/", "scripts/", "assets/"};
    std::vector<std::size_t> weights;
    std::size_t total_weight = 0;
    unsigned state = seed * 2654435761u + 1;
    for (int i = 0; i < files; ++i) {
        state = state * 1103515245u + 12345u;
        const std::size_t draw = (state >> 16) % 16;
        weights.push_back(1 + draw * draw * draw);
        total_weight += weights.back();
    }
    std::filesystem::create_directories(root);
    for (int i = 0; i < files; ++i) {
        const std::size_t size = std::max<std::size_t>(64, bytes * weights[i] / total_weight);
        std::string content(size, static_cast<char>('a' + (seed + i) % 26));
        for (std::size_t at = 0; at < size; at += 61) content[at] = '\n';
        std::string name;
        if (i == 0) {
            const std::string header = "---\nname: bench\n---\n";
            content.replace(0, header.size(), header);
            name = "SKILL.md";
        } else {
            const int folder = std::min(i % 4, std::max(0, files / 8));
            name = std::string(folders[folder]) + "part-" + std::to_string(i) + (i % 3 == 0 ? ".py" : ".md");
            if (folder > 0) std::filesystem::create_directories(root + "/" + folders[folder]);
        }
        std::ofstream(root + "/" + name, std::ios::binary) << content;
    }
}

}  // namespace quenmarrow::bench
