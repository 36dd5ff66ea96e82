// The whole replacement in a real process: the driver, copied into a folder
// and run there, installs a small script over itself and execs it; killed at
// each crash point, the path holds the old or the new file, whole, and runs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/crash_harness.h"
#include "update_world.h"

extern char** environ;

namespace quenmarrow::shell {
namespace {

using testing::read_file;

// Runs `argv` with `marker` in the environment; the exit status.
int run(const std::vector<std::string>& argv, const std::string& marker) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("QM_MARKER=" + marker);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RestartTest : public ::testing::Test {
protected:
    RestartTest() {
        copied = world.dir / "quenmarrow";
        std::filesystem::copy_file(QM_UPDATE_DRIVER, copied,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(copied.c_str(), 0750);
        old_bytes = read_file(copied);
        testing::write_file(key_file.path() + "/key.pub", world.key.public_key_text());
        world.serve_manifest(world.manifest("0.3.0", std::string(kScript)));
    }
    std::size_t partial_downloads() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(world.dir.path()))
            if (entry.path().filename().native().starts_with(".quenmarrow-update-")) ++count;
        return count;
    }
    std::vector<std::string> driver_args(std::optional<std::string> crash_point = std::nullopt) {
        std::vector<std::string> args = {copied, world.ca->ca_file(), world.server.endpoint(),
                                         key_file.path() + "/key.pub", "0.3.0"};
        if (crash_point) args.push_back(*crash_point);
        return args;
    }

    static constexpr std::string_view kScript = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$QM_MARKER\"\n";
    testing::UpdateWorld world;
    testing::TempDir key_file, markers;
    std::string copied, old_bytes;
};

TEST_F(RestartTest, InstallsTheScriptWithTheOldModeAndExecsIt) {
    std::string marker = markers / "marker";
    EXPECT_EQ(run(driver_args(), marker), 0);
    EXPECT_EQ(read_file(copied), kScript);
    struct stat info {};
    ASSERT_EQ(::stat(copied.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    // The script ran under the same path with the driver's own arguments.
    std::string expected;
    for (const auto& arg : driver_args()) expected += arg + "|";
    EXPECT_EQ(read_file(marker), expected);
    for (const auto& entry : std::filesystem::directory_iterator(world.dir.path()))
        EXPECT_EQ(entry.path().filename(), "quenmarrow");
}

TEST_F(RestartTest, KilledAtEachCrashPointTheOldOrTheNewFileRuns) {
    struct Cut {
        const char* point;
        bool replaced;
    };
    for (Cut cut : {Cut{"update.package_written", false}, Cut{"update.package_synced", false},
                    Cut{"update.package_renamed", true}}) {
        SCOPED_TRACE(cut.point);
        std::filesystem::copy_file(QM_UPDATE_DRIVER, copied,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(copied.c_str(), 0750);
        EXPECT_EQ(run(driver_args(cut.point), markers / "unused"), 77);
        // A cut before the rename leaves the partial download; the next run's check removes it.
        EXPECT_EQ(partial_downloads(), cut.replaced ? 0u : 1u);
        std::string marker = markers / (std::string(cut.point) + ".marker");
        if (cut.replaced) {
            EXPECT_EQ(read_file(copied), kScript);
            EXPECT_EQ(run({copied, "again"}, marker), 0);
            EXPECT_EQ(read_file(marker), copied + "|again|");
        } else {
            EXPECT_TRUE(read_file(copied) == old_bytes) << "the old executable changed";
            EXPECT_EQ(run({copied, "--probe"}, marker), 0);
        }
    }
}

}  // namespace
}  // namespace quenmarrow::shell
