// Temporary body until the local import lands: refuses every source.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<models::ChangePlan> QuenmarrowService::prepare_local_import(const std::filesystem::path&) {
    QM_TRY(require_library());
    return fail("Import source must be inside Incoming or a confirmed agent folder");
}

}  // namespace quenmarrow::service
