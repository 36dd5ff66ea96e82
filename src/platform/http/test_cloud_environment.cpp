// In-process overrides win over the environment; guarded, as tests set them
// while worker threads of an earlier case may still read them.
#ifdef QM_TEST_BUILD

#include "platform/http/test_cloud_environment.h"

#include <cstdlib>
#include <mutex>

namespace quenmarrow::platform::http {

namespace {

std::mutex overrides_lock;
TestCloudEnvironment overrides;

std::optional<std::string> pick(const std::optional<std::string>& set, const char* variable) {
    if (set) return set;
    if (const char* value = std::getenv(variable)) return std::string(value);
    return std::nullopt;
}

}  // namespace

TestCloudEnvironment test_cloud_environment() {
    std::lock_guard lock(overrides_lock);
    return {pick(overrides.api_origin, "QM_TEST_CLOUD_API_ORIGIN"),
            pick(overrides.web_origin, "QM_TEST_CLOUD_WEB_ORIGIN"),
            pick(overrides.ca_file, "QM_TEST_CLOUD_CA_FILE")};
}

void set_test_cloud_environment(TestCloudEnvironment values) {
    std::lock_guard lock(overrides_lock);
    overrides = std::move(values);
}

}  // namespace quenmarrow::platform::http

#endif
