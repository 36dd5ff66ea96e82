// An update check whose answer head is too large to read fails as an answer
// that broke off, never as a request that could not be built. The endpoint is
// a raw listener with the world's certificate, so a huge head goes out in one write.
#include <gtest/gtest.h>

#include "shell/updater/updater.h"
#include "support/fake_cloud.h"
#include "update_world.h"

namespace quenmarrow::shell {
namespace {

using testing::UpdateWorld;

TEST(UpdateAnswerHead, AHeadTooLargeToReadIsABrokenAnswer) {
    UpdateWorld world;
    const std::string manifest = world.manifest("0.3.0", "pkg").dump();
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200'000; ++i) many += "x-n" + std::to_string(i) + ": v\r\n";
    const std::pair<const char*, std::string> heads[] = {
        {"one 50 MB header", "HTTP/1.1 200 OK\r\nx-big: " + std::string(50u << 20, 'h') + "\r\n"},
        {"200,000 small headers", std::move(many)},
    };
    for (const auto& [label, head] : heads) {
        SCOPED_TRACE(label);
        testing::RawTlsServer raw(*world.ca, head + "content-length: " + std::to_string(manifest.size()) +
                                                 "\r\n\r\n" + manifest);
        world.apply(raw.origin() + "/latest.json");
        auto checked = updater::check(*world.service, "0.2.0");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), "Could not check for updates: the update endpoint's answer broke off");
        EXPECT_EQ(raw.heads().size(), 1u);
    }
    EXPECT_EQ(world.server.requests(), 0u);
}

}  // namespace
}  // namespace quenmarrow::shell
