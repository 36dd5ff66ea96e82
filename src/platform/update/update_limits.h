// The check's and the download's bounds. Test builds may lower them (and point
// the release constants at a loopback fake); the production build has fixed ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quenmarrow::platform::update {

struct UpdateLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds check_timeout{30'000};
    std::chrono::milliseconds download_timeout{15 * 60 * 1000};
    std::size_t manifest_cap = 1'048'576;
    std::size_t package_cap = 268'435'456;
    int max_redirects = 5;
};

UpdateLimits update_limits();

#ifdef QM_TEST_BUILD
struct TestUpdateSettings {
    std::optional<std::string> endpoint;
    std::optional<std::string> public_key;
    UpdateLimits limits;
};
// Replaces the compiled endpoint and key and the limits in-process; none restores them.
void set_test_update_settings(std::optional<TestUpdateSettings> settings);
std::optional<TestUpdateSettings> test_update_settings();
#endif

}  // namespace quenmarrow::platform::update
