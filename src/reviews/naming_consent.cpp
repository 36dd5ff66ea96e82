// Bindings of the reviewed state, and the consent check of a name change.
#include "reviews/naming_consent.h"

#include "reviews/declared_names.h"
#include "service/shared_operations.h"

namespace quenmarrow::reviews {

// Leaves the review id unset, so the binding covers an unchanged library copy in
// validate_library_copy_untouched but cannot account for a changed one.
models::ConfirmReviewedUpdate plain_binding(std::string_view skill_id,
                                            const models::CloudImportSource& source,
                                            std::string_view candidate_hash,
                                            const models::LocalUpdateState& reviewed) {
    models::ConfirmReviewedUpdate binding;
    binding.skill_id = std::string(skill_id);
    binding.candidate_revision_id = source.cloud_revision_id;
    binding.candidate_hash = std::string(candidate_hash);
    binding.candidate_version = source.cloud_revision_version;
    binding.reviewed = reviewed;
    return binding;
}

models::ConfirmReviewedUpdate import_binding(const std::filesystem::path& library_root,
                                             std::string_view skill_id, std::string_view candidate_hash,
                                             const std::filesystem::path& staged_folder,
                                             const models::LocalUpdateState& reviewed) {
    models::ConfirmReviewedUpdate binding;
    binding.skill_id = std::string(skill_id);
    binding.candidate_hash = std::string(candidate_hash);
    binding.reviewed = reviewed;
    // The name change starts from the installed hash of the same reviewed state that the binding
    // stores, so both describe one moment.
    binding.declared_name = naming_change(library_root, reviewed.installed_hash, staged_folder);
    return binding;
}

Result<void> check_review_naming(const std::filesystem::path& library_root,
                                 database::LibraryDatabase& database, std::string_view review_id,
                                 std::string_view presented_token, std::string_view installed_hash,
                                 const std::filesystem::path& candidate_folder, std::string_view refusal) {
    auto shown = naming_shown(library_root, installed_hash, candidate_folder);
    // Without a name change there is nothing to consent to, and the review is not even looked up.
    if (!shown) return {};
    auto review = QM_TRY(database.get_review(review_id));
    if (!review || review->status != "open") return fail(std::string(kReviewChanged));
    json::Value details = review->details.is_object() ? review->details : json::Value::object();
    const auto held = details.find("declaredName");
    const bool same_change = held != details.end() && *held == *shown;
    // Both tests are needed: the review must hold this very change, and the token must match those
    // details. The token is taken before the details are altered below.
    if (same_change && database::review_token(details) == std::optional<std::string>(presented_token))
        return {};
    // If "alpha" becomes "beta" and the review does not show it yet, the change is stored and this
    // call is refused. A later call presenting the token of the refreshed details is accepted.
    details["declaredName"] = std::move(*shown);
    QM_TRY(
        database.open_review(review->kind, review->skill_id, review->placement_id, details, service::now()));
    return fail(std::string(refusal));
}

}  // namespace quenmarrow::reviews
