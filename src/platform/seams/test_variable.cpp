/*
 * Looks a name up in the environment and copies its value out; without QM_TEST_BUILD no lookup is
 * compiled.
 */
#include "platform/seams/test_variable.h"

#include <cstdlib>

namespace quenmarrow::platform::seams {

std::optional<std::string> test_seam_variable([[maybe_unused]] const char* name) {
#ifdef QM_TEST_BUILD
    if (const char* value = std::getenv(name); value && *value) return std::string(value);
#endif
    return std::nullopt;
}

}  // namespace quenmarrow::platform::seams
