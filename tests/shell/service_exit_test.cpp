// A program that returns from main while the library service's watchers run
// ends cleanly: the service is freed with the application's shared state and
// its watcher threads are stopped and joined before static destruction.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace quenmarrow::shell {
namespace {

TEST(ServiceExit, ReturningFromMainWithWatchersRunningExitsCleanly) {
    testing::TempDir dir;
    std::vector<std::string> argv = {QM_EXIT_DRIVER, dir.path()};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quenmarrow::shell
