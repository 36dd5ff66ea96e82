// The cloud install gate of one (organization, cloud skill), held for a scope.
// Waiters are counted while they wait, so a test can tell a second install is
// queued behind the first.
#pragma once

#include <mutex>

#include "staging/cloud_import.h"

namespace quenmarrow::cloud::download {

class InstallGateHold {
public:
    explicit InstallGateHold(staging::CloudInstallGate& gate) : lock_(wait_for(gate)) {}

private:
    static std::unique_lock<std::mutex> wait_for(staging::CloudInstallGate& gate) {
        ++gate.waiting;
        std::unique_lock held(gate.mutex);
        --gate.waiting;
        return held;
    }
    std::unique_lock<std::mutex> lock_;
};

}  // namespace quenmarrow::cloud::download
