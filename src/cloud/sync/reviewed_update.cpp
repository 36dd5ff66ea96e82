/*
 * Applies a reviewed update only while the consent, the offered revision and the local copies
 * still match the review. A review of a chosen revision installs that revision directly; any other
 * must find its candidate again among the catalog's pending updates. When the candidate or the
 * copies have moved, the review is renewed before the call fails, so the user has a fresh one to
 * decide on. A successful offered update ends with its plan bound to the review record.
 */
#include "cloud/sync/reviewed_update.h"

#include <algorithm>
#include <string>

#include "cloud/download/install_revision.h"
#include "cloud/sync/forced_placements.h"
#include "cloud/sync/review_messages.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_plans.h"
#include "cloud/sync/update_reviews.h"
#include "json/json.h"

namespace quenmarrow::cloud::sync {

namespace {

// An empty stored token matches nothing, not even an empty token in the consent. The candidate
// hash must agree as well, so a token alone does not approve other content.
bool consent_matches(const reviews::UpdateReviewRecord& record, const models::UpdateConsent& consent) {
    return !record.review_token.empty() && record.review_token == consent.review_token &&
           record.candidate.content_hash == consent.candidate_hash;
}

download::Bearer bearer_of(const catalog::OrganizationCatalog& catalog) {
    return {catalog.api_origin, catalog.access_token};
}

// Renews the review for the pending update, then fails with `message`.
Result<models::ChangePlan> renew_then_fail(SyncService& service, const catalog::OrganizationCatalog& catalog,
                                           const download::BundleHttp& bundle_http, const PendingUpdate& update,
                                           std::string_view message) {
    // If the renewal itself fails, its error is returned in place of `message`.
    QM_TRY(prepare_update_review(service, bearer_of(catalog), bundle_http, update));
    return fail(std::string(message));
}

Result<models::ChangePlan> apply_chosen_revision(const CloudAuth& auth, SyncService& service,
                                                 const catalog::CatalogHttpHandle& catalog_http,
                                                 const download::BundleHttpHandle& bundle_http,
                                                 const reviews::UpdateReviewRecord& record) {
    // The catalog is fetched here only to renew a stale review; a current one goes straight on to
    // the install.
    const bool current = QM_TRY(blocking([&] { return service.update_review_is_current(record); }));
    if (!current) {
        const auto catalog = QM_TRY(signed_in_catalog(auth, catalog_http));
        QM_TRY(renew_chosen_review(service, bearer_of(catalog), *bundle_http, record));
        return fail(std::string(kCopiesChangedSinceReview));
    }
    // Comes after the currency check, so a stale review is renewed even when a rename would have
    // to wait.
    QM_TRY(rename_waits(service, record));
    return download::prepare_reviewed_revision_with(
        auth, service, catalog_http, bundle_http,
        download::RevisionInstall{record.organization_id, record.cloud_skill_id, record.candidate.revision_id,
                                  record.candidate.content_hash},
        update_review_placement(record));
}

Result<models::ChangePlan> apply_offered_update(const CloudAuth& auth, SyncService& service,
                                                const catalog::CatalogHttpHandle& catalog_http,
                                                const download::BundleHttp& bundle_http,
                                                const reviews::UpdateReviewRecord& record) {
    QM_TRY(rename_waits(service, record));
    const auto catalog = QM_TRY(signed_in_catalog(auth, catalog_http));
    const auto check = QM_TRY(check_with_catalog(service, catalog));
    // Matched by local skill id alone, so the update found may offer another revision than the
    // reviewed one; the candidate comparison below settles that.
    const auto found = std::find_if(check.pending.begin(), check.pending.end(), [&](const PendingUpdate& update) {
        return update.item.local_skill_id == record.skill_id;
    });
    if (found == check.pending.end()) return fail(std::string(kUpdateNoLongerAvailable));
    PendingUpdate update = *found;
    // Compared before the local copies: if the review showed revision r7 and the catalog offers
    // r8, the review is rebuilt for r8 and nothing is applied, whatever the state of the copies.
    if (candidate_of(update) != record.candidate)
        return renew_then_fail(service, catalog, bundle_http, update, kCloudOffersAnotherRevision);
    const bool current = QM_TRY(blocking([&] { return service.update_review_is_current(record); }));
    if (!current) return renew_then_fail(service, catalog, bundle_http, update, kCopiesChangedSinceReview);

    // The name change the user saw in the review is the one they took.
    update.consented_name.reset();
    // A declared name that is absent or can't be read leaves the consent empty, so no name change
    // is passed as agreed.
    if (record.declared_name)
        if (auto change = json::read_value<models::DeclaredNameChange>(*record.declared_name))
            update.consented_name = std::move(*change);
    // No forced placement is given here, unlike a local-change take; the review is tied to the
    // plan afterwards by bind_reviewed_update.
    const auto plan = QM_TRY(prepare_update_plan(std::nullopt, {update}, catalog, bundle_http, service));
    switch (plan.status) {
        case models::ChangePlanStatus::Prepared:
            // Only a prepared plan is bound; the other statuses end in a message and the record is
            // left as it was.
            return blocking([&] { return service.bind_reviewed_update(plan.id, record); });
        case models::ChangePlanStatus::NeedsReview:
            return fail(std::string(kDeclaresAnotherName));
        default:
            return fail(std::string(download::kLibraryCopyChanged));
    }
}

}  // namespace

Result<models::ChangePlan> apply_update_review_with(const CloudAuth& auth, SyncService& service,
                                                    const catalog::CatalogHttpHandle& catalog_http,
                                                    const download::BundleHttpHandle& bundle_http,
                                                    std::string_view review_id,
                                                    const models::UpdateConsent& consent) {
    const auto record = QM_TRY(blocking([&] { return service.update_review(review_id); }));
    if (!consent_matches(record, consent)) {
        // Runs before the refusal so that the stored review has a token to consent with next time;
        // a failure here replaces the refusal.
        QM_TRY(blocking([&] { return service.ensure_review_token(review_id); }));
        return fail(std::string(kUpdateChangedSinceReview));
    }
    // Decides whether the catalog's current offer matters: a chosen revision is not required to be
    // the pending one.
    if (record.chosen_revision) return apply_chosen_revision(auth, service, catalog_http, bundle_http, record);
    return apply_offered_update(auth, service, catalog_http, *bundle_http, record);
}

}  // namespace quenmarrow::cloud::sync
