/*
 * Hands out the update bounds: the struct's defaults, or in a test build the limits of one
 * process-wide settings value that a setter replaces and a getter copies out under a mutex.
 */
#include "platform/update/update_limits.h"

#include <mutex>

namespace quenmarrow::platform::update {

#ifdef QM_TEST_BUILD
namespace {
std::mutex test_lock;
std::optional<TestUpdateSettings> test_values;
}  // namespace

void set_test_update_settings(std::optional<TestUpdateSettings> settings) {
    std::lock_guard lock(test_lock);
    test_values = std::move(settings);
}

std::optional<TestUpdateSettings> test_update_settings() {
    std::lock_guard lock(test_lock);
    return test_values;
}
#endif

UpdateLimits update_limits() {
#ifdef QM_TEST_BUILD
    if (auto settings = test_update_settings()) return settings->limits;
#endif
    return {};
}

}  // namespace quenmarrow::platform::update
