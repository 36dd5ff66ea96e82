// The client's cell: built once however many first callers race, and a
// failed build answers every later call with its text, never built again.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "cloud/sync_bridge/once_cell.h"

namespace quenmarrow::cloud::sync_bridge {
namespace {

// Races sixteen threads into one cell's get, then gives a cell a failing builder followed by one
// that would succeed. A counter kept outside the cell shows how often a builder ran.
TEST(OnceCell, SixteenFirstCallersBuildOnce) {
    OnceCell<int> cell;
    std::atomic<int> builds = 0;
    std::latch start(16);
    std::vector<std::thread> callers;
    std::vector<int> seen(16);
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&, i] {
            // The latch lets all sixteen go together, and the 20 ms sleep holds the first build
            // open while the others reach get.
            start.arrive_and_wait();
            seen[i] = *cell.get([&]() -> std::expected<int, std::string> {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return ++builds;
            });
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(builds, 1);
    for (int value : seen) EXPECT_EQ(value, 1);
}

TEST(OnceCell, AFailedBuildIsKeptAndNeverRetried) {
    for (bool throws : {false, true}) {
        OnceCell<int> cell;
        int builds = 0;
        auto failing = [&]() -> std::expected<int, std::string> {
            ++builds;
            // An exception has to come out as an error carrying its what() text, just like a
            // returned one.
            if (throws) throw std::runtime_error("thrown");
            return std::unexpected(std::string("no client"));
        };
        EXPECT_EQ(cell.get(failing).error(), throws ? "thrown" : "no client");
        // This builder would return 2 if it ran.
        EXPECT_EQ(cell.get([&]() -> std::expected<int, std::string> { return ++builds; }).error(),
                  throws ? "thrown" : "no client");
        EXPECT_EQ(builds, 1);
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::sync_bridge
