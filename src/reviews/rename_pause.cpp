// The rename pause behind every stored plan: a plan that changes a skill's
// declared name is refused while another copy of that skill has an undecided
// local change; for a linked skill, the missing reviews are opened first so
// the user finds them in Review.
#include "reviews/rename_pause.h"

#include <algorithm>
#include <set>

#include "database/cloud_links.h"
#include "database/placements.h"
#include "reviews/declared_names.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

using reviews::RenameException;

// Both kinds make a rename wait, but has_open_local_changes looks for "local_changes" alone, so an
// open external_change review does not keep a local-change review from being opened.
bool is_local_change_kind(std::string_view kind) {
    return kind == "local_changes" || kind == "external_change";
}

// Whether the review is the one the decision at hand resolves.
bool excepted(const models::ReviewItem& review, const RenameException& exception) {
    switch (exception.kind) {
        case RenameException::Kind::None:
            return false;
        case RenameException::Kind::LibraryCopy:
            // A review without a placement id concerns the library copy, so the absence of the id
            // is the match.
            return !review.placement_id;
        case RenameException::Kind::Placement:
            return review.placement_id == exception.placement_id;
    }
    return false;
}

bool has_open_local_changes(const std::vector<models::ReviewItem>& open, std::string_view skill_id,
                            const std::optional<std::string>& placement_id) {
    // An absent placement id equals only an absent one, so passing none asks about the library
    // copy and is not satisfied by a review of a placement.
    return std::ranges::any_of(open, [&](const models::ReviewItem& review) {
        return review.kind == "local_changes" && review.skill_id == skill_id &&
               review.placement_id == placement_id;
    });
}

// The skills whose declared name the operations change, each once in byte order.
std::set<std::string> renamed_skills(const std::vector<models::PlanOperation>& operations) {
    std::set<std::string> skills;
    for (const auto& operation : operations) {
        // These two kinds of operation are the ones examined for a name change, and each counts
        // only when declared_name is set; a restore that leaves the name as it was adds nothing.
        if (const auto* restore = std::get_if<models::RestoreRevision>(&operation)) {
            if (restore->declared_name) skills.insert(restore->skill_id);
        } else if (const auto* update = std::get_if<models::ConfirmReviewedUpdate>(&operation)) {
            if (update->declared_name) skills.insert(update->skill_id);
        }
    }
    return skills;
}

// The local-change review that the plan's own bindings of the skill resolve.
Result<RenameException> exception_of(const database::LibraryDatabase& database,
                                     const std::vector<models::PlanOperation>& operations,
                                     std::string_view skill_id) {
    // The first binding of this skill whose review is a local change decides. Bindings without a
    // review, or with a review of another kind such as update_review, are passed over, and if none
    // is left every undecided copy counts.
    for (const auto& operation : operations) {
        const auto* update = std::get_if<models::ConfirmReviewedUpdate>(&operation);
        if (!update || update->skill_id != skill_id || !update->review_id) continue;
        auto review = QM_TRY(database.get_review(*update->review_id));
        if (!review || !is_local_change_kind(review->kind)) continue;
        if (review->placement_id) return RenameException::placement(*review->placement_id);
        return RenameException::library_copy();
    }
    return RenameException::none();
}

}  // namespace

Result<void> QuenmarrowService::rename_pause(const std::filesystem::path& root,
                                             database::LibraryDatabase& database,
                                             const std::vector<models::PlanOperation>& operations) {
    // Plans that rename nothing pass without reading the database. The first skill that waits ends
    // the loop, so later skills are not checked and get no reviews opened in this call.
    for (const auto& skill_id : renamed_skills(operations)) {
        const auto exception = QM_TRY(exception_of(database, operations, skill_id));
        if (QM_TRY(rename_waits_locked(root, database, skill_id, exception)))
            return fail(std::string(reviews::kRenameWaits));
    }
    return {};
}

Result<bool> QuenmarrowService::rename_waits_locked(const std::filesystem::path& root,
                                                    database::LibraryDatabase& database,
                                                    std::string_view skill_id,
                                                    const RenameException& exception) {
    // This list is read once and is not refreshed after reviews are opened below. Callers run this
    // function inside a coordinated mutation, as it may write.
    const auto open = QM_TRY(database.list_reviews());
    const auto links = QM_TRY(database::local_cloud_links(database));
    const bool linked = std::ranges::any_of(
        links, [&](const database::LocalCloudLink& link) { return link.skill_id == skill_id; });
    // Open reviews are the first source of the answer, the copies' present content the second. An
    // undecided review makes the rename wait even if its copy shows no edits now.
    bool waits = std::ranges::any_of(open, [&](const models::ReviewItem& review) {
        return is_local_change_kind(review.kind) && review.skill_id == skill_id &&
               !excepted(review, exception);
    });

    // A state that cannot be read is not passed on as an error: the answer then rests on the open
    // reviews alone.
    auto state = local_update_state(root, database, skill_id);
    if (!state) return waits;

    // Differing hashes mean the library copy was edited. It is skipped when the decision at hand
    // is about that copy; otherwise the rename waits, whether or not the skill is linked.
    if (state->local_hash != state->installed_hash && exception.kind != RenameException::Kind::LibraryCopy) {
        if (linked && !has_open_local_changes(open, skill_id, std::nullopt))
            QM_TRY(open_library_local_change(root, database, skill_id, *state, state->installed_hash,
                                             std::nullopt));
        waits = true;
    }

    const auto placements = QM_TRY(database::list_placements(database, skill_id));
    // The loop does not stop at the first edited copy, so each one that lacks a review can get it
    // in the same pass. With p1 and p2 edited and p1 excepted, p1 is skipped and p2 makes the
    // rename wait.
    for (const auto& destination : state->destinations) {
        if (!destination.local_edits) continue;
        if (exception.kind == RenameException::Kind::Placement &&
            destination.placement_id == exception.placement_id)
            continue;
        if (linked && !has_open_local_changes(open, skill_id, destination.placement_id)) {
            const auto placement =
                std::ranges::find(placements, destination.placement_id, &models::Placement::id);
            // A destination missing from the placement list gets no review opened, yet it still
            // makes the rename wait.
            if (placement != placements.end())
                QM_TRY(skip_locally_changed_copy(
                    database, *placement, reviews::revision_content(root, state->installed_hash),
                    state->installed_hash, destination.hash, state->installed_hash));
        }
        waits = true;
    }
    return waits;
}

Result<bool> QuenmarrowService::rename_waits_except(std::string_view skill_id,
                                                    const RenameException& exception) {
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    // This is the entry for callers that hold no coordinated mutation; code already inside one
    // calls rename_waits_locked directly.
    return with_coordinated_library_mutation(*root, [&]() -> Result<bool> {
        auto database = QM_TRY(database::LibraryDatabase::open(*root));
        return rename_waits_locked(*root, database, skill_id, exception);
    });
}

Result<bool> QuenmarrowService::rename_waits_for_other_local_changes(std::string_view review_id) {
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    std::optional<models::ReviewItem> review;
    {
        // The review is read in its own scope, so this database object is gone before
        // rename_waits_except opens another inside the mutation.
        auto database = QM_TRY(database::LibraryDatabase::open(*root));
        review = QM_TRY(database.get_review(review_id));
    }
    // A review that is missing, closed, without a skill or without object details gives false, not
    // an error, as there is no decision left to hold back.
    if (!review || review->status != "open" || !review->skill_id || !review->details.is_object())
        return false;
    const auto declared = review->details.find("declaredName");
    // Without a name change in the details nothing can wait, so the copies are not examined.
    if (declared == review->details.end() || declared->is_null()) return false;
    // The review's own copy is excepted, or it would block its own decision. For a review of
    // placement p1, edits in p1 are ignored while edits in p2 or in the library copy count.
    return rename_waits_except(*review->skill_id, review->placement_id
                                                      ? RenameException::placement(*review->placement_id)
                                                      : RenameException::library_copy());
}

Result<models::ChangePlan> QuenmarrowService::create_plan_paused(
    const std::filesystem::path& root, database::LibraryDatabase& database, std::string_view kind,
    const std::vector<models::PlanOperation>& operations) {
    // The pause comes before the plan is created, so a refused rename leaves no stored plan,
    // though it may leave newly opened reviews.
    QM_TRY(rename_pause(root, database, operations));
    return database.create_plan(kind, operations, now());
}

Result<bool> QuenmarrowService::replace_plan_paused(const std::filesystem::path& root,
                                                    database::LibraryDatabase& database,
                                                    const models::ChangePlan& plan) {
    auto paused = rename_pause(root, database, plan.operations);
    if (paused) return database.replace_prepared_plan_operations(plan.id, plan.operations);
    // Here the plan is already stored, so a refusal cancels it and then returns the pause's own
    // error. Callers must not cancel it again; if cancelling fails, that error is returned in its
    // place.
    QM_TRY(cancel_plan_locked(root, plan.id));
    return std::unexpected(std::move(paused).error());
}

}  // namespace quenmarrow::service
