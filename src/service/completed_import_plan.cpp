// The plan an import answers when there is nothing to do: completed, without
// operations, and never stored.
#include "common/uuid.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

models::ChangePlan QuenmarrowService::completed_import_plan() {
    return models::ChangePlan{
        common::new_uuid_v4(), "import", models::ChangePlanStatus::Completed, {}, now()};
}

}  // namespace quenmarrow::service
