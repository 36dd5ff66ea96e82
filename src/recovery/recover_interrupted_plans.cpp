// Interrupted-plan recovery. The start-up entry takes the library's locks as
// the coordination frame does, without watcher joins and without opening the
// database. The pass itself has nothing to settle until transaction folders exist.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::recover_interrupted_plans() {
    auto root = QM_TRY(library_root());
    if (!root) return {};
    QM_TRY(coordinate(*root, CoordinationSteps{.join_watchers = false}, nullptr));
    return {};
}

Result<void> QuenmarrowService::recover_interrupted_plans_locked(const std::filesystem::path&) { return {}; }

}  // namespace quenmarrow::service
