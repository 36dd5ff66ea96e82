// Points the HTTP layer's trust at one test CA for the guard's lifetime (test
// builds only); the environment's values come back afterwards.
#pragma once

#include "platform/http/test_cloud_environment.h"
#include "support/test_ca.h"

namespace quenmarrow::testing {

class TrustedCa {
public:
    explicit TrustedCa(const TestCa& ca) {
        platform::http::TestCloudEnvironment environment;
        environment.ca_file = ca.ca_file();
        platform::http::set_test_cloud_environment(environment);
    }
    ~TrustedCa() { platform::http::set_test_cloud_environment({}); }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;
};

}  // namespace quenmarrow::testing
