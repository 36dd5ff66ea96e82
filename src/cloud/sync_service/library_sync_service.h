// LibrarySyncService: the cloud sync's library calls made on the one
// QuenmarrowService. The download and metadata calls are those of the two
// landed services, forwarded; the rest go to the service directly.
#pragma once

#include <memory>

#include "cloud/download_service/library_download_service.h"
#include "cloud/sync/sync_service.h"
#include "cloud/sync_service/library_metadata_sync_service.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::sync {

// Each override has to match a SyncService virtual exactly, so a changed signature fails to
// compile until the interface changes with it. In the Result types the outer layer says whether
// the call worked and the value inside carries the answer: a failed Result<bool> is not "false",
// and a successful one may hold false.
class LibrarySyncService : public SyncService {
public:
    // Takes a share in the service's ownership instead of a bare reference. Being explicit, it
    // keeps a service pointer from silently converting into a LibrarySyncService.
    explicit LibrarySyncService(std::shared_ptr<service::QuenmarrowService> service);

    // Download side.
    Result<std::optional<std::filesystem::path>> library_root() override;
    Result<models::AppState> app_state() override;
    Result<std::vector<models::ReviewItem>> reviews() override;
    Result<std::vector<database::LocalCloudLink>> local_cloud_links() override;
    // `choice` is a plain int, so the compiler accepts any integer here. `expected` is a pointer
    // where prepare_cloud_import and prepare_cloud_update take a reference, so this signature
    // alone does not force a caller to supply expected states.
    Result<bool> reconcile_same_content_revision_as_decided(
        std::string_view organization_id, std::string_view cloud_skill_id, std::string_view revision_id,
        std::optional<std::int64_t> version, std::string_view content_hash, int choice,
        const download::ExpectedStates* expected) override;
    Result<void> check_reviewed_decision(const download::ForcedPlacement& decision,
                                         std::string_view local_skill_id) override;
    models::ChangePlan completed_import_plan() override;
    // Names the plan by id instead of taking the ChangePlan, so changes a caller makes to its own
    // copy of a plan do not reach this call.
    Result<models::ConfirmResult> confirm_plan(std::string_view plan_id) override;
    // The caller becomes the sole owner of the returned object; handing it on takes a std::move.
    Result<std::unique_ptr<download::StagingArea>> new_staging_area() override;
    // Works from the folder path, so the StagingArea object itself is not needed for the call.
    Result<void> discard_staging(const std::filesystem::path& area) override;
    // `staged` is taken by value: a caller that is done with the list can std::move it in and
    // spare a copy of each staged skill.
    Result<models::ChangePlan> prepare_cloud_import(std::vector<staging::StagedCloudSkill> staged,
                                                    const download::ExpectedStates& expected) override;
    Result<models::ChangePlan> prepare_cloud_update(std::vector<staging::StagedCloudSkill> staged,
                                                    const std::optional<download::ForcedPlacement>& decision,
                                                    const download::ExpectedStates& expected) override;
    // Ownership is shared, so the gate stays alive while a caller still holds the returned
    // pointer.
    std::shared_ptr<staging::CloudInstallGate> cloud_install_gate(std::string_view organization_id,
                                                                  std::string_view cloud_skill_id) override;
    Result<void> open_update_review(const download::UpdateReviewRequest& request) override;
    Result<std::optional<models::DeclaredNameChange>> naming_shown(
        std::string_view installed_hash, const std::filesystem::path& content_folder) override;
    Result<models::LocalUpdateState> expected_update_state(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id) override;
    // The optional adds an outcome that expected_update_state lacks: a state, no state, or an
    // error. Callers have to test both layers before reading the state.
    Result<std::optional<models::LocalUpdateState>> expected_update_state_or_hold(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id,
        std::string_view target_hash, const std::optional<download::RevisionCandidate>& candidate,
        bool allow) override;

    // Metadata side.
    Result<void> remember_organization_roles(
        const std::vector<std::pair<std::string, models::OrganizationRole>>& roles) override;
    Result<std::size_t> apply_personal_favorites(
        const std::vector<std::pair<std::string, bool>>& favorites) override;
    // Both numbers are std::int64_t and sit side by side, so swapped arguments still compile: the
    // cloud's metadata version comes first, the generation second.
    Result<std::size_t> adopt_own_cloud_metadata(std::string_view skill_id,
                                                 std::int64_t cloud_metadata_version,
                                                 std::int64_t metadata_generation) override;
    Result<models::CloudMetadataApplyResult> apply_cloud_metadata(
        const std::vector<models::CloudMetadataUpdate>& updates) override;
    Result<void> open_metadata_conflicts(const std::vector<models::MetadataConflict>& conflicts) override;

    // Reviews, checks and marks.
    Result<std::optional<reviews::UpdateReviewRecord>> open_update_review_for(
        std::string_view skill_id) override;
    Result<bool> update_review_is_current(const reviews::UpdateReviewRecord& record) override;
    Result<std::size_t> resolve_update_reviews_except(const std::vector<std::string>& skill_ids) override;
    Result<bool> invalidate_update_review_for(std::string_view skill_id,
                                              const reviews::UpdateCandidate& candidate) override;
    Result<std::size_t> invalidate_moved_local_change_candidates() override;
    Result<bool> rename_waits_except(std::string_view skill_id,
                                     const reviews::RenameException& exception) override;
    Result<std::vector<models::LocalChangeSummary>> local_changes() override;
    Result<void> record_cloud_check(const std::vector<database::CloudRevisionObservation>& checks) override;
    // Neither this nor finish_updating returns a Result, so a caller gets no error value from
    // them. No guard object ties the two calls together either; pairing them on every exit path is
    // the caller's job.
    void mark_updating(const std::vector<std::string>& skill_ids) override;
    void finish_updating(const std::vector<std::string>& skill_ids) override;

    // Review decisions.
    Result<std::optional<models::Settings>> read_settings() override;
    Result<reviews::UpdateReviewRecord> update_review(std::string_view review_id) override;
    Result<bool> ensure_review_token(std::string_view review_id) override;
    Result<models::ChangePlan> bind_reviewed_update(std::string_view plan_id,
                                                    const reviews::UpdateReviewRecord& record) override;
    Result<service::ReviewedLocalChange> verify_local_change_review(std::string_view review_id,
                                                                    std::string_view review_token) override;
    Result<service::LocalChangeTarget> local_change_target(std::string_view review_id) override;
    Result<bool> rename_waits_for_other_local_changes(std::string_view review_id) override;
    // This and the three prepare calls after it share one parameter type and one return type, so
    // calling the wrong one compiles; only the name tells them apart.
    Result<models::ChangePlan> prepare_keep_mine(const service::ForcedPlacement& decision) override;
    Result<models::ChangePlan> prepare_take_cloud(const service::ForcedPlacement& decision) override;
    Result<models::ChangePlan> prepare_keep_library(const service::ForcedPlacement& decision) override;
    Result<models::ChangePlan> prepare_take_installed_library(const service::ForcedPlacement& decision) override;
    // Unlike confirm_plan, this can succeed with an empty optional, so code moved from one to the
    // other needs a branch for that case.
    Result<std::optional<models::ConfirmResult>> confirm_automatic_update(
        std::string_view plan_id, const std::vector<service::ExpectedLinkState>& expected) override;

private:
    // Declared before download_ and metadata_, so it is constructed first and destroyed last.
    // Reordering the members changes that order, whatever the constructor's initializer list says.
    std::shared_ptr<service::QuenmarrowService> service_;
    download::LibraryDownloadService download_;
    LibraryMetadataSyncService metadata_;
};

}  // namespace quenmarrow::cloud::sync
