// Guarded, as tests change them while workers of an earlier case may still read them.
#ifdef QM_TEST_BUILD

#include "platform/http/test_connect_to.h"

#include <mutex>

namespace quenmarrow::platform::http {

namespace {

std::mutex lock;
std::map<std::string, int> connect_ports;
ImportTimeouts import_timeouts;

}  // namespace

void set_test_connect_to(std::map<std::string, int> ports) {
    std::lock_guard guard(lock);
    connect_ports = std::move(ports);
}

std::map<std::string, int> test_connect_to() {
    std::lock_guard guard(lock);
    return connect_ports;
}

void set_test_import_timeouts(ImportTimeouts timeouts) {
    std::lock_guard guard(lock);
    import_timeouts = timeouts;
}

ImportTimeouts test_import_timeouts() {
    std::lock_guard guard(lock);
    return import_timeouts;
}

}  // namespace quenmarrow::platform::http

#endif
