// The fetch bridge's failure texts; command_error maps them for the page.
#pragma once

#include <string>

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud::sync_bridge {

std::string not_allowed();
std::string unreachable();
// Rejected: the sign-in was refused; TimedOut, Unreachable: the service was
// not reached; NotConfigured, Required: nobody can be signed in.
std::string auth_error(CloudAuthError error);

}  // namespace quenmarrow::cloud::sync_bridge
