// The review operations the cloud code calls from the blocking pool, outside
// any library operation of its own: each finds the library and takes the
// coordination for its whole work. A review found stale is refreshed (which
// renews its token) before the call fails, so an old decision never matches.
#include <optional>

#include "database/cloud_links.h"
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/folder_diff.h"
#include "fsops/identities.h"
#include "plans/journal_support.h"
#include "plans/path_precondition.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "reviews/naming_consent.h"
#include "reviews/review_fields.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

// Replaces whatever pin the state carried; an empty pin clears it.
models::LocalUpdateState with_pin(models::LocalUpdateState state, const std::optional<std::string>& pin) {
    state.pinned_revision_id = pin;
    return state;
}

// The folder a local_changes review is about: the library copy, or its placement's stored path.
Result<std::filesystem::path> review_target(const std::filesystem::path& root,
                                            const database::LibraryDatabase& database,
                                            const models::ReviewItem& review) {
    // Reads the skill id without testing it when there is no placement, so callers must have made
    // sure that the review has one.
    if (!review.placement_id) return reviews::library_copy_of(root, *review.skill_id);
    for (const auto& placement : QM_TRY(database::all_placements(database))) {
        if (placement.id != *review.placement_id) continue;
        std::filesystem::path path(placement.path);
        // A path read from the database has to pass this guard before the caller reads the folder.
        QM_TRY(enforce_persisted_placement_path(path));
        return path;
    }
    return fail("Placement not found");
}

}  // namespace

Result<bool> QuenmarrowService::ensure_review_token(std::string_view review_id) {
    QM_TRY(validate_identifier(review_id));
    const auto root = QM_TRY(require_library());
    // The library is opened only once the coordination is held, so the token is read and, if
    // needed, written within one coordinated step.
    return with_coordinated_library_mutation(root, [&]() -> Result<bool> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        return database.ensure_review_token(review_id);
    });
}

Result<models::LocalUpdateState> QuenmarrowService::expected_update_state(
    std::string_view skill_id, const std::optional<std::string>& pinned_revision_id) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<models::LocalUpdateState> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        // The state is worked out from the library as it is now; the pin is the caller's and is
        // attached without being checked here.
        return with_pin(QM_TRY(local_update_state(root, database, skill_id)), pinned_revision_id);
    });
}

// Gives the state an update may start from, or an empty answer when the library copy has local
// changes and a review was opened for them instead. An empty answer therefore means "held", while
// real failures come back as errors.
Result<std::optional<models::LocalUpdateState>> QuenmarrowService::expected_update_state_or_hold(
    std::string_view skill_id, const std::optional<std::string>& pinned_revision_id,
    std::string_view candidate_hash, const std::optional<RevisionCandidate>& candidate,
    bool accept_edited_library_copy) {
    QM_TRY(validate_identifier(skill_id));
    QM_TRY(plans::validate_hash(candidate_hash));
    const auto root = QM_TRY(require_library());
    using Answer = std::optional<models::LocalUpdateState>;
    return with_coordinated_library_mutation(root, [&]() -> Result<Answer> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        auto state = QM_TRY(local_update_state(root, database, skill_id));
        // Equal hashes mean that the library copy is still what was installed, so there is nothing
        // to hold. The caller's acceptance skips the hold even when they differ.
        if (accept_edited_library_copy || state.local_hash == state.installed_hash)
            return Answer(with_pin(std::move(state), pinned_revision_id));
        // Opened under the same coordination that read the state, so the review describes the copy
        // that was just found changed. If it cannot be opened, the call fails and does not answer
        // "held".
        QM_TRY(open_library_local_change(root, database, skill_id, state, candidate_hash, candidate));
        return Answer();
    });
}

// Checks in two stages that a decision still fits: first the token, then the folder's present hash
// against the one in the review. Only when both hold are the review's details returned.
Result<ReviewedLocalChange> QuenmarrowService::verify_local_change_review(std::string_view review_id,
                                                                          std::string_view review_token) {
    QM_TRY(validate_identifier(review_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<ReviewedLocalChange> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        auto review = QM_TRY(database.get_review(review_id));
        // A review of another kind gets the same answer as a missing one.
        if (!review || review->kind != "local_changes") return fail("Review item not found");
        const auto held = database::review_token(review->details);
        if (!held || *held != review_token) {
            // Makes sure the review has a token before the call fails, so that a reloaded review
            // can be decided on even if it held none before.
            QM_TRY(database.ensure_review_token(review_id));
            return fail(std::string(reviews::kReviewChanged));
        }
        const auto cloud_hash = reviews::text_field(review->details, "cloudRevisionHash");
        const auto recorded_hash = reviews::text_field(review->details, "localHash");
        // Must come before the target is looked up, which reads the skill id without testing it.
        if (!review->skill_id) return fail("Review item has no skill");
        const auto& skill_id = *review->skill_id;
        const auto target = QM_TRY(review_target(root, database, *review));
        const auto precondition = QM_TRY(plans::path_precondition(target));
        std::optional<std::string> current_hash;
        // Anything other than a directory, such as a missing folder, leaves the hash empty. That
        // differs from every recorded hash, so a folder deleted since the review opened makes the
        // review stale.
        if (precondition.kind == "directory") current_hash = precondition.fingerprint;

        if (current_hash != recorded_hash) {
            // The diff base depends on the copy: a placement is compared with the cloud revision
            // named in the review, the library copy with the skill's current revision.
            const auto base_hash =
                review->placement_id ? cloud_hash : QM_TRY(database::current_revision(database, skill_id));
            std::optional<fsops::DiffSummary> diff;
            if (base_hash && current_hash) {
                const auto base = reviews::revision_content(root, *base_hash);
                // The diff is optional. A base folder that is gone, or a comparison that fails,
                // leaves it empty and the review is refreshed without one; only a path the guard
                // refuses ends the call here.
                if (fsops::is_real_directory(base)) {
                    QM_TRY(enforce_test_path(base));
                    if (auto summary = fsops::diff_directories(base, target)) diff = std::move(*summary);
                }
            }
            auto details = review->details;
            // Both fields are written even when empty, as null, so that no hash or diff of the
            // earlier content stays in the copied details.
            details["localHash"] = current_hash ? json::Value(*current_hash) : json::Value(nullptr);
            details["diff"] = diff ? json::to_value(*diff) : json::Value(nullptr);
            QM_TRY(database.open_review("local_changes", review->skill_id, review->placement_id, details,
                                        now()));
            // The refresh does not rescue this call: the decision was made on the old content, so
            // the caller has to show the review again.
            return fail(std::string(reviews::kReviewChanged));
        }

        ReviewedLocalChange reviewed;
        reviewed.candidate_revision_id = reviews::text_field(review->details, "candidateRevisionId");
        // Read under the same coordination as the hash check, so the state handed back belongs
        // with the content just verified.
        reviewed.state = QM_TRY(local_update_state(root, database, skill_id));
        reviewed.skill_id = skill_id;
        reviewed.review_token = std::string(review_token);
        reviewed.cloud_revision_hash = cloud_hash;
        reviewed.local_hash = recorded_hash;
        reviewed.library_copy = !review->placement_id;
        return reviewed;
    });
}

// Goes through the open local_changes reviews and updates those whose recorded cloud revision no
// longer fits the link. Returns how many it rewrote. Placement reviews only get a mark added,
// changed or removed; library copy reviews are opened anew against another revision.
Result<std::size_t> QuenmarrowService::invalidate_moved_local_change_candidates() {
    const auto root = QM_TRY(require_library());
    auto invalidate = [&]() -> Result<std::size_t> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        // The list is taken once, so reviews reopened inside the loop are not visited again in the
        // same pass.
        const auto open = QM_TRY(database.list_reviews());
        // Read at the first review that needs them, before anything here writes; most
        // checks find no such review and skip reading every link.
        std::optional<std::vector<database::LocalCloudLink>> links;
        std::size_t changed = 0;
        for (const auto& review : open) {
            if (review.kind != "local_changes" || !review.skill_id) continue;
            // A review that names a candidate revision is left alone; only those resting on the
            // recorded cloud hash are checked.
            if (reviews::text_field(review.details, "candidateRevisionId")) continue;
            const auto recorded = reviews::text_field(review.details, "cloudRevisionHash");
            if (!recorded) continue;
            if (!links) links = QM_TRY(database::local_cloud_links(database));
            const auto link =
                std::ranges::find(*links, *review.skill_id, &database::LocalCloudLink::skill_id);
            if (link == links->end()) continue;
            // What counts as installed differs: for a placement it is the hash last downloaded
            // through the link, for the library copy the skill's current revision.
            const auto installed = review.placement_id
                                       ? link->downloaded_hash
                                       : QM_TRY(database::current_revision(database, *review.skill_id));
            if (installed == recorded) continue;
            const auto& cloud = link->cloud_revision_hash;

            if (review.placement_id) {
                std::optional<std::string> wanted;
                // The mark is wanted only while the link's cloud hash differs from the recorded
                // one. With A recorded and B in the cloud, "withdrawnFor" becomes B; if the cloud
                // goes back to A, nothing is wanted and the mark is erased.
                if (cloud != recorded) wanted = cloud.value_or("");
                const auto present = review.details.find("withdrawnFor");
                // Compares the mark already there with the one wanted. Without this, each pass
                // would reopen an unchanged review and count it again; with B already marked and B
                // wanted, the review is skipped.
                const bool same = present == review.details.end()
                                      ? !wanted
                                      : (wanted && present->is_string() && *present == *wanted);
                if (same) continue;
                // The details are copied whole and only the mark is changed, so the recorded
                // hashes and the diff stay as they were.
                auto details = review.details;
                if (wanted)
                    details["withdrawnFor"] = *wanted;
                else
                    details.erase("withdrawnFor");
                QM_TRY(database.open_review("local_changes", review.skill_id, review.placement_id, details,
                                            now()));
                ++changed;
                continue;
            }

            // Without a current revision there is nothing to fall back on, and while the cloud
            // still has the recorded revision the review is still about the right one.
            if (!installed || cloud == recorded) continue;
            // Prefers a cloud revision that has not been downloaded yet. With A downloaded and B
            // in the cloud, the review is opened against B; with B already downloaded, or no cloud
            // hash, it is opened against the installed revision.
            const auto fallback = cloud && link->downloaded_hash != cloud ? *cloud : *installed;
            // The failure is kept and not returned at once: a library copy whose state cannot be
            // read still gets its review, through the second call, and the remaining reviews are
            // still checked.
            auto state = local_update_state(root, database, *review.skill_id);
            if (state)
                QM_TRY(open_library_local_change(root, database, *review.skill_id, *state, fallback,
                                                 std::nullopt));
            else
                QM_TRY(open_unreadable_library_local_change(root, database, *review.skill_id, fallback,
                                                            std::nullopt));
            ++changed;
        }
        return changed;
    };
    return with_coordinated_library_mutation(root, invalidate, CoordinationSteps{.share_connections = true});
}

}  // namespace quenmarrow::service
