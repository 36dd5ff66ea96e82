// CloudDownloadService: the calls of the library service that the download
// preparation and the installation make, with the names, results and texts of
// the service's own Parts; and StagingArea, one staging folder held by the
// service. The records are the service's own, from its header-only files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/cloud_links.h"
#include "error/core_error.h"
#include "fsops/content_manifest.h"
#include "fsops/tree_sink.h"
#include "models/change_plan.h"
#include "models/documents.h"
#include "models/library_state.h"
#include "models/plan_operation_parts.h"
#include "models/reviews.h"
#include "reviews/update_reviews.h"
#include "service/decision_records.h"
#include "staging/cloud_import.h"

namespace quenmarrow::cloud::download {

// Local skill id to the state a download expects to find.
using ExpectedStates = service::ReviewedStates;
using reviews::UpdateCandidate;
using reviews::UpdateReviewRequest;
using service::ForcedPlacement;
using service::RevisionCandidate;

// Gets the folder's sink and absolute path; its result is write_folder's.
using FolderWriter =
    std::function<Result<fsops::ContentManifest>(fsops::TreeSink& sink, const std::filesystem::path& folder)>;

class StagingArea {
public:
    virtual ~StagingArea() = default;
    virtual const std::filesystem::path& path() const = 0;
    // Creates the folder, runs the writer, then records what the sink created.
    virtual Result<fsops::ContentManifest> write_folder(std::string_view name,
                                                        const FolderWriter& writer) = 0;
    virtual Result<void> discard() = 0;
};

class CloudDownloadService {
public:
    virtual ~CloudDownloadService() = default;

    virtual Result<std::optional<std::filesystem::path>> library_root() = 0;
    virtual Result<models::AppState> app_state() = 0;
    virtual Result<std::vector<models::ReviewItem>> reviews() = 0;
    virtual Result<std::vector<database::LocalCloudLink>> local_cloud_links() = 0;
    // Choice 0 none, 1 chosen, 2 chosen and current; `expected` may be absent.
    virtual Result<bool> reconcile_same_content_revision_as_decided(std::string_view organization_id,
                                                                    std::string_view cloud_skill_id,
                                                                    std::string_view revision_id,
                                                                    std::optional<std::int64_t> version,
                                                                    std::string_view content_hash, int choice,
                                                                    const ExpectedStates* expected) = 0;
    virtual Result<void> check_reviewed_decision(const ForcedPlacement& decision,
                                                 std::string_view local_skill_id) = 0;
    virtual models::ChangePlan completed_import_plan() = 0;
    virtual Result<models::ConfirmResult> confirm_plan(std::string_view plan_id) = 0;

    virtual Result<std::unique_ptr<StagingArea>> new_staging_area() = 0;
    virtual Result<void> discard_staging(const std::filesystem::path& area) = 0;
    virtual Result<models::ChangePlan> prepare_cloud_import(std::vector<staging::StagedCloudSkill> staged,
                                                            const ExpectedStates& expected) = 0;
    virtual Result<models::ChangePlan> prepare_cloud_update(std::vector<staging::StagedCloudSkill> staged,
                                                            const std::optional<ForcedPlacement>& decision,
                                                            const ExpectedStates& expected) = 0;
    virtual std::shared_ptr<staging::CloudInstallGate> cloud_install_gate(
        std::string_view organization_id, std::string_view cloud_skill_id) = 0;

    virtual Result<void> open_update_review(const UpdateReviewRequest& request) = 0;
    virtual Result<std::optional<models::DeclaredNameChange>> naming_shown(
        std::string_view installed_hash, const std::filesystem::path& content_folder) = 0;
    virtual Result<models::LocalUpdateState> expected_update_state(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id) = 0;
    // None: the update is held and the library copy's local-change review is open.
    virtual Result<std::optional<models::LocalUpdateState>> expected_update_state_or_hold(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id,
        std::string_view target_hash, const std::optional<RevisionCandidate>& candidate, bool allow) = 0;
};

}  // namespace quenmarrow::cloud::download
