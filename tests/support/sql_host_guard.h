// The hardener the SQL test host puts on every catalog cache connection: the
// connection limits and the authorizer the shell's catalog guard installs, with
// every denial recorded so a suite can check that nothing but an injected
// statement was refused. Once the shell has its own catalog guard, the host
// takes that guard's harden instead of this copy.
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

// Sets the attached-database limit to 0, extension loading off, defensive on and
// trusted_schema off, reads each back, then installs the authorizer. `log`
// must outlive every connection hardened with it.
platform::sql::ConnectionHardener catalog_guard(DenialLog& log);

}  // namespace quenmarrow::testing
