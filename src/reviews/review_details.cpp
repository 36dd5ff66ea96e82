/*
 * Turns the details of update, local-change and failure reviews from plain structs into JSON
 * values, and reads an update candidate back. Each json_form overload ties a struct's members to
 * their stored keys, and the conversion functions at the end pass the struct to json::to_value,
 * which works from that form. The forms have deduced return types, so each has to be defined
 * before the code that uses it. UpdateCandidate has its form in the header, and update details
 * embed it as a nested record.
 */
#include "reviews/review_details.h"

namespace quenmarrow::reviews {

// Other code looks these keys up by their text: naming_review_holds reads installedHash,
// installedVersion and both revision ids, and validate_reviewed_update reads chosenRevision.
// Renaming a key here alone would make those lookups find nothing, and a naming review would then
// be refused as changed.
constexpr auto json_form(json::Tag<UpdateReviewDetails>) {
    using D = UpdateReviewDetails;
    return json::record(
        "UpdateReviewDetails", json::field("candidate", &D::candidate),
        json::field("chosenRevision", &D::chosen_revision), json::field("cloudSkillId", &D::cloud_skill_id),
        json::field("declaredName", &D::declared_name), json::field("destinations", &D::destinations),
        json::field("diff", &D::diff), json::field("installedHash", &D::installed_hash),
        json::field("installedRevisionId", &D::installed_revision_id),
        json::field("installedRevisionVersion", &D::installed_revision_version),
        json::field("installedVersion", &D::installed_version), json::field("localHash", &D::local_hash),
        json::field("organizationId", &D::organization_id),
        json::field("pinnedRevisionId", &D::pinned_revision_id), json::field("reason", &D::reason),
        json::field("skillId", &D::skill_id), json::field("slug", &D::slug),
        json::field("summary", &D::summary));
}

// There is no candidateRevisionId here, so details written from this form do not meet the
// exemption validate_reviewed_update gives to local changes that name their candidate.
constexpr auto json_form(json::Tag<CopyLocalChange>) {
    using C = CopyLocalChange;
    return json::record("CopyLocalChange", json::field("cloudRevisionHash", &C::cloud_revision_hash),
                        json::field("copiedRevisionHash", &C::copied_revision_hash),
                        json::field("declaredName", &C::declared_name), json::field("diff", &C::diff),
                        json::field("localHash", &C::local_hash), json::field("path", &C::path),
                        json::field("placementId", &C::placement_id), json::field("skillId", &C::skill_id));
}

// A candidateRevisionId stored as text tells validate_reviewed_update that the review names its
// own candidate, while null does not. "scope" has no member and is added by
// library_local_change_details.
constexpr auto json_form(json::Tag<LibraryLocalChange>) {
    using L = LibraryLocalChange;
    return json::record("LibraryLocalChange", json::field("candidateRevisionId", &L::candidate_revision_id),
                        json::field("candidateRevisionVersion", &L::candidate_revision_version),
                        json::field("cloudRevisionHash", &L::cloud_revision_hash),
                        json::field("diff", &L::diff), json::field("localHash", &L::local_hash),
                        json::field("path", &L::path), json::field("skillId", &L::skill_id),
                        json::omitted("summary", &L::summary));
}

// UpdateFailure holds a list of these, so this form is needed when update_failed_details converts
// its copyStates.
constexpr auto json_form(json::Tag<CopyRestoreState>) {
    return json::record("CopyRestoreState", json::field("path", &CopyRestoreState::path),
                        json::field("state", &CopyRestoreState::state));
}

constexpr auto json_form(json::Tag<UpdateFailure>) {
    using F = UpdateFailure;
    return json::record("UpdateFailure", json::field("copies", &F::copies),
                        json::field("copyStates", &F::copy_states), json::field("message", &F::message),
                        json::field("planId", &F::plan_id), json::field("planKind", &F::plan_kind),
                        json::field("reason", &F::reason), json::field("skillId", &F::skill_id),
                        json::field("summary", &F::summary), json::field("workingState", &F::working_state));
}

// Stored JSON may not fit the form, so reading can fail, while writing cannot. Both directions use
// the same form, which keeps their keys alike.
Result<UpdateCandidate> read_update_candidate(const json::Value& value) {
    return json::read_value<UpdateCandidate>(value);
}

json::Value write_update_candidate(const UpdateCandidate& candidate) { return json::to_value(candidate); }

json::Value update_review_details(const UpdateReviewDetails& details) { return json::to_value(details); }

json::Value copy_local_change_details(const CopyLocalChange& change) { return json::to_value(change); }

json::Value library_local_change_details(const LibraryLocalChange& change) {
    auto details = json::to_value(change);
    // The scope is the same for every library change, so it is set on the converted value and not
    // carried in the struct. Details of a changed copy have no such key.
    details["scope"] = "library";
    return details;
}

json::Value update_failed_details(const UpdateFailure& failure) { return json::to_value(failure); }

}  // namespace quenmarrow::reviews
