// Each operation stages at most one candidate and discards its area before
// returning, whether the review opened or not. No lock is held across steps.
#include "cloud/sync/update_reviews.h"

#include <cstdio>

#include "cloud/sync/update_plans.h"

namespace quenmarrow::cloud::sync {

namespace {

// The two types order their fields differently: the version comes first here but last in the
// candidate, so the initializer order matters.
catalog::TargetRevision target_of(const reviews::UpdateCandidate& candidate) {
    return {candidate.version, candidate.revision_id, candidate.content_hash};
}

// Stages the candidate, opens the review over its content, discards the area.
Result<void> open_over_staged(SyncService& service, const download::Bearer& bearer,
                              const download::BundleHttp& bundle_http, reviews::UpdateReviewRequest request) {
    return blocking([&]() -> Result<void> {
        const auto area =
            QM_TRY(download::stage_candidate(service, bundle_http, bearer, target_of(request.candidate)));
        // Callers leave this path empty because the area is known only once staging has succeeded.
        request.staged_content = area / "content";
        // The result is kept until the area has been discarded, so a failed opening cleans up too.
        // If staging itself fails, the step ends above and no review is opened.
        auto opened = service.open_update_review(request);
        (void)service.discard_staging(area);
        return opened;
    });
}

}  // namespace

std::size_t prepare_update_reviews(const download::Bearer& bearer, const download::BundleHttp& bundle_http,
                                   SyncService& service, const std::vector<PendingUpdate>& pending) {
    std::size_t count = 0;
    for (const auto& update : pending) {
        if (!update.pinned_revision_id) continue;
        auto prepared = prepare_update_review(service, bearer, bundle_http, update);
        // A failure is printed and the loop goes on, so one skill cannot block the others. Of
        // three pinned updates where one fails, one is already current and one opens, the count is
        // 1.
        if (!prepared)
            std::fprintf(stderr, "Quenmarrow could not prepare an update review: %s\n",
                         prepared.error().message().c_str());
        else if (*prepared)
            ++count;
    }
    return count;
}

Result<bool> prepare_update_review(SyncService& service, const download::Bearer& bearer,
                                   const download::BundleHttp& bundle_http, const PendingUpdate& update) {
    const auto candidate = candidate_of(update);
    // Decides before any download whether staging is needed: yes when no review is open, when the
    // open one covers another candidate, or when it covers this one but is no longer current.
    auto must_open = [&]() -> Result<bool> {
        auto review = QM_TRY(service.open_update_review_for(update.item.local_skill_id));
        if (!review) return true;
        // Tested ahead of the candidate comparison, so a review bound to a chosen revision is left
        // alone even when the catalog offers a different candidate.
        if (review->chosen_revision) return false;
        if (review->candidate != candidate) return true;
        return !QM_TRY(service.update_review_is_current(*review));
    };
    if (!QM_TRY(blocking(must_open))) return false;
    QM_TRY(open_over_staged(service, bearer, bundle_http,
                            reviews::UpdateReviewRequest{candidate,
                                                         update.item.from_version,
                                                         update.item.local_skill_id,
                                                         update.request.organization.id,
                                                         update.request.skill.id,
                                                         update.item.slug,
                                                         update.hold_reason,
                                                         {},
                                                         false}));
    return true;
}

// Rebuilds the review from the record's own candidate, without comparing it to the catalog or
// asking whether it is still current, so each call stages again. The final true sets it apart from
// the reviews a check opens, which pass false.
Result<void> renew_chosen_review(SyncService& service, const download::Bearer& bearer,
                                 const download::BundleHttp& bundle_http,
                                 const reviews::UpdateReviewRecord& record) {
    return open_over_staged(service, bearer, bundle_http,
                            reviews::UpdateReviewRequest{record.candidate,
                                                         std::nullopt,
                                                         record.skill_id,
                                                         record.organization_id,
                                                         record.cloud_skill_id,
                                                         record.slug,
                                                         "naming",
                                                         {},
                                                         true});
}

Result<void> rename_waits(SyncService& service, const reviews::UpdateReviewRecord& record) {
    // A review that declares no name change passes at once, without reading anything.
    if (!record.declared_name) return {};
    // No exception is granted, so a waiting copy of this same skill counts as well. A failed read
    // is returned as its own error, not as the waiting text.
    const bool waits = QM_TRY(blocking(
        [&] { return service.rename_waits_except(record.skill_id, reviews::RenameException::none()); }));
    if (waits) return fail(std::string(kRenameWaits));
    return {};
}

}  // namespace quenmarrow::cloud::sync
