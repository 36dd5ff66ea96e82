// ScriptedSyncService: the cloud sync's library calls, scripted per test. The
// download calls go to a ScriptedDownloadService (real staging folders, real
// downloads); the metadata, review, check and mark calls are answered from the
// script here. Every call is logged in the download service's one log, and any
// can be made to fail or to throw the same way.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cloud/download/scripted_download_service.h"
#include "cloud/sync/own_metadata_write.h"
#include "cloud/sync/sync_service.h"

namespace quenmarrow::cloud::sync::testing_support {

using download::testing_support::ScriptedDownloadService;

// Answers the sync's service calls from fields a test fills in beforehand, and keeps the arguments
// of many calls for later assertions. Download-side calls go straight to the inner download
// service. The others first pass through enter(), so a scripted failure there returns before
// anything is recorded or answered; only the two void mark calls carry on after one. Those two
// share one set of marks, which is copied at each download write and each automatic confirmation
// to show what was marked at that moment. The class takes no lock of its own, so calls and test
// reads must not overlap across threads.
class ScriptedSyncService final : public SyncService {
public:
    // Public so that a test can script links, folders and failures on it directly; it also owns
    // the log that enter() writes to.
    ScriptedDownloadService downloads;

    // ---- the script ----------------------------------------------------------
    std::map<std::string, reviews::UpdateReviewRecord> open_reviews;  // local skill id -> its review
    // One answer for every record: update_review_is_current does not look at the record it is
    // given.
    bool review_current = true;
    // Returned as it stands, not worked out from the ids given, so a test sets it to the number it
    // wants the sync to see.
    std::size_t resolved_count = 0;
    std::set<std::string> rotated;  // skill ids invalidate_update_review_for answers true for
    // Answered for each adopted write, so three calls at the default answer 1 three times. Set it
    // to 0 for writes that adopt nothing.
    std::size_t adopted_each = 1;
    // Independent of how many updates are passed in: with two updates and the default, the result
    // still says 0 applied.
    std::size_t applied_count = 0;
    std::vector<models::CloudMetadataUpdate> skipped;  // apply_cloud_metadata's skipped list
    std::size_t favorites_count = 0;
    std::size_t moved_count = 0;
    bool rename_waiting = false;
    std::vector<models::LocalChangeSummary> changes;

    // ---- what the calls were given -------------------------------------------
    std::vector<std::pair<std::string, models::OrganizationRole>> roles;
    // Holds every id asked about, in call order and with repeats, including ids that have no open
    // review.
    std::vector<std::string> reviews_asked;
    // Replaced on each call, so it shows the last call only. Empty can mean no call or a call with
    // an empty list; calls_of() tells the two apart.
    std::vector<std::string> resolved_except;
    // Grows by one entry per call, whether or not the answer was true.
    std::vector<std::pair<std::string, reviews::UpdateCandidate>> invalidated;
    std::vector<OwnMetadataWrite> adopted;
    // The last batch only; a second apply_cloud_metadata replaces the first one's updates.
    std::vector<models::CloudMetadataUpdate> applied;
    std::vector<std::pair<std::string, bool>> favorites;
    std::vector<models::MetadataConflict> conflicts;
    std::vector<database::CloudRevisionObservation> recorded;
    // A multiset, because one id can be marked by two overlapping holders: after marking A twice
    // and finishing it once, A is still marked.
    std::multiset<std::string> updating;                // the marks now held
    // Finishing does not remove ids from here, so a test can still check marks after updating has
    // emptied.
    std::vector<std::string> ever_marked;               // every id ever marked, in order
    // Each entry is a set, so an id marked twice at that moment appears once.
    std::vector<std::set<std::string>> marks_at_stage;  // the marks while each download was written

    ScriptedSyncService() {
        // The hook captures this object, so the service must stay where it was built: a copy's
        // hook would still record into the first one.
        downloads.on_write = [this] { marks_at_stage.emplace_back(updating.begin(), updating.end()); };
    }

    // Goes first in each scripted call. QM_TRY hands a failure straight back to the caller, so the
    // call appears in the log but its arguments do not reach the record fields.
    Result<void> enter(const std::string& name) { return downloads.enter(name); }
    std::vector<std::string> log() const { return downloads.log(); }
    std::size_t calls_of(const std::string& name) const { return downloads.calls_of(name); }

    // ---- download side: the scripted download service ------------------------------
    Result<std::optional<std::filesystem::path>> library_root() override { return downloads.library_root(); }
    Result<models::AppState> app_state() override { return downloads.app_state(); }
    Result<std::vector<models::ReviewItem>> reviews() override { return downloads.reviews(); }
    Result<std::vector<database::LocalCloudLink>> local_cloud_links() override {
        return downloads.local_cloud_links();
    }
    Result<bool> reconcile_same_content_revision_as_decided(
        std::string_view organization_id, std::string_view cloud_skill_id, std::string_view revision_id,
        std::optional<std::int64_t> version, std::string_view content_hash, int choice,
        const download::ExpectedStates* expected) override {
        return downloads.reconcile_same_content_revision_as_decided(
            organization_id, cloud_skill_id, revision_id, version, content_hash, choice, expected);
    }
    Result<void> check_reviewed_decision(const download::ForcedPlacement& decision,
                                         std::string_view local_skill_id) override {
        return downloads.check_reviewed_decision(decision, local_skill_id);
    }
    models::ChangePlan completed_import_plan() override { return downloads.completed_import_plan(); }
    Result<models::ConfirmResult> confirm_plan(std::string_view plan_id) override {
        return downloads.confirm_plan(plan_id);
    }
    Result<std::unique_ptr<download::StagingArea>> new_staging_area() override {
        return downloads.new_staging_area();
    }
    Result<void> discard_staging(const std::filesystem::path& area) override {
        return downloads.discard_staging(area);
    }
    Result<models::ChangePlan> prepare_cloud_import(std::vector<staging::StagedCloudSkill> staged,
                                                    const download::ExpectedStates& expected) override {
        return downloads.prepare_cloud_import(std::move(staged), expected);
    }
    Result<models::ChangePlan> prepare_cloud_update(std::vector<staging::StagedCloudSkill> staged,
                                                    const std::optional<download::ForcedPlacement>& decision,
                                                    const download::ExpectedStates& expected) override {
        // staged is moved away here, so the emptiness check below has to read the download
        // service's own record of the call.
        auto plan = QM_TRY(downloads.prepare_cloud_update(std::move(staged), decision, expected));
        // An update with nothing in it has nothing to confirm, so its plan comes back already
        // Completed. back() needs at least one entry, which relies on the successful call above
        // having added it.
        if (downloads.updates.back().empty()) plan.status = models::ChangePlanStatus::Completed;
        return plan;
    }
    std::shared_ptr<staging::CloudInstallGate> cloud_install_gate(std::string_view organization_id,
                                                                  std::string_view cloud_skill_id) override {
        return downloads.cloud_install_gate(organization_id, cloud_skill_id);
    }
    Result<void> open_update_review(const download::UpdateReviewRequest& request) override {
        return downloads.open_update_review(request);
    }
    Result<std::optional<models::DeclaredNameChange>> naming_shown(
        std::string_view installed_hash, const std::filesystem::path& content_folder) override {
        return downloads.naming_shown(installed_hash, content_folder);
    }
    Result<models::LocalUpdateState> expected_update_state(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id) override {
        return downloads.expected_update_state(local_skill_id, pinned_revision_id);
    }
    Result<std::optional<models::LocalUpdateState>> expected_update_state_or_hold(
        std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id,
        std::string_view target_hash, const std::optional<download::RevisionCandidate>& candidate,
        bool allow) override {
        return downloads.expected_update_state_or_hold(local_skill_id, pinned_revision_id, target_hash,
                                                       candidate, allow);
    }

    // ---- metadata side ------------------------------------------------------------
    Result<void> remember_organization_roles(
        const std::vector<std::pair<std::string, models::OrganizationRole>>& given) override {
        QM_TRY(enter("remember_organization_roles"));
        // Assigned only after enter() succeeds, so a scripted failure leaves the roles of the
        // previous call in place.
        roles = given;
        return {};
    }
    Result<std::size_t> apply_personal_favorites(
        const std::vector<std::pair<std::string, bool>>& given) override {
        QM_TRY(enter("apply_personal_favorites"));
        favorites = given;
        return favorites_count;
    }
    Result<std::size_t> adopt_own_cloud_metadata(std::string_view skill_id, std::int64_t version,
                                                 std::int64_t generation) override {
        QM_TRY(enter("adopt_own_cloud_metadata"));
        // The id is copied into a string because the string_view may not outlive the call.
        adopted.push_back({std::string(skill_id), version, generation});
        return adopted_each;
    }
    Result<models::CloudMetadataApplyResult> apply_cloud_metadata(
        const std::vector<models::CloudMetadataUpdate>& updates) override {
        QM_TRY(enter("apply_cloud_metadata"));
        applied = updates;
        // Aggregate order matters: the skipped list comes first, then the count. Neither is
        // derived from updates.
        return models::CloudMetadataApplyResult{skipped, applied_count};
    }
    Result<void> open_metadata_conflicts(const std::vector<models::MetadataConflict>& given) override {
        QM_TRY(enter("open_metadata_conflicts"));
        conflicts = given;
        return {};
    }

    // ---- reviews, checks and marks ------------------------------------------------
    Result<std::optional<reviews::UpdateReviewRecord>> open_update_review_for(
        std::string_view skill_id) override {
        QM_TRY(enter("open_update_review_for"));
        // Recorded before the lookup, so a test also sees questions that found no review.
        reviews_asked.emplace_back(skill_id);
        // The map compares plain std::string keys, so the view has to be turned into a string for
        // find().
        auto found = open_reviews.find(std::string(skill_id));
        // No review is a successful empty answer, unlike update_review below, where an unknown id
        // is an error.
        if (found == open_reviews.end()) return std::optional<reviews::UpdateReviewRecord>{};
        return std::optional(found->second);
    }
    Result<bool> update_review_is_current(const reviews::UpdateReviewRecord&) override {
        QM_TRY(enter("update_review_is_current"));
        return review_current;
    }
    Result<std::size_t> resolve_update_reviews_except(const std::vector<std::string>& skill_ids) override {
        QM_TRY(enter("resolve_update_reviews_except"));
        resolved_except = skill_ids;
        return resolved_count;
    }
    Result<bool> invalidate_update_review_for(std::string_view skill_id,
                                              const reviews::UpdateCandidate& candidate) override {
        QM_TRY(enter("invalidate_update_review_for"));
        invalidated.emplace_back(std::string(skill_id), candidate);
        // The id stays in rotated, so asking again answers true again.
        return rotated.contains(std::string(skill_id));
    }
    Result<std::size_t> invalidate_moved_local_change_candidates() override {
        QM_TRY(enter("invalidate_moved_local_change_candidates"));
        return moved_count;
    }
    Result<bool> rename_waits_except(std::string_view, const reviews::RenameException& exception) override {
        QM_TRY(enter("rename_waits_except"));
        // A different exception fails the test without stopping it; the call still returns the
        // scripted answer. The skill id is not checked.
        EXPECT_EQ(exception, reviews::RenameException::none());
        return rename_waiting;
    }
    Result<std::vector<models::LocalChangeSummary>> local_changes() override {
        QM_TRY(enter("local_changes"));
        return changes;
    }
    Result<void> record_cloud_check(const std::vector<database::CloudRevisionObservation>& checks) override {
        QM_TRY(enter("record_cloud_check"));
        recorded = checks;
        return {};
    }
    // The method returns nothing, so a scripted failure is dropped and the marks are still set. A
    // scripted throw leaves before the loop and sets none.
    void mark_updating(const std::vector<std::string>& skill_ids) override {
        (void)enter("mark_updating");
        for (const auto& id : skill_ids) {
            updating.insert(id);
            ever_marked.push_back(id);
        }
    }
    void finish_updating(const std::vector<std::string>& skill_ids) override {
        (void)enter("finish_updating");
        // Erasing through the iterator removes one mark; erasing by value would remove every mark
        // for that id. Ids that are not marked are passed over.
        for (const auto& id : skill_ids)
            if (auto found = updating.find(id); found != updating.end()) updating.erase(found);
    }

    // ---- review decisions ----------------------------------------------------------
    std::optional<models::Settings> settings;
    // Separate from open_reviews, which is keyed by local skill id. A test that needs both lookups
    // to find a review fills both maps.
    std::map<std::string, reviews::UpdateReviewRecord> update_records;  // review id -> its record
    std::set<std::string> tokens_ensured;                               // review ids given a token
    std::optional<service::ReviewedLocalChange> local_change;           // verify's answer
    std::optional<service::LocalChangeTarget> change_target;            // local_change_target's answer
    bool other_change_waits = false;
    // Shared by the four prepare calls below, in call order, so a test can tell which choice was
    // made and with what binding.
    std::vector<std::pair<std::string, service::ForcedPlacement>> decided;  // preparation name, its binding

    Result<std::optional<models::Settings>> read_settings() override {
        QM_TRY(enter("read_settings"));
        // Unset settings are a successful empty answer, as when no settings file exists; a read
        // error has to be scripted through enter().
        return settings;
    }
    Result<reviews::UpdateReviewRecord> update_review(std::string_view review_id) override {
        QM_TRY(enter("update_review"));
        auto found = update_records.find(std::string(review_id));
        if (found == update_records.end()) return std::unexpected(CoreError("This review is no longer open."));
        return found->second;
    }
    Result<bool> ensure_review_token(std::string_view review_id) override {
        QM_TRY(enter("ensure_review_token"));
        // True only the first time an id is seen. A test can put the id in tokens_ensured
        // beforehand to get false at once. The id is not looked up in update_records.
        return tokens_ensured.insert(std::string(review_id)).second;
    }
    // Makes a fresh Prepared plan around whatever id it is given; neither the id nor the record is
    // checked against earlier calls.
    Result<models::ChangePlan> bind_reviewed_update(std::string_view plan_id,
                                                    const reviews::UpdateReviewRecord&) override {
        QM_TRY(enter("bind_reviewed_update"));
        models::ChangePlan plan;
        plan.id = std::string(plan_id);
        plan.kind = "cloud_update";
        plan.status = models::ChangePlanStatus::Prepared;
        return plan;
    }
    Result<service::ReviewedLocalChange> verify_local_change_review(std::string_view,
                                                                    std::string_view review_token) override {
        QM_TRY(enter("verify_local_change_review"));
        if (!local_change) return std::unexpected(CoreError("This review is no longer open."));
        // Works on a copy, so the scripted change keeps its own token and can be verified again
        // with another one. The review id is not compared.
        auto verified = *local_change;
        verified.review_token = std::string(review_token);
        return verified;
    }
    Result<service::LocalChangeTarget> local_change_target(std::string_view) override {
        QM_TRY(enter("local_change_target"));
        // Leaving change_target unset is how a test plays a skill that cannot take the cloud
        // version.
        if (!change_target) return std::unexpected(CoreError("Only downloaded skills can take the cloud version"));
        return *change_target;
    }
    Result<bool> rename_waits_for_other_local_changes(std::string_view) override {
        QM_TRY(enter("rename_waits_for_other_local_changes"));
        return other_change_waits;
    }
    Result<models::ChangePlan> prepare_keep_mine(const service::ForcedPlacement& decision) override {
        return decide("prepare_keep_mine", decision);
    }
    Result<models::ChangePlan> prepare_take_cloud(const service::ForcedPlacement& decision) override {
        return decide("prepare_take_cloud", decision);
    }
    Result<models::ChangePlan> prepare_keep_library(const service::ForcedPlacement& decision) override {
        return decide("prepare_keep_library", decision);
    }
    Result<models::ChangePlan> prepare_take_installed_library(const service::ForcedPlacement& decision) override {
        return decide("prepare_take_installed_library", decision);
    }

    // ---- automatic confirmation -------------------------------------------------
    bool automatic_cancels = false;  // answer none, as when a link changed
    std::vector<std::pair<std::string, std::vector<service::ExpectedLinkState>>> automatic_confirms;
    // Filled together with automatic_confirms, so entry n of both belongs to the same
    // confirmation.
    std::vector<std::set<std::string>> marks_at_confirm;  // the marks while each confirmation ran

    Result<std::optional<models::ConfirmResult>> confirm_automatic_update(
        std::string_view plan_id, const std::vector<service::ExpectedLinkState>& expected) override {
        QM_TRY(enter("confirm_automatic_update"));
        automatic_confirms.emplace_back(std::string(plan_id), expected);
        marks_at_confirm.emplace_back(updating.begin(), updating.end());
        // Checked after both records are made, so a cancelled confirmation still shows up in them.
        // The empty optional is a success without a result, distinct from an error.
        if (automatic_cancels) return std::optional<models::ConfirmResult>();
        models::ConfirmResult result;
        result.plan.id = std::string(plan_id);
        result.plan.kind = "cloud_update";
        result.plan.status = models::ChangePlanStatus::Completed;
        return std::optional(std::move(result));
    }

private:
    // The name serves three times: as the log entry, as the tag in decided and as the plan id. A
    // plan with id "prepare_keep_mine" thus shows which call made it, but two calls of the same
    // kind give equal ids.
    Result<models::ChangePlan> decide(const std::string& name, const service::ForcedPlacement& decision) {
        QM_TRY(enter(name));
        decided.emplace_back(name, decision);
        models::ChangePlan plan;
        plan.id = name;
        plan.status = models::ChangePlanStatus::Prepared;
        return plan;
    }
};

}  // namespace quenmarrow::cloud::sync::testing_support
