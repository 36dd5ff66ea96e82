// Test builds only: a named fault point reached as every AppState read starts,
// so a test can fail exactly the read that follows a command's write. Other
// builds have no point there.
#pragma once

#include <string_view>

namespace quenmarrow::service {

#ifdef QM_TEST_BUILD
inline constexpr std::string_view kAppStateReadPoint = "service.app_state";
#endif

}  // namespace quenmarrow::service
