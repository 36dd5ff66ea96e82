// The re-check of a decision bound to a review, the recording of a cloud
// revision whose content the library already holds, and the cloud-link list
// of the configured library.
#include "database/cloud_links.h"
#include "reviews/library_local_changes.h"
#include "service/forced_placement.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

// The pointer names another revision, or the same one with another version.
bool points_elsewhere(const database::InstalledCloudPointer& pointer, std::string_view revision_id,
                      std::optional<std::int64_t> version) {
    // A pointer without a revision id counts as elsewhere, so it can still be reconciled.
    if (!pointer.cloud_revision_id || *pointer.cloud_revision_id != revision_id) return true;
    // The version counts only when the caller gives one. For the same revision id, stored 3 and
    // given 4 is elsewhere, while stored 3 and none given is not.
    return version && pointer.cloud_revision_version != version;
}

// Any decision but pin gives no value, which set_pinned_cloud_revision then receives as the pin.
// The caller must sort out leave beforehand, or it would be handled like a removal.
std::optional<std::string> pin_for(PinDecision decision, std::string_view revision_id) {
    if (decision == PinDecision::pin) return std::string(revision_id);
    return std::nullopt;
}

}  // namespace

Result<void> QuenmarrowService::check_reviewed_decision(const ForcedPlacement& decision,
                                                        std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    // Token and local state are both read inside one mutation, so they belong to the same moment.
    // Nothing stays locked after the return, so the answer speaks only for that moment.
    return with_coordinated_library_mutation(*root, [&]() -> Result<void> {
        auto database = QM_TRY(database::LibraryDatabase::open(*root));
        const auto state = QM_TRY(local_update_state(*root, database, skill_id));
        // Checked before the states are compared, so when both are out of date the caller gets the
        // token's error.
        QM_TRY(decision.check_token(database));
        if (state != decision.state) return fail(std::string(kReviewedCopyChanged));
        return {};
    });
}

Result<bool> QuenmarrowService::reconcile_same_content_revision_as_decided(
    std::string_view organization_id, std::string_view cloud_skill_id, std::string_view revision_id,
    std::optional<std::int64_t> version, std::string_view content_hash, PinDecision decision,
    const ReviewedStates* reviewed_states) {
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return with_coordinated_library_mutation(*root, [&]() -> Result<bool> {
        auto database = QM_TRY(database::LibraryDatabase::open(*root));
        const auto pointer =
            QM_TRY(database::installed_cloud_pointer(database, organization_id, cloud_skill_id));
        if (!pointer) return false;
        // Both hashes must be the wanted one. With download A, current revision B and wanted A the
        // answer is false, because the skill has moved on from what was downloaded.
        if (pointer->downloaded_hash != content_hash || pointer->current_revision_hash != content_hash)
            return false;
        const auto& skill_id = pointer->skill_id;
        // No map, or a map without this skill, means there is no reviewed state to hold it to. A
        // mismatch fails before anything is written.
        if (reviewed_states) {
            if (auto reviewed = reviewed_states->find(skill_id); reviewed != reviewed_states->end()) {
                if (QM_TRY(local_update_state(*root, database, skill_id)) != reviewed->second)
                    return fail(std::string(reviews::kStalePlan));
            }
        }
        const auto time = now();
        const database::CloudRevisionObservation observation{skill_id, std::string(revision_id),
                                                             std::string(content_hash), version, time};
        // An explicit decision sets or removes the pin whatever it was before; leave goes on to
        // the part below that respects an existing pin.
        if (decision != PinDecision::leave) {
            // The pin follows the pointer: with the pointer at r1 and a decision to pin r2, the
            // pin becomes r2 only if the reconciliation reports a change. Otherwise both stay and
            // the answer is false.
            if (points_elsewhere(*pointer, revision_id, version)) {
                const bool changed =
                    QM_TRY(database::reconcile_installed_cloud_revision(database, observation, false));
                if (changed)
                    QM_TRY(database::set_pinned_cloud_revision(database, skill_id,
                                                               pin_for(decision, revision_id)));
                return changed;
            }
            // The pointer already names this revision, so only the pin and the installed record
            // remain to be written, and only when the link has the content.
            const bool holds = QM_TRY(database::cloud_link_has_content(database, skill_id, content_hash));
            if (holds) {
                QM_TRY(
                    database::set_pinned_cloud_revision(database, skill_id, pin_for(decision, revision_id)));
                QM_TRY(database::record_installed_revision(database, skill_id, content_hash, revision_id,
                                                           version, time));
            }
            return holds;
        }
        const auto links = QM_TRY(database::local_cloud_links(database));
        const bool pinned =
            std::any_of(links.begin(), links.end(), [&](const database::LocalCloudLink& link) {
                // All three ids must agree, so a pin on another link of the same skill does not
                // hold this one back.
                return link.skill_id == skill_id && link.organization_id == organization_id &&
                       link.cloud_skill_id == cloud_skill_id && link.pinned_revision_id.has_value();
            });
        // A pinned link is not moved when the pin is to be left alone; the test comes first so
        // that the reconciliation is not even called.
        if (!pinned && QM_TRY(database::reconcile_installed_cloud_revision(database, observation, true)))
            return true;
        // Also reached when the link is pinned or nothing changed. Content that is already held
        // then still answers true.
        return database::cloud_link_has_content(database, skill_id, content_hash);
    });
}

Result<std::vector<database::LocalCloudLink>> QuenmarrowService::local_cloud_links() {
    auto root = QM_TRY(library_root());
    // No configured library gives an empty list here, while the decisions above fail in that case.
    if (!root) return std::vector<database::LocalCloudLink>();
    auto database = QM_TRY(database::LibraryDatabase::open(*root));
    return database::local_cloud_links(database);
}

}  // namespace quenmarrow::service
