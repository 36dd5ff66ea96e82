// Temporary bodies of the rename pause's plan store, the import binding and
// the plan cancellation, until their own branch lands.
#include "database/skills.h"
#include "plans/plan_cancellation.h"
#include "reviews/declared_names.h"
#include "reviews/naming_consent.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {

// Supplies the plan steps around an import: creating the plan, cancelling it and building the
// binding for a reviewed update. A plan's CommitImport operations tie these together, since
// cancelling reads from them which identities were provisional and where the staged content lies.
Result<models::ChangePlan> QuenmarrowService::create_plan_paused(const std::filesystem::path&,
                                                                 database::LibraryDatabase& database,
                                                                 std::string_view kind,
                                                                 const std::vector<models::PlanOperation>& operations) {
    return database.create_plan(kind, operations, now());
}

// Takes no lock itself and opens its own database handle on the given root.
Result<void> QuenmarrowService::cancel_plan_locked(const std::filesystem::path& root, std::string_view plan_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    auto plan = QM_TRY(database.get_plan(plan_id));
    if (!plan) return fail(std::string(plans::kPlanNotFound));
    // Only identities the import created are listed; a skill known before the plan is not handed
    // over for cleanup.
    std::vector<std::string> provisional;
    for (const auto& operation : plan->operations)
        if (const auto* commit = std::get_if<models::CommitImport>(&operation))
            if (commit->provisional_identity) provisional.push_back(commit->skill_id);
    // Runs before the folders are discarded: if it fails, the function returns here and the staged
    // content is still on disk.
    QM_TRY(database.cancel_plan_with_import_cleanup(plan_id, now(), provisional));
    // staged_content names the "content" folder inside the staging area, so its parent is the area
    // to discard.
    for (const auto& operation : plan->operations)
        if (const auto* commit = std::get_if<models::CommitImport>(&operation))
            staging::discard_staging(root, std::filesystem::path(commit->staged_content).parent_path());
    return {};
}

}  // namespace quenmarrow::service

namespace quenmarrow::reviews {

// Ties the candidate hash to the state that was reviewed. naming_change is given the installed
// hash and the staged folder, so call this once the content has been staged.
models::ConfirmReviewedUpdate import_binding(const std::filesystem::path& library_root, std::string_view skill_id,
                                             std::string_view candidate_hash,
                                             const std::filesystem::path& staged_folder,
                                             const models::LocalUpdateState& reviewed) {
    models::ConfirmReviewedUpdate binding;
    binding.skill_id = std::string(skill_id);
    binding.candidate_hash = std::string(candidate_hash);
    binding.reviewed = reviewed;
    binding.declared_name = naming_change(library_root, reviewed.installed_hash, staged_folder);
    return binding;
}

}  // namespace quenmarrow::reviews
