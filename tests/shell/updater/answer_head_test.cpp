// An update check whose answer head is too large to read fails as an answer
// that broke off, never as a request that could not be built.
#include <gtest/gtest.h>

#include "shell/updater/updater.h"
#include "update_world.h"

namespace quenmarrow::shell {
namespace {

using testing::FakeAnswer;
using testing::UpdateWorld;

TEST(UpdateAnswerHead, AHeadTooLargeToReadIsABrokenAnswer) {
    UpdateWorld world;
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 200'000; ++i) many.emplace_back("x-n" + std::to_string(i), "v");
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> heads[] = {
        {"one 50 MB header", {{"x-big", std::string(50u << 20, 'h')}}},
        {"200,000 small headers", std::move(many)},
    };
    for (const auto& [label, headers] : heads) {
        SCOPED_TRACE(label);
        FakeAnswer answer{200, world.manifest("0.3.0", "pkg").dump()};
        answer.headers = headers;
        world.server.set("/latest.json", answer);
        auto checked = updater::check(*world.service, "0.2.0");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), "Could not check for updates: the update endpoint's answer broke off");
    }
    EXPECT_EQ(world.server.count("/package"), 0u);
}

}  // namespace
}  // namespace quenmarrow::shell
