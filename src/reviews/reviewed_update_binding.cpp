// The reviewed update bound to its plan: the decision goes first into the
// prepared plan while the skill is as the user saw it, and the confirmation
// asks again whether the review still allows the update.
#include <algorithm>

#include "database/cloud_links.h"
#include "reviews/update_reviews.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

// Skill and hash must both match: a plan that imports another revision of the same skill does not
// count.
bool commits(const models::PlanOperation& operation, std::string_view skill_id, std::string_view hash) {
    const auto* commit = std::get_if<models::CommitImport>(&operation);
    return commit && commit->skill_id == skill_id && commit->content_hash == hash;
}

// The plan takes the candidate as the catalog's newest revision, not one the user chose.
bool installs_as_newest(const std::vector<models::PlanOperation>& operations, std::string_view skill_id,
                        std::string_view hash) {
    // The order of the tests matters: std::get throws for any other kind of operation, and commits
    // has ruled those out first. An import without cloud data does not count as newest.
    return std::ranges::any_of(operations, [&](const models::PlanOperation& operation) {
        return commits(operation, skill_id, hash) && std::get<models::CommitImport>(operation).cloud &&
               !std::get<models::CommitImport>(operation).cloud->chosen_revision;
    });
}

// A missing or non-boolean flag reads as false, so an update review without chosenRevision is held
// to the stricter check in validate_reviewed_update.
bool details_flag(const json::Value& details, std::string_view key) {
    if (!details.is_object()) return false;
    const auto found = details.find(key);
    return found != details.end() && found->is_boolean() && found->get<bool>();
}

// Null counts as no text, but an empty string counts as text.
bool details_text(const json::Value& details, std::string_view key) {
    if (!details.is_object()) return false;
    const auto found = details.find(key);
    return found != details.end() && found->is_string();
}

// The declared name set here is what rename_pause looks for, and the review id lets it except the
// copy this review decides. Leaving out either would change whether the plan is paused.
models::ConfirmReviewedUpdate reviewed_binding(const reviews::UpdateReviewRecord& record) {
    models::ConfirmReviewedUpdate binding;
    binding.skill_id = record.skill_id;
    binding.review_id = record.review_id;
    binding.review_token = record.review_token;
    binding.candidate_revision_id = record.candidate.revision_id;
    binding.candidate_hash = record.candidate.content_hash;
    binding.candidate_version = record.candidate.version;
    binding.reviewed = record.state;
    binding.declared_name = record.declared_name_change();
    return binding;
}

}  // namespace

Result<models::ChangePlan> QuenmarrowService::bind_reviewed_update(
    std::string_view plan_id, const reviews::UpdateReviewRecord& record) {
    QM_TRY(validate_identifier(plan_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        auto plan = QM_TRY(database.get_plan(plan_id));
        if (!plan) return fail("Change plan not found");
        if (plan->status != models::ChangePlanStatus::Prepared)
            return fail("Change plan has already been handled");
        // A plan that no longer fits the review is cancelled, not left prepared, so it cannot be
        // applied without the decision. The locked form is used because the mutation is already
        // running.
        auto refuse = [&]() -> Result<models::ChangePlan> {
            QM_TRY(cancel_plan_locked(root, plan_id));
            return fail(std::string(reviews::kReviewedUpdateChanged));
        };
        const bool found = std::ranges::any_of(plan->operations, [&](const models::PlanOperation& operation) {
            return commits(operation, record.skill_id, record.candidate.content_hash);
        });
        if (!found) return refuse();
        // The whole state is compared with the one in the record, before the plan is changed. If a
        // copy was edited after the user looked, its hash differs and the plan is cancelled.
        if (QM_TRY(local_update_state(root, database, record.skill_id)) != record.state) return refuse();
        // The binding goes in before replace_plan_paused is called, since the pause reads the name
        // change and the review from these operations. It is placed ahead of the import it
        // confirms.
        plan->operations.insert(plan->operations.begin(), reviewed_binding(record));
        // A rename that has to wait returns its error here with the plan already cancelled; false
        // means the stored plan was not replaced.
        if (!QM_TRY(replace_plan_paused(root, database, *plan)))
            return fail("Change plan has already been handled");
        // As stored, with the pin outcomes the database derives.
        auto stored = QM_TRY(database.get_plan(plan_id));
        if (!stored) return fail("Change plan not found");
        return std::move(*stored);
    });
}

Result<void> QuenmarrowService::validate_reviewed_update(const models::ReviewItem& review,
                                                         std::string_view skill_id,
                                                         std::string_view candidate_hash,
                                                         const std::vector<models::PlanOperation>& operations,
                                                         const std::vector<database::LocalCloudLink>& links) {
    // Two cases require the candidate to be the one the cloud link offers now: an update review of
    // a revision the user did not choose, and a local change that names no candidate while the
    // plan installs the newest. A local change with candidateRevisionId "r7" passes without the
    // link being read.
    const bool must_offer =
        (review.kind == "update_review" && !details_flag(review.details, "chosenRevision")) ||
        (review.kind == "local_changes" && installs_as_newest(operations, skill_id, candidate_hash) &&
         !details_text(review.details, "candidateRevisionId"));
    if (!must_offer) return {};
    const auto link = std::ranges::find(links, skill_id, &database::LocalCloudLink::skill_id);
    // A missing link, or a link without a cloud hash, is refused like a different hash. If B was
    // reviewed and the link now offers C, the update has to be reviewed again.
    if (link == links.end() || link->cloud_revision_hash != std::optional<std::string>(candidate_hash))
        return fail(std::string(reviews::kReviewedUpdateChanged));
    return {};
}

}  // namespace quenmarrow::service
