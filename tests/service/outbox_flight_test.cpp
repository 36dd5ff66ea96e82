// Pass coalescing: requests folded into a running pass, the owed iteration and
// its retry flag, guards of old and current passes, and many threads
// requesting passes against a running pass loop.
#include "service/outbox_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace quenmarrow::service {
namespace {

using Pass = std::optional<std::uint64_t>;
using Owed = std::optional<bool>;

class Flight : public ServiceFixture {};

TEST_F(Flight, RequestsFoldIntoTheRunningPass) {
    EXPECT_EQ(service->begin_outbox_pass(false), Pass(1));
    EXPECT_EQ(service->begin_outbox_pass(true), Pass());
    EXPECT_EQ(service->begin_outbox_pass(false), Pass());  // does not clear the retry flag
    EXPECT_EQ(service->complete_outbox_iteration(1), Owed(true));
    EXPECT_EQ(service->complete_outbox_iteration(1), Owed());  // now idle
    EXPECT_EQ(service->complete_outbox_iteration(1), Owed());
    EXPECT_EQ(service->complete_outbox_iteration(7), Owed());
}

TEST_F(Flight, GuardsReleaseOnlyTheirOwnRunningPass) {
    EXPECT_EQ(service->begin_outbox_pass(false), Pass(1));
    EXPECT_EQ(service->complete_outbox_iteration(1), Owed());
    EXPECT_EQ(service->begin_outbox_pass(false), Pass(2));
    { OutboxFlightGuard old(service, 1); }  // an old pass changes nothing
    EXPECT_EQ(service->begin_outbox_pass(true), Pass());
    {
        OutboxFlightGuard current(service, 2);
        OutboxFlightGuard moved(std::move(current));  // released once, by the one that holds it
    }
    // Idle, the owed rerun dropped; the retry flag stays for whoever looks, a new pass sets its own.
    EXPECT_EQ(service->complete_outbox_iteration(2), Owed());
    EXPECT_EQ(service->begin_outbox_pass(false), Pass(3));
    {
        OutboxFlightGuard done(service, 3);
        done.disarm();
    }
    EXPECT_EQ(service->begin_outbox_pass(false), Pass());  // 3 runs on
    EXPECT_EQ(service->complete_outbox_iteration(3), Owed(false));
}

TEST(OutboxFlightState, TheFourFieldsStepByStep) {
    OutboxFlight flight;
    flight.pass_id = 41;
    EXPECT_EQ(flight.begin(true), Pass(42));
    EXPECT_TRUE(flight.running && flight.retry_failed && !flight.rerun_requested);
    EXPECT_EQ(flight.begin(false), Pass());
    EXPECT_TRUE(flight.rerun_requested && flight.retry_failed);
    flight.release(42);
    EXPECT_FALSE(flight.running || flight.rerun_requested);
    EXPECT_TRUE(flight.retry_failed);
    EXPECT_EQ(flight.begin(false), Pass(43));
    EXPECT_FALSE(flight.retry_failed);
}

TEST_F(Flight, ManyRequestersNeverRunTwoPassesAndEachGetsAnIteration) {
    std::atomic<int> in_pass{0};
    std::atomic<bool> overlapped{false};
    std::atomic<std::uint64_t> iterations{0};
    std::atomic<std::uint64_t> folded{0};
    std::atomic<std::uint64_t> started{0};
    // A request that folds into a running pass must see an iteration begin after it.
    std::atomic<std::uint64_t> iteration_starts{0};
    std::atomic<bool> missed{false};
    // iterations counts what ran; iteration_starts is what waiters watch.
    auto run_pass = [&](std::uint64_t pass) {
        OutboxFlightGuard guard(service, pass);
        for (;;) {
            if (in_pass.fetch_add(1) != 0) overlapped = true;
            iteration_starts.fetch_add(1);
            iterations.fetch_add(1);
            in_pass.fetch_sub(1);
            if (!service->complete_outbox_iteration(pass)) break;
        }
        guard.disarm();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2'000; ++i) {
                const auto seen = iteration_starts.load();
                if (auto pass = service->begin_outbox_pass((i + t) % 3 == 0)) {
                    started.fetch_add(1);
                    run_pass(*pass);
                } else {
                    folded.fetch_add(1);
                    // The pass it joined owes it an iteration: idle before one began is a miss.
                    while (iteration_starts.load() == seen) {
                        if (auto joined = service->begin_outbox_pass(false)) {
                            if (iteration_starts.load() == seen) missed = true;
                            started.fetch_add(1);
                            run_pass(*joined);
                            break;
                        }
                        std::this_thread::yield();
                    }
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(missed);
    EXPECT_GE(iterations.load(), started.load());
}

}  // namespace
}  // namespace quenmarrow::service
