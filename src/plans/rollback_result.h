// What a rollback achieved as a whole.
#pragma once

#include <string>
#include <vector>

namespace quenmarrow::plans {

struct RollbackResult {
    // Live paths where a change made meanwhile blocked the rollback and was kept.
    std::vector<std::string> kept_paths;
    // Nothing is left for recovery to put back.
    bool rolled_back = false;

    bool operator==(const RollbackResult&) const = default;
};

}  // namespace quenmarrow::plans
