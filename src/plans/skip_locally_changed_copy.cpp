/*
 * Records in the database that a placement has drifted and opens a "local_changes" review
 * describing how it differs from the incoming content. The copied revision comes from an earlier
 * review if one names it, otherwise from the current revision, and it is also the base for the
 * name comparison. One timestamp serves both the observation and the review.
 */
#include "database/placements.h"
#include "fsops/folder_diff.h"
#include "reviews/declared_names.h"
#include "reviews/review_details.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::skip_locally_changed_copy(
    database::LibraryDatabase& database, const models::Placement& placement,
    const std::filesystem::path& incoming, std::string_view incoming_hash,
    const std::optional<std::string>& fingerprint, const std::optional<std::string>& current_revision_hash) {
    const auto time = now();
    // The revision the copy was made from stays that of its first review.
    std::optional<std::string> copied;
    // The search ends at the first matching review even if its details hold no usable hash; the
    // current revision then fills in.
    for (const auto& review : QM_TRY(database.list_reviews())) {
        if (review.kind != "local_changes" || review.placement_id != placement.id) continue;
        const auto member =
            review.details.is_object() ? review.details.find("copiedRevisionHash") : review.details.end();
        if (member != review.details.end() && member->is_string()) copied = member->get<std::string>();
        break;
    }
    if (!copied) copied = current_revision_hash;

    const auto root = QM_TRY(library_root());
    reviews::CopyLocalChange change;
    change.cloud_revision_hash = std::string(incoming_hash);
    change.copied_revision_hash = copied;
    if (root && copied) change.declared_name = reviews::naming_change(*root, *copied, incoming);
    QM_TRY(database::update_placement_observation(database, placement.id, models::PlacementStatus::Drifted,
                                                  fingerprint, time));

    // The diff is optional: without a fingerprint, with a refused path or after a failed
    // comparison, the review still opens without that summary.
    if (fingerprint && enforce_test_path(incoming) && enforce_test_path(placement.path)) {
        if (auto summary = fsops::diff_directories(incoming, placement.path))
            change.diff = std::move(*summary);
    }
    change.local_hash = fingerprint;
    change.path = placement.path;
    change.placement_id = placement.id;
    change.skill_id = placement.skill_id;
    const auto details = reviews::copy_local_change_details(change);
    return database.open_review("local_changes", placement.skill_id, placement.id, details, time);
}

}  // namespace quenmarrow::service
