// SyncService: every library call of the cloud sync. It is a download service
// (handed as is to the staging steps) and a metadata sync service; one
// local_cloud_links serves both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/download/download_service.h"
#include "cloud/sync/metadata_sync_service.h"
#include "database/cloud_links.h"
#include "error/core_error.h"
#include "models/reviews.h"
#include "models/settings.h"
#include "service/decision_records.h"
#include "reviews/rename_pause.h"
#include "reviews/review_details.h"
#include "reviews/update_review_record.h"

namespace quenmarrow::cloud::sync {

// An interface of pure virtual calls whose failures travel in the Result; the update check passes
// such an error on and stops at that step. The base is virtual so that a class reaching
// MetadataSyncService by several paths has just one of it.
class SyncService : public download::CloudDownloadService, public virtual MetadataSyncService {
public:
    // Declared again so that one override answers callers of either base; without it, a call
    // through SyncService would be ambiguous between the two.
    Result<std::vector<database::LocalCloudLink>> local_cloud_links() override = 0;

    // Empty when the skill has no open review. The check holds an update back when the record's
    // reason is "naming" and its candidate equals the offered revision.
    virtual Result<std::optional<reviews::UpdateReviewRecord>> open_update_review_for(
        std::string_view skill_id) = 0;
    virtual Result<bool> update_review_is_current(const reviews::UpdateReviewRecord& record) = 0;
    // The ids are the exceptions, not the targets: the check passes the skills with held updates,
    // and an empty list when none is held, so that no skill is excepted. The returned count goes
    // into reviews_changed.
    virtual Result<std::size_t> resolve_update_reviews_except(const std::vector<std::string>& skill_ids) = 0;
    // The check calls this for held updates only, with the revision the cloud offers now, and
    // counts each true as one changed review.
    virtual Result<bool> invalidate_update_review_for(std::string_view skill_id,
                                                      const reviews::UpdateCandidate& candidate) = 0;
    // The check's last step, called once the offered revisions have been recorded; its count is
    // added to reviews_changed.
    virtual Result<std::size_t> invalidate_moved_local_change_candidates() = 0;
    virtual Result<bool> rename_waits_except(std::string_view skill_id,
                                             const reviews::RenameException& exception) = 0;
    virtual Result<std::vector<models::LocalChangeSummary>> local_changes() = 0;
    // Gets one entry for each link that was offered a revision, including links already up to
    // date, all with the same check time. The list may be empty.
    virtual Result<void> record_cloud_check(
        const std::vector<database::CloudRevisionObservation>& checks) = 0;
    // Cannot fail.
    virtual void mark_updating(const std::vector<std::string>& skill_ids) = 0;
    virtual void finish_updating(const std::vector<std::string>& skill_ids) = 0;

    // Review decisions. Each takes the library coordination itself.
    virtual Result<std::optional<models::Settings>> read_settings() = 0;
    virtual Result<reviews::UpdateReviewRecord> update_review(std::string_view review_id) = 0;
    virtual Result<bool> ensure_review_token(std::string_view review_id) = 0;
    // Takes the id of an existing plan, so the plan has to be prepared before it can be tied to
    // the review.
    virtual Result<models::ChangePlan> bind_reviewed_update(std::string_view plan_id,
                                                            const reviews::UpdateReviewRecord& record) = 0;
    virtual Result<service::ReviewedLocalChange> verify_local_change_review(std::string_view review_id,
                                                                            std::string_view review_token) = 0;
    virtual Result<service::LocalChangeTarget> local_change_target(std::string_view review_id) = 0;
    virtual Result<bool> rename_waits_for_other_local_changes(std::string_view review_id) = 0;
    virtual Result<models::ChangePlan> prepare_keep_mine(const service::ForcedPlacement& decision) = 0;
    virtual Result<models::ChangePlan> prepare_take_cloud(const service::ForcedPlacement& decision) = 0;
    virtual Result<models::ChangePlan> prepare_keep_library(const service::ForcedPlacement& decision) = 0;
    virtual Result<models::ChangePlan> prepare_take_installed_library(const service::ForcedPlacement& decision) = 0;
    // None: a link changed since the plan was made, and the plan was cancelled.
    virtual Result<std::optional<models::ConfirmResult>> confirm_automatic_update(
        std::string_view plan_id, const std::vector<service::ExpectedLinkState>& expected) = 0;
};

}  // namespace quenmarrow::cloud::sync
