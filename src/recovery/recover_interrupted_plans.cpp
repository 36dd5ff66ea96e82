// Interrupted-plan recovery. The start-up entry takes the library's locks as
// the coordination frame does, without watcher joins and without opening the
// database. The pass runs before every change, so with nothing to recover it
// only looks: one look at "Pending", one listing of "Transactions", one query
// of the anchors and one of the confirmed plans, and the pending journal.
#include <atomic>

#include "recovery/containment_reviews.h"
#include "recovery/recovery_steps.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::recover_interrupted_plans() {
    auto root = QM_TRY(library_root());
    if (!root) return {};
    QM_TRY(coordinate(*root, CoordinationSteps{.join_watchers = false}, nullptr));
    return {};
}

Result<void> QuenmarrowService::recover_interrupted_plans_locked(const std::filesystem::path& root) {
    recovery::check_pending_entry(root);
    QM_TRY(recovery::recover_transaction_folders(*this, root));
    if (auto anchors = recovery::recover_orphaned_anchors(*this, root); !anchors) {
        // What was refused so far must become reviews even though the pass stops here.
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        recovery::report_refused_records(database, root);
        return anchors;
    }
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    QM_TRY(recovery::fail_untraced_confirmed_plans(*this, root, database));
    recovery::settle_pending_journal(root, database);
    recovery::report_refused_records(database, root);
    if (!leftover_scan_done().exchange(true)) recovery::scan_for_leftovers(*this, root, database);
    return {};
}

}  // namespace quenmarrow::service
