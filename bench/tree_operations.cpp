// The tree operations of the file-system layer against what a user would
// otherwise run, on the same skill of 2,000 files of 25 KiB in the same run:
//   copy_tree_exclusive     vs  cp -a && sync
//   replace_tree_reporting  vs  cp -a tmp && sync && mv && mv && sync
//   remove_tree_bound       vs  rm -rf
// and remove_recorded_tree of chains of 250 to 2,000 nested folders against
// rm -rf of the same chain, with the growth from 250 to 2,000 levels (8 is
// linear). Prints each ratio (ours / theirs; below 1 is faster) and,
// separately, what one data flush per file costs when each waits alone.
#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fsops/exclusive_copy.h"
#include "fsops/held_dir.h"
#include "fsops/recorded_removal.h"
#include "fsops/remove_bound.h"
#include "fsops/replace_tree.h"
#include "fsops/tree_manifest.h"

// Handed to posix_spawn so the shell inherits this process's PATH and finds cp, mv, rm and sync.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quenmarrow::Result;
namespace fsops = quenmarrow::fsops;

// Together 2,000 files of 25 KiB are 51,200,000 bytes, about 49 MiB for each copy.
constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 25 * 1024;
constexpr int kChainLevels[] = {250, 500, 1000, 2000};

std::string g_base;
// The source of the skill copies. main builds it once before the benchmarks run, and they only
// read it, so each iteration starts from the same content.
std::string g_skill;


// Runs a shell script with its paths as arguments (never pasted into the script).
bool shell(const char* script, std::vector<std::string> args) {
    // After -c and the script, the next argument becomes $0. The second "sh" fills that place, so
    // the caller's first path is $1.
    std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                               const_cast<char*>("sh")};
    // These pointers lead into args, which must not change or go away before the spawn has
    // returned.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number directly, with zero for success.
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit with status 0 counts; death by a signal is a failure. As the scripts join
    // their steps with &&, one failed step fails the whole script.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A missing path is no error for remove_all, so this also serves before the first iteration. Other
// errors are dropped.
void clear(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// An old tree at `dest` and an empty scratch folder, all on disk.
void fresh_destination(const std::string& dest, const std::string& scratch) {
    // The previous iteration left a replaced tree here, and fs::copy without an overwrite option
    // fails on files that exist. The sync at the end writes the set-up out now, so that the timed
    // part does not pay for it.
    clear(dest);
    clear(scratch);
    fs::create_directories(scratch);
    fs::copy(g_skill, dest, fs::copy_options::recursive);
    ::sync();
}

// Answers success to each step of a swap without storing anything, so the timing covers the
// replacement but not the cost of keeping a record.
class NullRecorder : public fsops::SwapRecorder {
public:
    Result<void> intent(const fsops::SwapIntent&) override { return {}; }
    Result<void> advance(fsops::SwapState) override { return {}; }
    Result<void> built_moved(const fs::path&) override { return {}; }
};

void copy_ours(benchmark::State& state) {
    const std::string target = g_base + "/copy";
    for (auto _ : state) {
        if (auto copied = fsops::copy_tree_exclusive(g_skill, target); !copied)
            state.SkipWithError(copied.error().message().c_str());
        state.PauseTiming();
        // The copy needs an absent target, so the tree is removed after each round with the clock
        // stopped. The first round finds none, as the base folder is new.
        clear(target);
        state.ResumeTiming();
    }
}

void copy_theirs(benchmark::State& state) {
    const std::string target = g_base + "/copy";
    for (auto _ : state) {
        // If the target existed, cp would put the skill inside it instead of creating it, so the
        // clearing below matters here as well.
        if (!shell("cp -a \"$1\" \"$2\" && sync", {g_skill, target})) state.SkipWithError("cp failed");
        state.PauseTiming();
        clear(target);
        state.ResumeTiming();
    }
}

void replace_ours(benchmark::State& state) {
    const std::string dest = g_base + "/dest", scratch = g_base + "/scratch";
    NullRecorder recorder;
    for (auto _ : state) {
        state.PauseTiming();
        fresh_destination(dest, scratch);
        state.ResumeTiming();
        if (auto replaced = fsops::replace_tree_reporting(g_skill, dest, scratch, std::nullopt, recorder); !replaced)
            state.SkipWithError(replaced.error().error.message().c_str());
    }
}

void replace_theirs(benchmark::State& state) {
    const std::string dest = g_base + "/dest", scratch = g_base + "/scratch";
    for (auto _ : state) {
        state.PauseTiming();
        fresh_destination(dest, scratch);
        state.ResumeTiming();
        // $1 is the skill, $2 the destination, $3 the scratch folder. The new tree is built aside
        // and synced before the old one moves out and it moves in. Both folders lie under g_base,
        // so each mv can be a rename rather than another copy.
        if (!shell("cp -a \"$1\" \"$3/tmp\" && sync && mv \"$2\" \"$3/old\" && mv \"$3/tmp\" \"$2\" && sync",
                   {g_skill, dest, scratch}))
            state.SkipWithError("pipeline failed");
    }
}

void remove_ours(benchmark::State& state) {
    const std::string target = g_base + "/doomed";
    for (auto _ : state) {
        state.PauseTiming();
        clear(target);
        fs::copy(g_skill, target, fs::copy_options::recursive);
        // Taken anew for each round, because each round removes a newly made tree, and with the
        // clock stopped, because it is the removal's input.
        const auto map = fsops::tree_manifest(target);
        state.ResumeTiming();
        // Without a manifest there is nothing to bind the removal to, so the round is reported as
        // failed and removes nothing.
        if (!map) state.SkipWithError(map.error().message().c_str());
        else if (auto removed = fsops::remove_tree_bound(target, *map); !removed)
            state.SkipWithError(removed.error().message().c_str());
    }
}

void remove_theirs(benchmark::State& state) {
    const std::string target = g_base + "/doomed";
    for (auto _ : state) {
        state.PauseTiming();
        clear(target);
        fs::copy(g_skill, target, fs::copy_options::recursive);
        state.ResumeTiming();
        if (!shell("rm -rf \"$1\"", {target})) state.SkipWithError("rm failed");
    }
}

// 2,000 small files written with and without a data flush each.
void write_files(benchmark::State& state, bool flush) {
    const std::string folder = g_base + "/flushes";
    const std::string bytes(kFileBytes, 'b');
    for (auto _ : state) {
        state.PauseTiming();
        clear(folder);
        fs::create_directories(folder);
        state.ResumeTiming();
        for (int i = 0; i < kFiles; ++i) {
            // O_EXCL makes an existing file an error, so the folder must have been emptied first.
            // Each open then creates a new file.
            const int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            // The checks stop at the first failure: no write without a descriptor, and no fsync
            // after a short write. The fsync finishes before the next file is opened, so each
            // flush waits alone.
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                (flush && ::fsync(fd) != 0))
                state.SkipWithError("write failed");
            ::close(fd);
        }
    }
}

// `levels` nested folders "n" below `root`, made descriptor-relative.
void make_chain(const std::string& root, int levels) {
    fs::create_directories(root);
    // Working from the parent's descriptor keeps each name one character long. Written out, 2,000
    // levels of "/n" alone take 4,000 characters, close to Linux's path limit of 4,096.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, "n", 0755);
        // The child is opened before its parent is closed, so at most two of the chain's
        // descriptors are open at once, however deep it is. If the open fails, fd becomes -1 and
        // the loop ends.
        const int next = ::openat(fd, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) ::close(fd);
}

// main creates the chain under this name and recorded_chain copies from it, so both must use the
// same rule: 250 gives {base}/chain250.
std::string chain_source(int levels) { return g_base + "/chain" + std::to_string(levels); }

// A recorded copy of the chain at g_base/held/copy, as a staging area keeps it.
std::optional<std::pair<quenmarrow::fsops::PathIdentity, std::vector<fsops::RecordedEntry>>> recorded_chain(int levels) {
    const std::string held_path = g_base + "/held";
    // The copy from the previous round or benchmark may still be here; clearing it leaves the name
    // "copy" free.
    clear(held_path);
    fs::create_directories(held_path);
    auto held = fsops::HeldDir::from_verified(
        quenmarrow::platform::sys::UniqueFd(::open(held_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), held_path);
    if (!held) return std::nullopt;
    std::vector<quenmarrow::fsops::CreatedEntry> created;
    if (!held->copy_tree_as_recording("copy", chain_source(levels), created)) return std::nullopt;
    std::vector<fsops::RecordedEntry> entries;
    // Turns what the copy recorded into the form the removal takes: path, identity and whether it
    // is a folder.
    for (const auto& entry : created) entries.push_back({entry.relative_path, {entry.identity}, entry.is_dir});
    // The first entry's identity serves as that of the whole copy, so the recording must list the
    // root first.
    return std::pair{created.front().identity, std::move(entries)};
}

void remove_recorded_ours(benchmark::State& state, int levels) {
    const std::string target = g_base + "/held/copy";
    for (auto _ : state) {
        state.PauseTiming();
        auto recorded = recorded_chain(levels);
        state.ResumeTiming();
        if (!recorded) {
            state.SkipWithError("recorded copy failed");
        } else if (auto removed = fsops::remove_recorded_tree(target, recorded->first, recorded->second); !removed) {
            state.SkipWithError(removed.error().message().c_str());
        }
    }
}

void remove_recorded_theirs(benchmark::State& state, int levels) {
    const std::string target = g_base + "/held/copy";
    for (auto _ : state) {
        state.PauseTiming();
        // Made by the same steps as for our own removal, so both sides delete a chain of the same
        // depth and origin. The record itself is not used.
        const bool made = recorded_chain(levels).has_value();
        state.ResumeTiming();
        if (!made || !shell("rm -rf \"$1\"", {target})) state.SkipWithError("rm failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // /var/tmp is normally on disk, whereas /tmp can be held in memory, where a sync or fsync
    // costs next to nothing.
    char base_template[] = "/var/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    g_base = base_template;
    g_skill = g_base + "/skill";
    quenmarrow::bench::make_skill_tree(g_skill, kFiles, kFileBytes);
    ::sync();

    auto add = [](const char* name, void (*run)(benchmark::State&)) {
        // Wall time is needed because waiting for the disk or for a child process uses hardly any
        // CPU time here. Five iterations are fixed, so both sides of a pair do the same amount of
        // work.
        benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    };
    add("copy/copy_tree_exclusive", copy_ours);
    add("copy/cp_a_sync", copy_theirs);
    add("replace/replace_tree_reporting", replace_ours);
    add("replace/cp_sync_mv_mv_sync", replace_theirs);
    add("remove/remove_tree_bound", remove_ours);
    add("remove/rm_rf", remove_theirs);
    for (const int levels : kChainLevels) {
        // The source chains are built during registration, before the clock of any benchmark runs.
        make_chain(chain_source(levels), levels);
        const std::string n = std::to_string(levels);
        benchmark::RegisterBenchmark(("chain/remove_recorded_tree/" + n).c_str(), remove_recorded_ours, levels)
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark(("chain/rm_rf/" + n).c_str(), remove_recorded_theirs, levels)
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    }
    benchmark::RegisterBenchmark("flush/without", write_files, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("flush/with", write_files, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    // These names must match the registered ones exactly, since the reporter finds the times by
    // name.
    const std::pair<const char*, const char*> pairs[] = {{"copy/copy_tree_exclusive", "copy/cp_a_sync"},
                                                         {"replace/replace_tree_reporting", "replace/cp_sync_mv_mv_sync"},
                                                         {"remove/remove_tree_bound", "remove/rm_rf"}};
    for (const auto& [ours, theirs] : pairs) reporter.print_ratio(ours, ours, theirs);
    for (const int levels : kChainLevels) {
        const std::string n = std::to_string(levels);
        reporter.print_ratio("chain " + n, "chain/remove_recorded_tree/" + n, "chain/rm_rf/" + n);
    }
    // Depth grows 2,000 / 250 = 8 times, so a removal of quadratic cost would come out near 64.
    reporter.print_ratio("growth from 250 to 2,000 levels", "chain/remove_recorded_tree/2000",
                         "chain/remove_recorded_tree/250");
    const double with = reporter.seconds("flush/with"), without = reporter.seconds("flush/without");
    // A negative time means there is nothing to compare, so the line is left out.
    if (with >= 0 && without >= 0)
        std::printf("data flush per file: %.3f ms (%d files: %.1f ms of each copy)\n",
                    (with - without) * 1000.0 / kFiles, kFiles, (with - without) * 1000.0);
    // Removes the skill, the source chains and what the last rounds left, once the results are
    // printed.
    clear(g_base);
    return 0;
}
