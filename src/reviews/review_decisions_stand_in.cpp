// Temporary bodies of the review decisions that the decisions branches build;
// each refuses. Tests that need the real ones skip while this file is linked.
#include "service/quenmarrow_service.h"

extern "C" {
// Its presence tells tests that these stand-ins are linked.
int qm_review_decision_stand_ins_linked = 1;
}

namespace quenmarrow::service {

namespace {
std::unexpected<CoreError> refused() { return fail("This review decision is not available in this build"); }
}  // namespace

Result<models::ChangePlan> QuenmarrowService::save_external_change(std::string_view, std::string_view) {
    return refused();
}
Result<models::ChangePlan> QuenmarrowService::prepare_restore(std::string_view, std::string_view) {
    return refused();
}
Result<models::ChangePlan> QuenmarrowService::prepare_placement_migration() { return refused(); }
Result<void> QuenmarrowService::keep_installed_revision(std::string_view, std::string_view) {
    return refused();
}
Result<models::AppState> QuenmarrowService::unpin_cloud_revision(std::string_view) { return refused(); }
Result<models::ChangePlan> QuenmarrowService::prepare_rollback(std::string_view) { return refused(); }
Result<void> QuenmarrowService::dismiss_review(std::string_view) { return refused(); }

}  // namespace quenmarrow::service
