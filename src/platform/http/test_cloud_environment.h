// Test builds only: the cloud origins and the one CA to trust can be pointed at
// loopback fakes, from QM_TEST_CLOUD_API_ORIGIN, QM_TEST_CLOUD_WEB_ORIGIN and
// QM_TEST_CLOUD_CA_FILE or set in-process. The production build has none of it.
#pragma once

#ifdef QM_TEST_BUILD

#include <optional>
#include <string>

namespace quenmarrow::platform::http {

struct TestCloudEnvironment {
    std::optional<std::string> api_origin;
    std::optional<std::string> web_origin;
    std::optional<std::string> ca_file;
};

// The in-process values where set, else the environment variables.
TestCloudEnvironment test_cloud_environment();
// Replaces the in-process values (all three; an absent one falls back to the
// environment again).
void set_test_cloud_environment(TestCloudEnvironment values);

}  // namespace quenmarrow::platform::http

#endif
