// Identifiers without randomness: with both random sources failed through the
// test build's seam, making a UUID or a token stops the process with a message
// instead of returning a predictable value.
#include <gtest/gtest.h>

#include "common/random.h"
#include "common/uuid.h"

namespace quenmarrow::common {
namespace {

constexpr const char* kMessage = "no working random source";

TEST(RandomFailureDeathTest, IdentifiersStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            fail_random_sources_for_test(true);
            std::fputs(new_uuid_v4().c_str(), stdout);
        },
        kMessage);
    EXPECT_DEATH(
        {
            fail_random_sources_for_test(true);
            std::fputs(new_hex_token().c_str(), stdout);
        },
        kMessage);
    // The parent's sources still work, and an empty request needs none.
    fail_random_sources_for_test(true);
    fill_random(nullptr, 0);
    fail_random_sources_for_test(false);
    EXPECT_NE(new_uuid_v4(), new_uuid_v4());
}

}  // namespace
}  // namespace quenmarrow::common
