/*
 * Joins the download, metadata and review sides of the sync in one object built on a single shared
 * service. Each call goes to one of three members: download_ for library state, staging, imports
 * and update preparation, metadata_ for roles, favorites and cloud metadata, and service_ directly
 * for reviews, local changes and automatic updates. Arguments and results pass through unaltered,
 * with no lock, cache or check added on the way.
 */
#include "cloud/sync_service/library_sync_service.h"

namespace quenmarrow::cloud::sync {

// The last initialiser moves from the parameter and leaves it empty. Members are initialised in
// the order they are declared, not the order listed here, so metadata_ must be declared after the
// other two.
LibrarySyncService::LibrarySyncService(std::shared_ptr<service::QuenmarrowService> service)
    : service_(service), download_(service), metadata_(std::move(service)) {}

Result<std::optional<std::filesystem::path>> LibrarySyncService::library_root() {
    return download_.library_root();
}
Result<models::AppState> LibrarySyncService::app_state() { return download_.app_state(); }
Result<std::vector<models::ReviewItem>> LibrarySyncService::reviews() { return download_.reviews(); }
// The metadata service has a call of the same name; here the answer is taken through download_.
Result<std::vector<database::LocalCloudLink>> LibrarySyncService::local_cloud_links() {
    return download_.local_cloud_links();
}
// `expected` is a plain pointer handed on as it is: nothing here takes ownership of it or tests it
// for null. `choice` is likewise passed on without a range check.
Result<bool> LibrarySyncService::reconcile_same_content_revision_as_decided(
    std::string_view organization_id, std::string_view cloud_skill_id, std::string_view revision_id,
    std::optional<std::int64_t> version, std::string_view content_hash, int choice,
    const download::ExpectedStates* expected) {
    return download_.reconcile_same_content_revision_as_decided(organization_id, cloud_skill_id, revision_id,
                                                                version, content_hash, choice, expected);
}
Result<void> LibrarySyncService::check_reviewed_decision(const download::ForcedPlacement& decision,
                                                         std::string_view local_skill_id) {
    return download_.check_reviewed_decision(decision, local_skill_id);
}
// Returns a bare plan with no Result around it, so this call has no way to report an error.
models::ChangePlan LibrarySyncService::completed_import_plan() { return download_.completed_import_plan(); }
// Goes by the plan's id alone. confirm_automatic_update also takes the link states the caller
// expects and may succeed without a ConfirmResult.
Result<models::ConfirmResult> LibrarySyncService::confirm_plan(std::string_view plan_id) {
    return download_.confirm_plan(plan_id);
}
// On success the caller becomes the sole owner of the area; this object keeps no pointer to it.
Result<std::unique_ptr<download::StagingArea>> LibrarySyncService::new_staging_area() {
    return download_.new_staging_area();
}
// Takes the path, not the StagingArea object, so a unique_ptr the caller still holds is not reset
// by this call.
Result<void> LibrarySyncService::discard_staging(const std::filesystem::path& area) {
    return download_.discard_staging(area);
}
// The staged list is taken by value and moved on, so a caller that moves its list in pays for no
// copy and must not use it afterwards.
Result<models::ChangePlan> LibrarySyncService::prepare_cloud_import(
    std::vector<staging::StagedCloudSkill> staged, const download::ExpectedStates& expected) {
    return download_.prepare_cloud_import(std::move(staged), expected);
}
// Unlike prepare_cloud_import this can carry a forced placement. An empty `decision` is passed on
// as empty, not replaced by a default.
Result<models::ChangePlan> LibrarySyncService::prepare_cloud_update(
    std::vector<staging::StagedCloudSkill> staged, const std::optional<download::ForcedPlacement>& decision,
    const download::ExpectedStates& expected) {
    return download_.prepare_cloud_update(std::move(staged), decision, expected);
}
// The gate is shared, so the pointer returned keeps it alive for as long as the caller holds it.
std::shared_ptr<staging::CloudInstallGate> LibrarySyncService::cloud_install_gate(
    std::string_view organization_id, std::string_view cloud_skill_id) {
    return download_.cloud_install_gate(organization_id, cloud_skill_id);
}
Result<void> LibrarySyncService::open_update_review(const download::UpdateReviewRequest& request) {
    return download_.open_update_review(request);
}
// Two layers to test: a failed Result is an error, while an empty optional inside a good one means
// there is no name change to show.
Result<std::optional<models::DeclaredNameChange>> LibrarySyncService::naming_shown(
    std::string_view installed_hash, const std::filesystem::path& content_folder) {
    return download_.naming_shown(installed_hash, content_folder);
}
// Answers a state or an error and nothing between; the variant below adds a third outcome.
Result<models::LocalUpdateState> LibrarySyncService::expected_update_state(
    std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id) {
    return download_.expected_update_state(local_skill_id, pinned_revision_id);
}
// A good Result may still hold no state, so a caller has to test the Result and then the optional
// before reading it. `candidate` may be empty and is passed on that way.
Result<std::optional<models::LocalUpdateState>> LibrarySyncService::expected_update_state_or_hold(
    std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id,
    std::string_view target_hash, const std::optional<download::RevisionCandidate>& candidate, bool allow) {
    return download_.expected_update_state_or_hold(local_skill_id, pinned_revision_id, target_hash, candidate,
                                                   allow);
}

// The five calls from here go to metadata_, which works on the same service as download_, so both
// sides act on one library.
Result<void> LibrarySyncService::remember_organization_roles(
    const std::vector<std::pair<std::string, models::OrganizationRole>>& roles) {
    return metadata_.remember_organization_roles(roles);
}
Result<std::size_t> LibrarySyncService::apply_personal_favorites(
    const std::vector<std::pair<std::string, bool>>& favorites) {
    return metadata_.apply_personal_favorites(favorites);
}
Result<std::size_t> LibrarySyncService::adopt_own_cloud_metadata(std::string_view skill_id,
                                                                 std::int64_t cloud_metadata_version,
                                                                 std::int64_t metadata_generation) {
    return metadata_.adopt_own_cloud_metadata(skill_id, cloud_metadata_version, metadata_generation);
}
// The whole batch goes down in one call, so how a partly failing batch is treated is settled below
// this class.
Result<models::CloudMetadataApplyResult> LibrarySyncService::apply_cloud_metadata(
    const std::vector<models::CloudMetadataUpdate>& updates) {
    return metadata_.apply_cloud_metadata(updates);
}
Result<void> LibrarySyncService::open_metadata_conflicts(
    const std::vector<models::MetadataConflict>& conflicts) {
    return metadata_.open_metadata_conflicts(conflicts);
}

// From here on the calls go straight to service_. An empty optional is a successful answer without
// a record, not a failure.
Result<std::optional<reviews::UpdateReviewRecord>> LibrarySyncService::open_update_review_for(
    std::string_view skill_id) {
    return service_->open_update_review_for(skill_id);
}
// Takes the record itself, so the test is made on the copy the caller holds. In a Result<bool>,
// false is a successful answer; testing the Result alone does not reveal it.
Result<bool> LibrarySyncService::update_review_is_current(const reviews::UpdateReviewRecord& record) {
    return service_->update_review_is_current(record);
}
// An empty list is passed on too and not treated as nothing to do, because the ids are exceptions
// by the method's name.
Result<std::size_t> LibrarySyncService::resolve_update_reviews_except(
    const std::vector<std::string>& skill_ids) {
    return service_->resolve_update_reviews_except(skill_ids);
}
Result<bool> LibrarySyncService::invalidate_update_review_for(std::string_view skill_id,
                                                              const reviews::UpdateCandidate& candidate) {
    return service_->invalidate_update_review_for(skill_id, candidate);
}
Result<std::size_t> LibrarySyncService::invalidate_moved_local_change_candidates() {
    return service_->invalidate_moved_local_change_candidates();
}
// `exception` is an ordinary argument for the service, not an error being thrown.
Result<bool> LibrarySyncService::rename_waits_except(std::string_view skill_id,
                                                     const reviews::RenameException& exception) {
    return service_->rename_waits_except(skill_id, exception);
}
Result<std::vector<models::LocalChangeSummary>> LibrarySyncService::local_changes() {
    return service_->local_changes();
}
Result<void> LibrarySyncService::record_cloud_check(
    const std::vector<database::CloudRevisionObservation>& checks) {
    return service_->record_cloud_check(checks);
}
// Nothing in this class remembers the ids or pairs the two calls. A caller that marks skills has
// to hand the same ids to finish_updating itself, also on the paths where the update fails.
void LibrarySyncService::mark_updating(const std::vector<std::string>& skill_ids) {
    service_->mark_updating(skill_ids);
}
void LibrarySyncService::finish_updating(const std::vector<std::string>& skill_ids) {
    service_->finish_updating(skill_ids);
}

// An empty optional, meaning no settings, is kept apart from a failed read.
Result<std::optional<models::Settings>> LibrarySyncService::read_settings() { return service_->read_settings(); }
// Looks up by review id and has no empty answer, unlike open_update_review_for, so a missing
// record can only come back as an error.
Result<reviews::UpdateReviewRecord> LibrarySyncService::update_review(std::string_view review_id) {
    return service_->update_review(review_id);
}
Result<bool> LibrarySyncService::ensure_review_token(std::string_view review_id) {
    return service_->ensure_review_token(review_id);
}
// The plan is named by id but the review is passed whole, so the caller must first read the
// record, through update_review or open_update_review_for.
Result<models::ChangePlan> LibrarySyncService::bind_reviewed_update(std::string_view plan_id,
                                                                    const reviews::UpdateReviewRecord& record) {
    return service_->bind_reviewed_update(plan_id, record);
}
// Id and token are both string views, so a swap would compile; the id goes first. The comparison
// of the token is left to the service.
Result<service::ReviewedLocalChange> LibrarySyncService::verify_local_change_review(std::string_view review_id,
                                                                                    std::string_view review_token) {
    return service_->verify_local_change_review(review_id, review_token);
}
Result<service::LocalChangeTarget> LibrarySyncService::local_change_target(std::string_view review_id) {
    return service_->local_change_target(review_id);
}
Result<bool> LibrarySyncService::rename_waits_for_other_local_changes(std::string_view review_id) {
    return service_->rename_waits_for_other_local_changes(review_id);
}
// This and the three calls after it bypass download_, which prepare_cloud_update goes through.
// They answer a ChangePlan and not a ConfirmResult, so confirming the plan is a separate call.
Result<models::ChangePlan> LibrarySyncService::prepare_keep_mine(const service::ForcedPlacement& decision) {
    return service_->prepare_keep_mine(decision);
}
Result<models::ChangePlan> LibrarySyncService::prepare_take_cloud(const service::ForcedPlacement& decision) {
    return service_->prepare_take_cloud(decision);
}
Result<models::ChangePlan> LibrarySyncService::prepare_keep_library(const service::ForcedPlacement& decision) {
    return service_->prepare_keep_library(decision);
}
Result<models::ChangePlan> LibrarySyncService::prepare_take_installed_library(
    const service::ForcedPlacement& decision) {
    return service_->prepare_take_installed_library(decision);
}
// Three outcomes reach the caller: an error, a ConfirmResult, or success with nothing in it. The
// last must not be taken for a confirmed update.
Result<std::optional<models::ConfirmResult>> LibrarySyncService::confirm_automatic_update(
    std::string_view plan_id, const std::vector<service::ExpectedLinkState>& expected) {
    return service_->confirm_automatic_update(plan_id, expected);
}

}  // namespace quenmarrow::cloud::sync
