// run_blocking: the job's value from the blocking pool, and a failure text,
// never a hang, when the job throws or the runtime drops it.
#include "shell/run_blocking.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quenmarrow::shell {
namespace {

TEST(RunBlocking, TheJobRunsOnAnotherThreadAndItsValueComesBack) {
    AsyncRuntime runtime(1, 1);
    const auto caller = std::this_thread::get_id();
    auto answer = run_blocking<std::thread::id>(runtime, [] { return std::this_thread::get_id(); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(*answer, caller);
}

TEST(RunBlocking, AThrowingOrDroppedJobAnswersWhy) {
    AsyncRuntime runtime(1, 1);
    auto thrown = run_blocking<int>(runtime, []() -> int { throw std::runtime_error("disk on fire"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "disk on fire");

    runtime.shutdown();
    bool ran = false;
    auto dropped = run_blocking<int>(runtime, [&] {
        ran = true;
        return 1;
    });
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error().find("romise"), std::string::npos) << dropped.error();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quenmarrow::shell
