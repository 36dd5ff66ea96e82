// Update reviews: opened or refreshed for a staged candidate, read back as
// records, withdrawn by a fresh token when the cloud offers another candidate,
// and resolved when the update went away. A review of a revision the user
// chose changes only through a new choice or the user's decision.
#include "reviews/update_reviews.h"

#include <algorithm>

#include "database/cloud_links.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "plans/journal_support.h"
#include "recovery/path_validation.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "staging/cloud_import.h"

namespace quenmarrow::service {
namespace {

constexpr std::string_view kUpdateReview = "update_review";

// Both the kind and the status must match; every operation below filters with this, so other kinds
// of review and resolved ones are left untouched.
bool is_open_update_review(const models::ReviewItem& review) {
    return review.kind == kUpdateReview && review.status == "open";
}

// Only a JSON true counts; a review without readable details holds no chosen revision.
bool for_chosen_revision(const models::ReviewItem& review) {
    if (!review.details.is_object()) return false;
    const auto found = review.details.find("chosenRevision");
    return found != review.details.end() && found->is_boolean() && found->get<bool>();
}

// A review without a skill id belongs to no skill here, even when the given id is empty.
bool of_skill(const models::ReviewItem& review, std::string_view skill_id) {
    return review.skill_id && *review.skill_id == skill_id;
}

// The version the summary names: the install row's, else the caller's.
Result<std::optional<std::int64_t>> installed_version_of(const database::LibraryDatabase& database,
                                                         const reviews::UpdateReviewRequest& request,
                                                         std::string_view installed_hash) {
    const auto install = QM_TRY(database::cloud_revision_install(database, request.skill_id, installed_hash));
    // An install row without a version falls through to the request. With 3 in the row and 2 in
    // the request the answer is 3; with neither it is none.
    if (install && install->cloud_revision_version) return install->cloud_revision_version;
    return request.installed_version;
}

}  // namespace

Result<void> QuenmarrowService::open_update_review(const reviews::UpdateReviewRequest& request) {
    QM_TRY(validate_identifier(request.skill_id));
    QM_TRY(plans::validate_hash(request.candidate.content_hash));
    const auto root = QM_TRY(require_library());
    QM_TRY(recovery::validate_staging_content_path(root, request.staged_content));
    // The staged folder is hashed again and must equal the candidate's hash, so the diff and
    // naming change below describe the content the candidate names. This runs before the
    // coordination is entered.
    if (QM_TRY(fsops::hash_directory(request.staged_content)).content_hash != request.candidate.content_hash)
        return fail(std::string(staging::kCloudVerificationFailed));
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        // A request that is not the user's choice gives way to an open review that is: it returns
        // success and writes nothing. A chosen request skips this test, so a new choice can still
        // get through. The test sits inside the coordination, together with the write it guards.
        if (!request.chosen_revision) {
            const auto open = QM_TRY(database.list_reviews());
            const bool chosen_waits = std::ranges::any_of(open, [&](const models::ReviewItem& review) {
                return is_open_update_review(review) && of_skill(review, request.skill_id) &&
                       for_chosen_revision(review);
            });
            if (chosen_waits) return {};
        }
        auto state = QM_TRY(local_update_state(root, database, request.skill_id));
        const auto library_copy = reviews::library_copy_of(root, request.skill_id);
        QM_TRY(enforce_test_path(library_copy));
        // A failed comparison does not stop the review from opening. The diff then stays empty,
        // and the summary leaves out its sentence on files.
        auto compared = fsops::diff_directories(library_copy, request.staged_content);
        std::optional<fsops::DiffSummary> diff;
        if (compared) diff = std::move(*compared);
        const auto installed_version = QM_TRY(installed_version_of(database, request, state.installed_hash));
        const auto detail = QM_TRY(database::skill_detail(database, request.skill_id));
        // The request's slug stands in as the title when the database has no detail for the skill.
        const std::string title = detail ? detail->skill.title : request.slug;

        reviews::UpdateReviewDetails details;
        // The summary and the naming change read state and diff, so both must be built before the
        // moves below empty those fields.
        details.summary = reviews::update_summary(title, request.candidate, installed_version, diff, state);
        details.declared_name = reviews::naming_change(root, state.installed_hash, request.staged_content);
        details.candidate = request.candidate;
        details.chosen_revision = request.chosen_revision;
        details.cloud_skill_id = request.cloud_skill_id;
        details.destinations = std::move(state.destinations);
        details.diff = std::move(diff);
        details.installed_hash = std::move(state.installed_hash);
        details.installed_revision_id = std::move(state.installed_revision_id);
        details.installed_revision_version = state.installed_revision_version;
        // This can differ from installed_revision_version above: that one comes from the local
        // state, this one from the install row or the request.
        details.installed_version = installed_version;
        details.local_hash = std::move(state.local_hash);
        details.organization_id = request.organization_id;
        details.pinned_revision_id = std::move(state.pinned_revision_id);
        details.reason = request.reason;
        details.skill_id = request.skill_id;
        details.slug = request.slug;
        return database.open_review(kUpdateReview, request.skill_id, std::nullopt,
                                    reviews::update_review_details(details), now());
    });
}

Result<reviews::UpdateReviewRecord> QuenmarrowService::update_review(std::string_view review_id) {
    QM_TRY(validate_identifier(review_id));
    const auto root = QM_TRY(require_library());
    const auto database = QM_TRY(database::LibraryDatabase::open(root));
    const auto review = QM_TRY(database.get_review(review_id));
    // An unknown id, a resolved review and a review of another kind all get the same message.
    if (!review || !is_open_update_review(*review)) return fail("Review item not found");
    const auto text = QM_TRY(database.review_details_text(review_id));
    if (!text) return fail("Review item not found");
    auto record = reviews::read_update_review_record(*text, review->id);
    // The parse error is replaced by one sentence that tells the user what to do next.
    if (!record) return fail(std::string(reviews::kReviewUpdateAgain));
    return std::move(*record);
}

Result<std::optional<reviews::UpdateReviewRecord>> QuenmarrowService::open_update_review_for(
    std::string_view skill_id) {
    const auto root = QM_TRY(require_library());
    std::optional<std::string> newest;
    {
        // The block closes this database before update_review opens its own.
        const auto database = QM_TRY(database::LibraryDatabase::open(root));
        for (const auto& review : QM_TRY(database.list_reviews()))
            if (is_open_update_review(review) && of_skill(review, skill_id)) {
                // The first match in the order of list_reviews wins, so the result depends on that
                // order.
                newest = review.id;
                break;
            }
    }
    if (!newest) return std::optional<reviews::UpdateReviewRecord>();
    // update_review checks the status again. A review resolved since the list was read therefore
    // gives an error here, not an empty answer.
    return std::optional(QM_TRY(update_review(*newest)));
}

// Answers true when a token was rotated, and false when no open review of the skill needed it.
Result<bool> QuenmarrowService::invalidate_update_review_for(std::string_view skill_id,
                                                             const reviews::UpdateCandidate& candidate) {
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<bool> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        for (const auto& review : QM_TRY(database.list_reviews())) {
            if (!is_open_update_review(review) || !of_skill(review, skill_id) || for_chosen_revision(review))
                continue;
            // Details that are no object, lack the key or hold an unreadable candidate count as a
            // different candidate, so the token is rotated in those cases too.
            const auto recorded =
                review.details.is_object() ? review.details.find("candidate") : review.details.end();
            if (recorded != review.details.end()) {
                auto read = reviews::read_update_candidate(*recorded);
                // The same candidate offered again keeps its token, so a review the user is
                // looking at stays valid.
                if (read && *read == candidate) continue;
            }
            // After this, a decision that presents the earlier token no longer passes
            // review_token_matches. The loop ends here, so one call rotates at most one review.
            QM_TRY(database.rotate_review_token(review.id));
            return true;
        }
        return false;
    });
}

// The ids given are the ones to keep. With open reviews for a, b and c and the list a, c, only b's
// is resolved and the answer is 1; an empty list resolves all but the chosen ones.
Result<std::size_t> QuenmarrowService::resolve_update_reviews_except(
    const std::vector<std::string>& skill_ids) {
    const auto root = QM_TRY(require_library());
    auto resolve = [&]() -> Result<std::size_t> {
        // Taken once, so every review resolved in this pass carries the same time.
        const std::string time = now();
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        std::size_t resolved = 0;
        for (const auto& review : QM_TRY(database.list_reviews())) {
            if (!is_open_update_review(review) || for_chosen_revision(review)) continue;
            // A review without a skill id cannot be in the list, so it is resolved as well.
            if (review.skill_id && std::ranges::find(skill_ids, *review.skill_id) != skill_ids.end())
                continue;
            QM_TRY(database.resolve_review(review.id, time));
            ++resolved;
        }
        return resolved;
    };
    return with_coordinated_library_mutation(root, resolve, CoordinationSteps{.share_connections = true});
}

}  // namespace quenmarrow::service
