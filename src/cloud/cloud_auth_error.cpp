// The display texts, in the variants' order.
#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

// The switch has no default, so compilers that check enum switches can warn when a new variant
// lacks a text.
std::string_view display_text(CloudAuthError error) {
    switch (error) {
        case CloudAuthError::NotConfigured:
            return "desktop sign-in is not configured";
        case CloudAuthError::Rejected:
            return "desktop sign-in was rejected";
        case CloudAuthError::TimedOut:
            return "desktop sign-in timed out";
        case CloudAuthError::Unreachable:
            return "desktop sign-in could not reach the service";
        case CloudAuthError::Required:
            return "desktop sign-in is required";
    }
    // Reached only by a value outside the five variants, which then reads as Rejected.
    return "desktop sign-in was rejected";
}

}  // namespace quenmarrow::cloud
