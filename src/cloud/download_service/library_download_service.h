// LibraryDownloadService: the download's library calls made on the one
// QuenmarrowService. Its staging areas are the library's own, recorded in the
// library database, so whatever a download leaves behind can be discarded by
// its record alone in any later run.
#pragma once

#include <memory>

#include "cloud/download/download_service.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::download {

// Adapts the service to the CloudDownloadService interface: each override calls the method of the
// same name on service_. Most pass arguments and result straight through;
// reconcile_same_content_revision_as_decided, new_staging_area and naming_shown convert a value on
// the way. The object keeps no state besides the shared pointer, so nothing is remembered between
// calls, and a plan id or an expected state has to be carried from one call to the next by the
// caller.
class LibraryDownloadService final : public CloudDownloadService {
public:
    // The pointer must not be null, since the overrides use it without a check. Sharing it keeps
    // the service alive for as long as this object exists.
    explicit LibraryDownloadService(std::shared_ptr<service::QuenmarrowService> service);

    Result<std::optional<std::filesystem::path>> library_root() override;
    Result<models::AppState> app_state() override;
    Result<std::vector<models::ReviewItem>> reviews() override;
    Result<std::vector<database::LocalCloudLink>> local_cloud_links() override;
    // kChosenRevision pins, kChosenCurrent clears the pin and any other choice leaves it.
    Result<bool> reconcile_same_content_revision_as_decided(std::string_view organization_id,
                                                            std::string_view cloud_skill_id,
                                                            std::string_view revision_id,
                                                            std::optional<std::int64_t> version,
                                                            std::string_view content_hash, int choice,
                                                            const ExpectedStates* expected) override;
    Result<void> check_reviewed_decision(const ForcedPlacement& decision,
                                         std::string_view local_skill_id) override;
    // Returns the plan itself and not a Result, so there is no error for a caller to test.
    models::ChangePlan completed_import_plan() override;
    Result<models::ConfirmResult> confirm_plan(std::string_view plan_id) override;

    Result<std::unique_ptr<StagingArea>> new_staging_area() override;
    // Needs just the path; an area still in hand can be discarded through its own object instead.
    Result<void> discard_staging(const std::filesystem::path& area) override;
    Result<models::ChangePlan> prepare_cloud_import(std::vector<staging::StagedCloudSkill> staged,
                                                    const ExpectedStates& expected) override;
    Result<models::ChangePlan> prepare_cloud_update(std::vector<staging::StagedCloudSkill> staged,
                                                    const std::optional<ForcedPlacement>& decision,
                                                    const ExpectedStates& expected) override;
    std::shared_ptr<staging::CloudInstallGate> cloud_install_gate(std::string_view organization_id,
                                                                  std::string_view cloud_skill_id) override;

    Result<void> open_update_review(const UpdateReviewRequest& request) override;
    Result<std::optional<models::DeclaredNameChange>> naming_shown(
        std::string_view installed_hash, const std::filesystem::path& content_folder) override;
    Result<models::LocalUpdateState> expected_update_state(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id) override;
    // The Result and the optional answer different questions: a call can succeed and still hold no
    // state, so both must be tested before the value is used.
    Result<std::optional<models::LocalUpdateState>> expected_update_state_or_hold(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id,
        std::string_view target_hash, const std::optional<RevisionCandidate>& candidate, bool allow) override;

private:
    std::shared_ptr<service::QuenmarrowService> service_;
};

// The pin that recording a same-content revision makes for a revision choice.
service::PinDecision pin_decision(int choice);

}  // namespace quenmarrow::cloud::download
