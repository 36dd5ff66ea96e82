// The plan that turns every legacy symlink placement into a managed copy at
// the same place. A link that is no longer a valid destination, or whose skill
// has no revision to copy, stays as it is.
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "plans/path_precondition.h"
#include "reviews/local_update_state.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

// Gathers one PlaceSkill operation per usable link and stores them as a single plan, all under the
// library coordination so that placements and revisions are read in one stretch. The links
// themselves are not touched here.
Result<models::ChangePlan> QuenmarrowService::prepare_placement_migration() {
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return with_coordinated_library_mutation(*root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(*root));
        std::vector<models::PlanOperation> operations;
        const auto placements = QM_TRY(database::all_placements(database));
        for (const auto& placement : placements) {
            if (placement.mode != models::PlacementMode::Symlink) continue;
            if (!validate_placement_destination(database, placement.skill_id, placement.agent_id,
                                                placement.project_id, placement.path))
                continue;
            const auto current = QM_TRY(database::current_revision(database, placement.skill_id));
            if (!current) continue;
            models::PlaceSkill place;
            place.skill_id = placement.skill_id;
            place.agent_id = placement.agent_id;
            place.destination = placement.path;
            place.mode = models::PlacementMode::ManagedCopy;
            place.expected_revision_hash = *current;
            // The library copy is hashed separately from the revision because it can hold edits no
            // revision has. validate_plan_preconditions compares both values, so a change to
            // either one refuses the plan.
            place.expected_working_hash =
                QM_TRY(fsops::hash_directory(reviews::library_copy_of(*root, placement.skill_id)))
                    .content_hash;
            // Keeps what is at the place now, so that validation can refuse the plan if something
            // else has taken the link's place by then.
            place.destination_precondition = QM_TRY(plans::path_precondition(placement.path));
            place.project_id = placement.project_id;
            operations.emplace_back(std::move(place));
        }
        auto plan = QM_TRY(create_plan_paused(*root, database, "placement_migration", operations));
        // The plan is created even when there is nothing to migrate, so the caller gets a plan
        // either way. An empty one is completed at once, in the database and in the returned
        // object, because otherwise it would wait as prepared with nothing to apply.
        if (operations.empty()) {
            QM_TRY(database.mark_plan(plan.id, models::ChangePlanStatus::Completed, now()));
            plan.status = models::ChangePlanStatus::Completed;
        }
        return plan;
    });
}

}  // namespace quenmarrow::service
