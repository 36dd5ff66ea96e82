// Cancelling a prepared plan, and discarding the staging areas its operations name.
#include "plans/plan_cancellation.h"

#include "common/path_compare.h"
#include "database/library_database.h"
#include "recovery/path_validation.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "staging/staging_area.h"

namespace quenmarrow::plans {
namespace {

// The parent by components; none for a single component.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    const auto components = common::path_components(path.native());
    if (components.size() < 2) return std::nullopt;
    std::filesystem::path parent;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) parent /= std::string(components[i]);
    return parent;
}

const std::string* staged_content_of(const models::PlanOperation& operation) {
    // The pointer refers into the operation itself and is valid only while that operation exists.
    // Null means the operation has no staged content to clean up.
    if (const auto* commit = std::get_if<models::CommitImport>(&operation)) return &commit->staged_content;
    if (const auto* change = std::get_if<models::CommitExternalChange>(&operation))
        return &change->staged_content;
    return nullptr;
}

}  // namespace

// cancel_plan_locked hands these ids to the database together with the cancellation, so the plan
// and its provisional identities are dealt with in one call.
std::vector<std::string> provisional_import_identities(const std::vector<models::PlanOperation>& operations) {
    std::vector<std::string> ids;
    for (const auto& operation : operations)
        if (const auto* commit = std::get_if<models::CommitImport>(&operation);
            commit && commit->provisional_identity)
            ids.push_back(commit->skill_id);
    return ids;
}

// Stops at the first path that fails a check. Areas of earlier operations have been discarded by
// then, and later ones are left alone.
Result<void> cleanup_plan_staging(const std::filesystem::path& library_root,
                                  const std::vector<models::PlanOperation>& operations) {
    for (const auto& operation : operations) {
        const auto* staged = staged_content_of(operation);
        if (!staged) continue;
        const std::filesystem::path content(*staged);
        QM_TRY(recovery::validate_staging_content_path(library_root, content));
        // For content at "<root>/Staging/a1/content" the area is "<root>/Staging/a1" and its
        // parent is "<root>/Staging". The area is what gets discarded, not just the content folder
        // inside it.
        const auto area = parent_of(content);
        if (!area) return fail(std::string(kInvalidStagedContent));
        const auto staging = parent_of(*area);
        // The area must sit directly in the staging folder. Content one level deeper,
        // "<root>/Staging/a1/b/content", would give the area "<root>/Staging/a1/b" and is refused,
        // so only whole areas are removed.
        if (!staging || !common::same_path(staging->native(), (library_root / "Staging").native()))
            return fail(std::string(kInvalidStagingClean));
        staging::discard_staging(library_root, *area);
    }
    return {};
}

}  // namespace quenmarrow::plans

namespace quenmarrow::service {

// Expects the caller to hold the library coordination, since the status is read first and changed
// in a later step.
Result<void> QuenmarrowService::cancel_plan_locked(const std::filesystem::path& root,
                                                   std::string_view plan_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    auto plan = QM_TRY(database.get_plan(plan_id));
    if (!plan) return fail(std::string(plans::kPlanNotFound));
    if (plan->status != models::ChangePlanStatus::Prepared)
        return fail(std::string(plans::kOnlyPreparedCancels));
    const auto provisional = plans::provisional_import_identities(plan->operations);
    // The cancellation is stored before files are removed. If the cleanup then fails, its error is
    // returned but the plan is already cancelled, so no prepared plan is left pointing at staged
    // content that is gone. Calling again stops at the status check above.
    QM_TRY(database.cancel_plan_with_import_cleanup(plan->id, now(), provisional));
    return plans::cleanup_plan_staging(root, plan->operations);
}

}  // namespace quenmarrow::service
