// Bodies that answer later: the dispatcher leaves the answer to the handle, the
// handle answers exactly once from any thread, a dropped handle rejects, and a
// call that cannot be decoded is still answered at once.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "recording_sink.h"
#include "shell/answer_later.h"
#include "service/quenmarrow_service.h"
#include "shell/command_registry.h"

namespace quenmarrow::shell {
namespace {

using nlohmann::json;

// Collects what a handle answers. The responder keeps a plain pointer to this object, so it must
// outlive each handle that uses it.
struct Answers {
    std::mutex mutex;
    std::vector<CommandAnswer> all;
    std::promise<void> first;

    Responder responder() {
        return [this](CommandAnswer answer) {
            std::lock_guard lock(mutex);
            all.push_back(std::move(answer));
            // A second set_value would throw, so the promise is set for the first answer only; an
            // extra answer still shows up in the size of all.
            if (all.size() == 1) first.set_value();
        };
    }
};

// A registered body that hands its answer to another thread.
void answer_from_a_thread(AnswerLater later, const AppHandle&, std::shared_ptr<service::QuenmarrowService>,
                          bool enabled) {
    // The thread owns the handle and is detached, so a test learns of the answer through the
    // promise rather than a join.
    std::thread([later = std::move(later), enabled] { later.answer(json(enabled)); }).detach();
}
void mismatched(AnswerLater, std::shared_ptr<service::QuenmarrowService>, bool) {}

TEST(AnswerLater, AnswersOnceAndADroppedHandleRejects) {
    TestApp app;
    Answers answers;
    {
        AnswerLater later(app.handle, answers.responder());
        later.answer(json("first"));
        // Ignored: this block adds one answer in total.
        later.answer(json("second"));
        EXPECT_TRUE(later.answered());
    }
    {
        AnswerLater moved_from(app.handle, answers.responder());
        // Both handles die here, but the emptied one must stay silent. Only the one that took over
        // rejects, or the total below would be 3.
        AnswerLater later = std::move(moved_from);
    }
    ASSERT_EQ(answers.all.size(), 2u);
    // The text is JSON, so a string keeps its quotes.
    EXPECT_EQ(answers.all[0].text, "\"first\"");
    EXPECT_FALSE(answers.all[1].ok);
    EXPECT_EQ(answers.all[1].value()["code"], "INTERNAL");
}

TEST(AnswerLater, ManyThreadsRaceToAnswerAndOneWins) {
    TestApp app;
    Answers answers;
    auto later = AnswerLater(app.handle, answers.responder()).share();
    // Must equal the number of threads: with a larger count they would all wait for ever.
    std::latch start(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            later->answer(json(i));
        });
    for (auto& thread : threads) thread.join();
    // Drops the handle before counting, so a rejection wrongly sent after an answer would be
    // caught.
    later.reset();
    EXPECT_EQ(answers.all.size(), 1u);
}

TEST(AnswerLater, TheRegistryLeavesTheAnswerToTheBody) {
    TestApp app;
    // A null service counts as not available, the same as a missing one.
    app.state->manage(std::shared_ptr<service::QuenmarrowService>());
    CommandRegistry registry;
    registry.add("set_auto_update", &answer_from_a_thread);
    registry.add("set_project_agents", &mismatched);  // other parameters than the row lists
    // The mismatch is noted as a problem and does not stop the other command from being
    // dispatched.
    ASSERT_EQ(registry.problems().size(), 1u);
    CommandDispatcher dispatcher(app.handle, registry.commands());

    auto dispatch = [&](json args) {
        auto answers = std::make_shared<Answers>();
        CommandCall call{"set_auto_update", std::move(args), answers->responder()};
        EXPECT_TRUE(dispatcher.dispatch(call));
        // The time limit turns a lost answer into a failed check. A promise hands out its future
        // once, so callers must not ask for it again.
        EXPECT_EQ(answers->first.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return answers;
    };
    // No shared service: answered at once, the body never runs.
    auto missing = dispatch({{"enabled", true}});
    EXPECT_EQ(missing->all[0].value(), "shared value `service` is not available to command `set_auto_update`");

    auto service = service::QuenmarrowService::create("/nonexistent/settings.json");
    TestApp shared;
    shared.state->manage(service);
    CommandDispatcher with_service(shared.handle, registry.commands());
    auto answers = std::make_shared<Answers>();
    // A string where a boolean belongs: decoding fails and the dispatcher answers itself.
    CommandCall bad{"set_auto_update", {{"enabled", "x"}}, answers->responder()};
    ASSERT_TRUE(with_service.dispatch(bad));
    answers->first.get_future().wait();
    EXPECT_EQ(answers->all[0].value(),
              "invalid args `enabled` for command `set_auto_update`: invalid type: string \"x\", expected a boolean");

    auto good = std::make_shared<Answers>();
    CommandCall call{"set_auto_update", {{"enabled", true}}, good->responder()};
    ASSERT_TRUE(with_service.dispatch(call));
    good->first.get_future().wait();
    // Gives the detached thread time to destroy its handle, which would reveal a second answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(good->mutex);
    ASSERT_EQ(good->all.size(), 1u);
    EXPECT_TRUE(good->all[0].ok);
    EXPECT_EQ(good->all[0].value(), true);
}

}  // namespace
}  // namespace quenmarrow::shell
