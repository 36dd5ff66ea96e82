// unpack_bundle_into plus validate_skill_source of a 50 MiB, 2,000-file
// bundle into a temporary folder, against `tar -xf` plus sha256sum of every
// file of the same bundle on the same file system, in one run. The bundle is
// GNU tar's ustar output of a generated folder. Prints the ratio (ours / tar).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cloud/download/unpack_bundle.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "support/bench_support.h"

// Builds one ustar bundle, then times two ways of unpacking and hashing it. make_bundle writes the
// source tree and its archive under a temporary base folder and hands back the archive's bytes;
// run_ours unpacks from those bytes in memory, while run_tar reads the archive file left in the
// same base. Both give each iteration its own target folder and remove it with the clock paused,
// so the removal stays out of the figures.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The second "sh" fills $0, so a and b arrive as $1 and $2 and their text is not parsed as part of
// the script. A script that exits non-zero or dies by a signal counts as a failure.
bool run(const char* script, const std::string& a, const std::string& b) {
    char* argv[] = {const_cast<char*>("sh"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(script),
                    const_cast<char*>("sh"),
                    const_cast<char*>(a.c_str()),
                    const_cast<char*>(b.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// 1,999 files of 26,214 bytes in 20 folders, and SKILL.md: just under the 50 MiB total.
std::string make_bundle(const std::string& base) {
    const std::string source = base + "/source";
    fs::create_directories(source);
    std::ofstream(source + "/SKILL.md") << "---\nname: bench\n---\n";
    std::string content(26'214, '\0');
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 138, 13
    // and so on.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (int i = 0; i < 1999; ++i) {
        const std::string folder = source + "/d" + std::to_string(i % 20);
        fs::create_directories(folder);
        // Sets the one byte that differs between files, from the low eight bits of i, so files 0
        // and 256 hold the same content.
        content[0] = static_cast<char>(i);
        std::ofstream(folder + "/f" + std::to_string(i) + ".md", std::ios::binary) << content;
    }
    const std::string tar_file = base + "/bundle.tar";
    // A blocking factor of 1 keeps tar from padding the archive to its usual 10 KiB record. The
    // empty string on failure is what main tests for.
    if (!run("cd \"$1\" && tar --format=ustar -b 1 -cf \"$2\" SKILL.md d*", source, tar_file)) return {};
    std::ifstream in(tar_file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void run_ours(benchmark::State& state, const std::string& base, const std::string& bundle) {
    int round = 0;
    for (auto _ : state) {
        // The count restarts whenever the benchmark library calls this function again, so a name
        // such as ours-1 comes back and its folder must be gone by then.
        const std::string target = base + "/ours-" + std::to_string(++round);
        auto held = quenmarrow::fsops::HeldDir::create(target);
        if (!held) state.SkipWithError(held.error().message().c_str());
        auto writer = quenmarrow::fsops::HeldWriter::create_folder(*held, "content");
        if (!writer) state.SkipWithError(writer.error().message().c_str());
        auto unpacked = quenmarrow::cloud::download::unpack_bundle_into(bundle, *writer);
        if (!unpacked) state.SkipWithError(unpacked.error().message().c_str());
        auto manifest = quenmarrow::fsops::validate_skill_source(target + "/content");
        if (!manifest) state.SkipWithError(manifest.error().message().c_str());
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}

void run_tar(benchmark::State& state, const std::string& base) {
    int round = 0;
    // mkdir without -p fails on a leftover target, so a round cannot unpack over an earlier one's
    // files.
    const char* script =
        "mkdir \"$2\" && tar -xf \"$1/bundle.tar\" -C \"$2\" && "
        "find \"$2\" -type f -print0 | xargs -0 sha256sum > /dev/null";
    for (auto _ : state) {
        const std::string target = base + "/tar-" + std::to_string(++round);
        if (!run(script, base, target)) state.SkipWithError("tar failed");
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const std::string base = base_template;
    const std::string bundle = make_bundle(base);
    if (bundle.empty()) return 1;

    benchmark::RegisterBenchmark("bundle/unpack_bundle_into", run_ours, base, bundle)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bundle/tar_sha256sum", run_tar, base)->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("bundle", "bundle/unpack_bundle_into", "bundle/tar_sha256sum");
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
