// Named points of a confirmation, passed through to the syscall seam.
#include "plans/apply_points.h"

#include "fsops/os_result.h"

namespace quenmarrow::plans {

Result<void> reach_point(std::string_view name) { return fsops::os_result(platform::sys::fault_point(name)); }

}  // namespace quenmarrow::plans
