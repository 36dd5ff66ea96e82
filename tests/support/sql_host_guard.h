// The hardener the SQL test host puts on every catalog cache connection: the
// product's catalog guard (harden), then an authorizer that asks the guard's
// own and records every denial, so a suite can check that nothing but an
// injected statement was refused.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/sql/sql_instances.h"

namespace quenmarrow::testing {

class DenialLog {
public:
    void add(std::string entry);
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// `log` must outlive every connection hardened with it.
platform::sql::ConnectionHardener catalog_guard(DenialLog& log);

}  // namespace quenmarrow::testing
