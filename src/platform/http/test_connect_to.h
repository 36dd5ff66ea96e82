// Test builds only: host names pointed at loopback ports (CURLOPT_CONNECT_TO,
// so the address, the Host header and the certificate check keep the real
// name), the GitHub import's two time-outs, and the refusal of every
// connection outside 127.0.0.0/8, so a mistaken test reaches nothing else.
#pragma once

#ifdef QM_TEST_BUILD

#include <chrono>
#include <map>
#include <string>

namespace quenmarrow::platform::http {

// host name -> loopback port; replaces the whole map (empty: none).
void set_test_connect_to(std::map<std::string, int> ports);
std::map<std::string, int> test_connect_to();

struct ImportTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds whole{60'000};
};
void set_test_import_timeouts(ImportTimeouts timeouts);
ImportTimeouts test_import_timeouts();

}  // namespace quenmarrow::platform::http

#endif
