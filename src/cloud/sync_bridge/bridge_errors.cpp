/*
 * Supplies the bridge's fixed failure texts, so a sign-in that times out reads the same as a fetch
 * that fails.
 */
#include "cloud/sync_bridge/bridge_errors.h"

namespace quenmarrow::cloud::sync_bridge {

std::string not_allowed() { return "cloud sync request is not allowed"; }
std::string unreachable() { return "cloud sync could not reach the service"; }

std::string auth_error(CloudAuthError error) {
    switch (error) {
        case CloudAuthError::Rejected:
            return "desktop sign-in was rejected";
        case CloudAuthError::TimedOut:
        case CloudAuthError::Unreachable:
            return unreachable();
        // Both leave the switch for the last return, which also answers a value that matches no
        // enumerator.
        case CloudAuthError::NotConfigured:
        case CloudAuthError::Required:
            break;
    }
    return "desktop sign-in is required";
}

}  // namespace quenmarrow::cloud::sync_bridge
