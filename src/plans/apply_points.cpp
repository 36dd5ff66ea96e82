// Named points of a confirmation, passed through to the syscall seam.
#include "plans/apply_points.h"

#ifdef QM_TEST_BUILD
#include <chrono>
#include <thread>

#include "platform/seams/test_variable.h"
#endif

#include "fsops/os_result.h"

namespace quenmarrow::plans {

Result<void> reach_point(std::string_view name) {
#ifdef QM_TEST_BUILD
    // A test in another process kills the application here; it never goes on.
    static const auto hold = platform::seams::test_seam_variable(platform::seams::kHoldAtPointVariable);
    if (hold && *hold == name)
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
    return fsops::os_result(platform::sys::fault_point(name));
}

}  // namespace quenmarrow::plans
