// The test builds' hook behind before_first_write; nothing in other builds.
#include "database/first_write_pause.h"

#ifdef QM_TEST_BUILD

#include <utility>

namespace quenmarrow::database {

namespace {
std::function<void()>& hook() {
    static std::function<void()> installed;
    return installed;
}
}  // namespace

void set_before_first_write_hook(std::function<void()> installed) { hook() = std::move(installed); }

void before_first_write() {
    if (hook()) hook()();
}

}  // namespace quenmarrow::database

#endif
