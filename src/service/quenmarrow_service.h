// QuenmarrowService: the one library service object of the process, always
// held in a std::shared_ptr. Every library operation is a member; each member
// is defined in the folder of the subsystem it belongs to (settings and
// configuration here, the coordination frame in plans/, recovery in recovery/).
// The settings are never cached: every operation reads "settings.json" afresh.
// Watcher locks are taken in the order watcher_lifecycle, event_callback,
// running_watcher, retired_watchers, then the folder-access manager's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/cloud_links.h"
#include "database/cloud_outbox.h"
#include "database/library_database.h"
#include "error/core_error.h"
#include "fsops/folder_diff.h"
#include "fsops/replace_tree.h"
#include "fsops/tree_hash_memo.h"
#include "models/catalog.h"
#include "models/cloud_metadata.h"
#include "models/documents.h"
#include "models/library_state.h"
#include "models/reviews.h"
#include "models/settings.h"
#include "models/transaction_records.h"
#include "plans/path_snapshots.h"
#include "plans/rollback_result.h"
#include "plans/swap_journal.h"
#include "platform/bookmarks/folder_access.h"
#include "reviews/rename_pause.h"
#include "reviews/update_review_record.h"
#include "reviews/update_reviews.h"
#include "service/cloud_outbox.h"
#include "service/outbox_flight.h"
#include "service/decision_records.h"
#include "service/folder_rules.h"
#include "service/poison_mutex.h"
#include "service/settings_file.h"
#include "service/skill_documents.h"
#include "service/watcher_types.h"
#include "staging/cloud_import.h"
#include "staging/github_source.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {

using platform::bookmarks::FolderAccessManager;

// A plain mutex over a value, for the apply's bookkeeping.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

// Compared for equality by its readers; never reworded in one place only.
inline constexpr std::string_view kLibraryCopyChanged =
    "The library copy of this skill was changed on this computer. Decide it in Review first.";

// A failed atomic apply: its error and what the rollback achieved.
struct ApplyFailure {
    CoreError error;
    plans::RollbackResult rollback;
};
template <class T>
using ApplyResult = std::expected<T, ApplyFailure>;

// (agent id, canonical folder), in the order of the agent ids.
using AgentLocation = std::pair<std::string, std::filesystem::path>;

// The skill a GitHub source already imported, with the state its import binds to.
using GithubImportDecision = std::optional<std::pair<std::string, models::LocalUpdateState>>;

// Which steps of the coordination sequence run around a body.
struct CoordinationSteps {
    bool join_watchers = true;
    // The watcher generation's stop flag, checked before the join, after the lock file and after recovery.
    const std::atomic<bool>* stop = nullptr;
    // Recovery and the body share the library database's connections (connection_reuse),
    // so a connection recovery dropped is not checkpointed and opened again for the body.
    bool share_connections = false;
};

class QuenmarrowService : public std::enable_shared_from_this<QuenmarrowService> {
public:
    // The manager on the record bookmark provider, sandboxed when APP_SANDBOX_CONTAINER_ID is present.
    static std::shared_ptr<QuenmarrowService> create(std::filesystem::path settings_path);
    // With a shared manager (tests, the watcher's temporary service); `leftover_scan_done`
    // may be another object's flag.
    static std::shared_ptr<QuenmarrowService> create(
        std::filesystem::path settings_path, std::shared_ptr<FolderAccessManager> manager,
        std::shared_ptr<std::atomic<bool>> leftover_scan_done = nullptr);
    QuenmarrowService(const QuenmarrowService&) = delete;
    QuenmarrowService& operator=(const QuenmarrowService&) = delete;
    // Stops the running and the retired watchers and joins their threads.
    ~QuenmarrowService();

    const std::filesystem::path& settings_path() const { return settings_path_; }
    const std::shared_ptr<FolderAccessManager>& folder_access_manager() const {
        return folder_access_manager_;
    }
    bool sandboxed() const { return folder_access_manager_->sandboxed(); }

    // ---- settings ---------------------------------------------------------
    // None when there is no settings file; may drop an unusable confirmation or add onboardingCompleted.
    Result<std::optional<models::Settings>> read_settings();
    // Brings the folder authorizations in line and validates and registers the stored root.
    Result<std::optional<std::filesystem::path>> library_root();
    Result<std::filesystem::path> require_library();
    static Result<std::filesystem::path> validate_stored_library(const std::filesystem::path& path);
    Result<models::FolderConfiguration> set_auto_update(bool enabled);
    // One serialized change of the settings file.
    Result<models::Settings> update_settings(const SettingsChange& change);

    Result<void> set_event_callback(EventCallback callback);

    // ---- library and agent folders -----------------------------------------
    Result<models::AppState> configure_library(const std::filesystem::path& chosen);
    Result<models::FolderConfiguration> detect_agent_folders();
    Result<models::FolderConfiguration> configure_agent_folder(std::string_view agent_id,
                                                               const std::filesystem::path& chosen);
    Result<models::FolderConfiguration> remove_agent_folder(std::string_view agent_id);
    Result<models::FolderConfiguration> confirm_agent_folders();
    Result<models::Settings> require_confirmed_settings();
    static Result<std::vector<AgentLocation>> validated_agent_locations(const models::Settings& settings);
    Result<models::FolderConfiguration> folder_configuration();

    // ---- projects ------------------------------------------------------------
    Result<std::vector<models::Project>> add_project(const std::filesystem::path& chosen);
    Result<std::vector<models::Project>> remove_project(std::string_view project_id);
    Result<std::vector<models::Project>> set_project_agents(std::string_view project_id,
                                                            const std::vector<std::string>& agent_ids);
    Result<std::vector<models::Project>> projects();

    // ---- folder authorizations -------------------------------------------
    Result<void> activate_folder_access(models::Settings& settings, bool with_agents_and_projects);
    Result<void> activate_configured_folder_access(models::Settings& settings);
    Result<void> restore_folder_access();
    Result<void> clear_runtime_folder_access();
    // For a caller that holds the watcher lifecycle lock.
    Result<void> clear_runtime_folder_access_locked();

    // ---- library state ---------------------------------------------------------
    Result<models::AppState> app_state();

    // ---- inventory and review refresh ----------------------------------------
    Result<models::ScanResult> scan_inventory();
    Result<models::ScanResult> scan_inventory_locked(const std::filesystem::path& root);
    Result<std::vector<models::ReviewItem>> refresh_review();
    Result<std::vector<models::ReviewItem>> refresh_review_locked(const std::filesystem::path& root);
    // Every placed copy examined and hashed first, then written in one transaction.
    Result<void> refresh_review_inner(const std::filesystem::path& root, database::LibraryDatabase& database);
    // The reads below take no library lock.
    Result<std::vector<models::ReviewItem>> reviews();
    Result<std::vector<models::LocalChangeSummary>> local_changes();
    Result<LocalChangeTarget> local_change_target(std::string_view review_id);

    // ---- skill documents -------------------------------------------------------
    Result<models::SkillDocument> read_skill_document(std::string_view skill_id,
                                                      const std::optional<std::string>& content_hash,
                                                      const std::optional<std::string>& path);
    Result<ResolvedContent> resolve_unmanaged_source(const std::vector<models::Placement>& placements);

    // ---- catalog -----------------------------------------------------------------
    Result<std::vector<models::Publisher>> publishers();
    Result<std::vector<models::Pack>> packs();
    Result<models::SkillDetail> skill_detail(std::string_view skill_id);
    Result<std::vector<models::RevisionSummary>> revisions(std::string_view skill_id);
    Result<models::Publisher> save_publisher(const models::PublisherInput& input);
    Result<models::Pack> save_pack(const models::PackInput& input);
    Result<models::AppState> reorder_packs(std::string_view publisher_id,
                                           const std::vector<std::string>& pack_ids);
    Result<models::SkillCatalogMetadata> save_skill_metadata(const models::SkillMetadataInput& input);
    Result<models::AppState> match_skill_metadata(const models::MatchSkillInput& input);

    // ---- cloud upload queue ----------------------------------------------------
    // Skills with a current revision, no cloud link and no outbox row; empty without a library.
    Result<std::vector<models::SkillSummary>> unpublished_skills();
    // None when the skill does not exist.
    Result<std::optional<database::CloudUploadSource>> cloud_upload_source(std::string_view skill_id);
    // Coordinated; the ids of the rows written, in request order.
    Result<std::vector<std::string>> enqueue_cloud_uploads(const std::vector<UploadRequest>& requests);
    // Coordinated; the row becomes pending again under the new name.
    Result<void> set_cloud_upload_slug(std::string_view skill_id, std::string_view slug);
    // False, queueing nothing, for a missing or unlinked skill.
    Result<bool> enqueue_cloud_favorite(std::string_view skill_id, bool favorite);
    // False, queueing nothing, for a missing or unlinked skill or one without a current revision.
    Result<bool> enqueue_cloud_metadata_push(std::string_view skill_id);
    // Every upload row, oldest first; empty without a library.
    Result<std::vector<database::CloudOutboxRow>> cloud_outbox();
    Result<std::vector<database::FavoriteOutboxRow>> favorite_outbox();
    // The revision's content folder, hashed again and matching the hash exactly.
    Result<std::filesystem::path> verified_revision_content(std::string_view content_hash);
    // Coordinated; the row id is not validated.
    Result<void> update_cloud_outbox(std::string_view row_id, std::string_view status,
                                     const std::optional<std::string>& last_error, std::uint32_t attempts_increment);
    // Coordinated; the row as read: kept when its content, place or the link's generation moved.
    Result<void> delete_cloud_outbox_if_generation(const database::CloudOutboxRow& row);
    // Coordinated.
    Result<void> record_cloud_upload(const CloudLinkRecord& record);
    Result<void> delete_favorite_outbox(std::string_view skill_id);
    // True when the row still had that generation and was deleted.
    Result<bool> delete_favorite_outbox_generation(std::string_view skill_id, std::int64_t generation);
    // The number of skills whose favourite changed; a queued local change wins.
    Result<std::size_t> apply_personal_favorites(const std::vector<std::pair<std::string, bool>>& favorites);
    // Coordinated, unless there is nothing to do; organization ids are bound, never validated.
    Result<void> remember_organization_roles(
        const std::vector<std::pair<std::string, models::OrganizationRole>>& roles);

    // ---- cloud outbox pass state (no database, no other lock) -----------------------
    std::optional<std::uint64_t> begin_outbox_pass(bool retry_failed);
    std::optional<bool> complete_outbox_iteration(std::uint64_t pass_id);
    // What dropping an armed OutboxFlightGuard does.
    void release_outbox_pass(std::uint64_t pass_id) noexcept;

    // ---- cloud metadata versions and conflicts ------------------------------------
    Result<models::OpenMetadataConflict> metadata_conflict(std::string_view review_id);
    Result<bool> metadata_conflict_open(std::string_view skill_id);
    // Coordinated; one open review per skill, holding the latest conflict.
    Result<void> open_metadata_conflicts(const std::vector<models::MetadataConflict>& conflicts);
    // Coordinated. The outbox pass stores the attempt before it sends the push;
    // its generation must be that of the one upload-source read that built the
    // pushed snapshot, never of a second read.
    Result<void> record_metadata_attempt(std::string_view skill_id, const models::MetadataAttempt& attempt);
    // Coordinated; the number of conflict reviews resolved.
    Result<std::size_t> adopt_own_cloud_metadata(std::string_view skill_id, std::int64_t cloud_metadata_version,
                                                 std::int64_t metadata_generation);
    // Coordinated; true when the dirty mark was cleared. The generation is that
    // of the one upload-source read that built the pushed snapshot: a second
    // read could clear the mark of an edit that was never sent.
    Result<bool> record_cloud_metadata_version(std::string_view skill_id, std::int64_t cloud_metadata_version,
                                               std::int64_t metadata_generation);
    // Coordinated; each update whole or not at all.
    Result<models::CloudMetadataApplyResult> apply_cloud_metadata(
        const std::vector<models::CloudMetadataUpdate>& updates);

    // ---- watchers --------------------------------------------------------------
    Result<void> start_watchers();
    Result<void> start_watchers_with_settings(models::Settings settings, bool confirmed);
    // Stops, wakes and joins every retired generation.
    Result<void> join_retired_watcher_workers();
    // One reconciliation on the watcher thread's temporary service; none when the stop flag ended it.
    Result<std::optional<WatchUpdate>> reconcile_watch_event_for_watcher(const std::filesystem::path& root,
                                                                         const std::atomic<bool>& stop);
    // Adds the folder to the running generation, if there is one.
    Result<void> watch_location_if_needed(const std::filesystem::path& folder);
    // Puts a stopped worker on the retired list for a later join.
    Result<void> retire_watcher_worker(WatcherWorker worker);

    // ---- library coordination ------------------------------------------------
    // The body runs holding the library's execution mutex and lock file, after recovery.
    template <class Body>
    auto with_coordinated_library_mutation(const std::filesystem::path& root, Body&& body,
                                           CoordinationSteps steps = {}) -> decltype(body()) {
        std::optional<decltype(body())> outcome;
        auto frame = coordinate(root, steps, [&]() -> Result<void> {
            outcome.emplace(body());
            if (!*outcome) return fail(outcome->error());
            return {};
        });
        if (!frame) return std::unexpected(std::move(frame).error());
        return std::move(*outcome);
    }
    // The one frame behind every variant; false when the stop flag ended it before the body.
    Result<bool> coordinate(const std::filesystem::path& root, const CoordinationSteps& steps,
                            const std::function<Result<void>()>& body);
    // For quit: a thread of its own resolves the configured library, takes its
    // execution mutex (no file lock, recovery or database) and keeps it for the
    // rest of the process, so a change in progress ends first and none starts
    // after. True once held; false at once without a library or with a poisoned
    // mutex. The mutex has no timed lock: the caller bounds its own wait.
    std::shared_future<bool> hold_library_changes();

    // ---- placement destinations ------------------------------------------------
    // The folder that must hold a new placement: the agent's folder or the project's agent folder.
    Result<std::filesystem::path> validate_placement_destination(const database::LibraryDatabase& database,
                                                                 std::string_view skill_id,
                                                                 std::string_view agent_id,
                                                                 const std::optional<std::string>& project_id,
                                                                 const std::filesystem::path& destination);
    // Whether a recorded placement may still be changed: false when the check refuses it (the
    // folder is no longer configured, the path is outside it), the error when the check could not
    // be made (its settings or folders could not be read), so a change never passes a copy over
    // in silence because of a failed read.
    Result<bool> placement_destination_valid(const database::LibraryDatabase& database,
                                             std::string_view skill_id, std::string_view agent_id,
                                             const std::optional<std::string>& project_id,
                                             const std::filesystem::path& destination);
    // The configured agent folder that directly holds an observed placement.
    Result<std::filesystem::path> validate_observed_placement_path(std::string_view agent_id,
                                                                   const std::filesystem::path& path);

    // ---- recovery data ---------------------------------------------------------
    // The paths the first `count` operations change, one per path in path order, the later intent winning.
    Result<plans::SnapshotTargets> affected_paths(const std::filesystem::path& library_root,
                                                  const database::LibraryDatabase& database,
                                                  const std::vector<models::PlanOperation>& operations,
                                                  std::size_t count);
    // Proves the journal is the plan's and completes its intents from the plan.
    Result<void> validate_recovery_snapshots(const std::filesystem::path& library_root,
                                             const models::ChangePlan& plan,
                                             const std::filesystem::path& transaction_folder,
                                             models::RecoveryJournal& journal);

    // Writes the transaction folder, its anchors, the database backup, the snapshots, the started
    // count and the recovery journal before the first operation.
    Result<models::RecoveryJournal> prepare_atomic_recovery(const std::filesystem::path& library_root,
                                                            database::LibraryDatabase& database,
                                                            const models::ChangePlan& plan);

    // ---- committing revisions and managed copies -------------------------------
    Result<void> commit_staged_revision(const std::filesystem::path& root,
                                        database::LibraryDatabase& database, std::string_view skill_id,
                                        std::string_view title, const std::optional<std::string>& description,
                                        std::string_view publisher_name, std::string_view content_hash,
                                        const std::filesystem::path& staged_content, std::uint64_t file_count,
                                        std::uint64_t total_bytes,
                                        const std::optional<std::string>& expected_library_hash);
    Result<void> refresh_managed_copies(const std::filesystem::path& root,
                                        database::LibraryDatabase& database, std::string_view skill_id,
                                        const std::optional<std::string>& previous_revision_hash);

    // ---- placement and refresh plans -------------------------------------------
    Result<models::ChangePlan> prepare_placement(std::string_view skill_id,
                                                 const std::vector<models::PlacementTarget>& targets);
    // The caller holds the coordination.
    Result<std::vector<models::PlanOperation>> plan_placement_refreshes(
        database::LibraryDatabase& database, std::string_view skill_id,
        const std::filesystem::path& staged_content, std::string_view target_hash,
        const std::optional<ForcedPlacement>& decision);

    // ---- confirming, applying and cancelling plans -----------------------------
    Result<models::ConfirmResult> confirm_plan(std::string_view plan_id);
    Result<models::ConfirmResult> confirm_plan_locked(const std::filesystem::path& library_root,
                                                      std::string_view plan_id);
    Result<void> cancel_plan(std::string_view plan_id);
    // Confirms without a dialog when every expected link still looks as it did
    // when the plan was made; otherwise cancels it and answers none. The check
    // and the confirmation share one hold of the coordination.
    Result<std::optional<models::ConfirmResult>> confirm_automatic_update(
        std::string_view plan_id, const std::vector<ExpectedLinkState>& expected);
    // Removes what a plan that did not complete staged, and its provisional import identities.
    Result<void> cleanup_failed_plan(const std::filesystem::path& library_root,
                                     database::LibraryDatabase& database,
                                     const std::vector<models::PlanOperation>& operations);
    // The last look before the apply: everything the operations rest on, re-read.
    Result<void> validate_plan_preconditions(const std::filesystem::path& library_root,
                                             database::LibraryDatabase& database,
                                             const std::vector<models::PlanOperation>& operations);
    // The checks of one confirm_reviewed_update operation before the apply.
    Result<void> check_binding(const std::filesystem::path& library_root, database::LibraryDatabase& database,
                               const models::ConfirmReviewedUpdate& op,
                               const std::vector<models::PlanOperation>& operations);
    // Whether the review still allows this update, from its kind, its details and the plan.
    Result<void> validate_reviewed_update(const models::ReviewItem& review, std::string_view skill_id,
                                          std::string_view candidate_hash,
                                          const std::vector<models::PlanOperation>& operations,
                                          const std::vector<database::LocalCloudLink>& links);
    // None for a skill without a cloud link.
    Result<std::optional<models::CloudRestoreTarget>> cloud_restore_target(
        const std::filesystem::path& library_root, const database::LibraryDatabase& database,
        std::string_view skill_id, std::string_view target_hash, const std::optional<RevisionCandidate>& revision);
    // The operations in order, each after its started count; stops at the first failure.
    Result<void> apply_operations(const std::filesystem::path& library_root,
                                  database::LibraryDatabase& database,
                                  const std::vector<models::PlanOperation>& operations);
    // One operation each, as apply_operations runs them.
    Result<void> apply_commit_import(const std::filesystem::path& root, database::LibraryDatabase& database,
                                     const models::CommitImport& op, const std::optional<std::string>& reviewed_hash,
                                     const std::vector<std::string>& reviewed_reviews);
    Result<void> apply_place_skill(const std::filesystem::path& root, database::LibraryDatabase& database,
                                   const models::PlaceSkill& op);
    Result<void> apply_refresh_placement(const std::filesystem::path& root, database::LibraryDatabase& database,
                                         const models::RefreshPlacement& op);
    Result<void> apply_commit_external_change(const std::filesystem::path& root, database::LibraryDatabase& database,
                                              const models::CommitExternalChange& op,
                                              const std::optional<std::string>& reviewed_hash);
    Result<void> apply_restore_revision(const std::filesystem::path& root, database::LibraryDatabase& database,
                                        const models::RestoreRevision& op,
                                        const std::optional<std::string>& reviewed_hash,
                                        const std::vector<std::string>& reviewed_reviews);
    // On failure `database` may have become a connection to the restored database.
    ApplyResult<void> apply_operations_atomic(const std::filesystem::path& library_root,
                                              database::LibraryDatabase& database,
                                              const models::ChangePlan& plan,
                                              const models::RecoveryJournal& journal);
    ApplyFailure rollback_atomic_apply(const std::filesystem::path& library_root,
                                       database::LibraryDatabase& database, const models::ChangePlan& plan,
                                       const models::RecoveryJournal& journal,
                                       const std::filesystem::path& transaction_folder, CoreError error);
    // The snapshots a rollback of this transaction puts back, in the journal's order.
    Result<std::vector<models::PathSnapshot>> snapshots_to_restore(
        const std::filesystem::path& library_root, const std::vector<models::PlanOperation>& operations,
        const std::filesystem::path& transaction_folder, const std::vector<models::PathSnapshot>& snapshots,
        const std::vector<models::SwapRecord>& kept_records);

    // ---- recovery ----------------------------------------------------------------
    // Start-up: recovery of the configured library under its locks, without watcher joins.
    Result<void> recover_interrupted_plans();
    Result<void> recover_interrupted_plans_locked(const std::filesystem::path& root);

    // ---- state of the apply and of the cloud ---------------------------------
    // The paths the last rollback left untouched: replaced by each rollback, emptied by each reader.
    void set_untouched_by_apply(std::vector<std::filesystem::path> paths);
    std::vector<std::filesystem::path> take_untouched_by_apply();
    // The transaction folder of the apply in progress, set for the duration of its operations.
    std::optional<std::filesystem::path> active_transaction_path();
    void set_active_transaction_path(const std::filesystem::path& folder);
    void clear_active_transaction_path();
    // The identity token of the active transaction's "started.json" as last written.
    std::optional<std::string> started_record_token();
    void set_started_record_token(std::optional<std::string> token);
    // The journal for the next swap of the apply in progress; one that records nothing outside an apply.
    plans::TransactionSwapJournal swap_journal();
    // The connection the journal writes of the apply in progress share; none outside an apply.
    std::shared_ptr<plans::JournalDatabase> transaction_database();
    // The error to report for a refused swap of a skill's library copy.
    static CoreError library_swap_refused(const std::filesystem::path& library_copy,
                                          const std::optional<models::PathPrecondition>& before,
                                          const fsops::ReplaceFailure& failure);

    // ---- imports -------------------------------------------------------------------
    // A folder the user chose or dropped; it must lie inside "Incoming" or a confirmed agent folder.
    Result<models::ChangePlan> prepare_local_import(const std::filesystem::path& source);
    // The first usable unmanaged placement of a skill the scan found.
    Result<models::ChangePlan> prepare_import(std::string_view skill_id);
    Result<void> validate_authorized_import_source(const std::filesystem::path& path);
    // Inside the library coordination.
    Result<models::ChangePlan> stage_local_import(const std::filesystem::path& library_root,
                                                  database::LibraryDatabase& database,
                                                  const std::filesystem::path& source);
    // Downloads and stages a GitHub folder and stores a "url_import" plan; no lock across a request.
    Result<models::ChangePlan> prepare_url_import(std::string_view source_url);
    // Under the library coordination; none for a source new to the library.
    Result<GithubImportDecision> github_import_decision(const staging::GithubSource& source,
                                                        std::string_view branch);
    // The staging step, on the blocking pool: the guard holding the area, and its "content" folder.
    Result<std::pair<staging::StagingCleanup, std::filesystem::path>> prepare_downloaded_github_import(
        const std::filesystem::path& library_root, std::string_view archive, std::string_view selected_path);

    // ---- cloud imports, install gates and update reviews -------------------------
    // Consume the list; on a failure after the library root is known every staging folder of it is gone.
    Result<models::ChangePlan> prepare_cloud_import(std::vector<staging::StagedCloudSkill> staged,
                                                    const ReviewedStates& reviewed);
    Result<models::ChangePlan> prepare_cloud_update(std::vector<staging::StagedCloudSkill> staged,
                                                    const std::optional<ForcedPlacement>& decision,
                                                    const ReviewedStates& reviewed);
    // The one gate of (organization, cloud skill), made on first use; never fails.
    std::shared_ptr<staging::CloudInstallGate> cloud_install_gate(std::string_view organization_id,
                                                                  std::string_view cloud_skill_id);
    // A new completed "import" plan without operations; never stored.
    models::ChangePlan completed_import_plan();
    Result<void> open_update_review(const reviews::UpdateReviewRequest& request);
    // The open update review with this id; no library coordination.
    Result<reviews::UpdateReviewRecord> update_review(std::string_view review_id);
    // The newest open update review of the skill; no library coordination.
    Result<std::optional<reviews::UpdateReviewRecord>> open_update_review_for(std::string_view skill_id);
    // Puts the reviewed decision first in a prepared update plan, or cancels the plan.
    Result<models::ChangePlan> bind_reviewed_update(std::string_view plan_id,
                                                    const reviews::UpdateReviewRecord& record);
    // True when a review of another candidate had its token rotated.
    Result<bool> invalidate_update_review_for(std::string_view skill_id,
                                              const reviews::UpdateCandidate& candidate);
    // The number of open newest-revision update reviews resolved.
    Result<std::size_t> resolve_update_reviews_except(const std::vector<std::string>& skill_ids);

    // ---- local update state ----------------------------------------------------
    Result<models::LocalUpdateState> local_update_state(const std::filesystem::path& root,
                                                        const database::LibraryDatabase& database,
                                                        std::string_view skill_id);
    // None for a skill without a current revision.
    Result<std::optional<models::LocalUpdateState>> decision_state(const std::filesystem::path& root,
                                                                   const database::LibraryDatabase& database,
                                                                   std::string_view skill_id);
    // Reads without the coordination: the answer may be out of date by the time it is used.
    Result<bool> update_review_is_current(const reviews::UpdateReviewRecord& record);

    // ---- declared names ----------------------------------------------------------
    // The name change between a stored revision and a folder, for the configured library; no lock.
    Result<std::optional<json::Value>> naming_shown(std::string_view installed_hash,
                                                    const std::filesystem::path& folder);

    // ---- staging areas ---------------------------------------------------------
    // A new area in the configured library.
    Result<staging::StagingArea> new_staging_area();
    // The module's discard_staging for the configured library; nothing when there is none.
    void discard_staging(const std::filesystem::path& path);

    // ---- rename pause ----------------------------------------------------------
    // The caller holds the library coordination, except for rename_waits_except
    // (which takes it) and rename_waits_for_other_local_changes (which reads first).
    Result<void> rename_pause(const std::filesystem::path& root, database::LibraryDatabase& database,
                              const std::vector<models::PlanOperation>& operations);
    Result<bool> rename_waits_locked(const std::filesystem::path& root, database::LibraryDatabase& database,
                                     std::string_view skill_id, const reviews::RenameException& exception);
    Result<bool> rename_waits_except(std::string_view skill_id, const reviews::RenameException& exception);
    Result<bool> rename_waits_for_other_local_changes(std::string_view review_id);
    // A new prepared plan, unless the pause refuses.
    Result<models::ChangePlan> create_plan_paused(const std::filesystem::path& root,
                                                  database::LibraryDatabase& database, std::string_view kind,
                                                  const std::vector<models::PlanOperation>& operations);
    // True when the plan was still prepared and its operations were replaced; a
    // refusal of the pause cancels the plan first.
    Result<bool> replace_plan_paused(const std::filesystem::path& root, database::LibraryDatabase& database,
                                     const models::ChangePlan& plan);

    // ---- plan cancellation -----------------------------------------------------
    // prepared -> cancelled, its provisional skills and staging gone; the caller holds the coordination.
    Result<void> cancel_plan_locked(const std::filesystem::path& root, std::string_view plan_id);

    // ---- library local-change reviews ------------------------------------------
    Result<models::ReviewItem> open_library_local_change(const std::filesystem::path& root,
                                                         database::LibraryDatabase& database,
                                                         std::string_view skill_id,
                                                         const models::LocalUpdateState& state,
                                                         std::string_view fallback_hash,
                                                         const std::optional<RevisionCandidate>& candidate);
    Result<models::ReviewItem> open_unreadable_library_local_change(
        const std::filesystem::path& root, database::LibraryDatabase& database, std::string_view skill_id,
        std::string_view fallback_hash, const std::optional<RevisionCandidate>& candidate);
    Result<void> validate_library_copy_untouched(const std::filesystem::path& root,
                                                 const database::LibraryDatabase& database,
                                                 const std::vector<models::PlanOperation>& operations);
    Result<void> hold_library_edits_of(const std::filesystem::path& root, database::LibraryDatabase& database,
                                       const std::vector<models::PlanOperation>& operations);
    // Never fails: what cannot be held is printed.
    void hold_left_live(const std::filesystem::path& root, database::LibraryDatabase& database,
                        const std::vector<models::PlanOperation>& operations,
                        const std::vector<std::filesystem::path>& left_live);
    std::vector<std::filesystem::path> held_by_review(const std::filesystem::path& root,
                                                      const database::LibraryDatabase& database,
                                                      const std::vector<models::PlanOperation>& operations);

    // ---- journaled placement changes ---------------------------------------------
    // `instance` "copy" copies the source tree into the new folder; "content" copies it as its "content".
    // Answers the source's remembered hash when its signature vouched for it after the copy.
    Result<std::optional<std::string>> create_journaled_at(const std::filesystem::path& destination,
                                                           const std::filesystem::path& source,
                                                           std::string_view instance);
    Result<void> replace_managed_placement(const std::filesystem::path& root,
                                           const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           const models::PathPrecondition& precondition);
    Result<void> skip_locally_changed_copy(database::LibraryDatabase& database,
                                           const models::Placement& placement,
                                           const std::filesystem::path& incoming,
                                           std::string_view incoming_hash,
                                           const std::optional<std::string>& fingerprint,
                                           const std::optional<std::string>& current_revision_hash);

    // ---- decisions: outside edits, reviewed decisions, restores, migration ------
    Result<models::ChangePlan> save_external_change(std::string_view review_id,
                                                    std::string_view review_token);
    // The caller holds the coordination.
    Result<models::ChangePlan> save_external_change_locked(const std::filesystem::path& root,
                                                           std::string_view review_id);
    // The name change a kept version makes, refused unless the review showed it.
    Result<std::optional<models::DeclaredNameChange>> kept_naming(
        const std::filesystem::path& root, database::LibraryDatabase& database,
        const std::vector<models::PlanOperation>& operations, std::string_view review_id,
        std::string_view review_token, std::string_view installed_hash);
    // Under the coordination: the skill's state and the review token still those decided on.
    Result<void> check_reviewed_decision(const ForcedPlacement& decision, std::string_view skill_id);
    // True when the library already holds this revision's content and the link now records it.
    Result<bool> reconcile_same_content_revision_as_decided(
        std::string_view organization_id, std::string_view cloud_skill_id, std::string_view revision_id,
        std::optional<std::int64_t> version, std::string_view content_hash, PinDecision decision,
        const ReviewedStates* reviewed_states);
    // Empty without a configured library; takes no lock.
    Result<std::vector<database::LocalCloudLink>> local_cloud_links();
    // Coordinated, one transaction: entries before a failing one stay recorded.
    Result<void> record_cloud_check(const std::vector<database::CloudRevisionObservation>& checks);
    // The updating set; a poisoned mutex skips the change. The first finish ends a mark.
    void mark_updating(const std::vector<std::string>& skill_ids);
    void finish_updating(const std::vector<std::string>& skill_ids);
    Result<models::ChangePlan> prepare_restore(std::string_view skill_id, std::string_view content_hash);
    // The caller holds the coordination and has run recovery.
    Result<models::ChangePlan> prepare_restore_locked(
        const std::filesystem::path& root, std::string_view skill_id, std::string_view content_hash,
        const std::optional<database::CloudRevisionInstall>& cloud_revision);
    // Every legacy symlink placement turned into a managed copy at the same place.
    Result<models::ChangePlan> prepare_placement_migration();

    // ---- review decisions: cloud-code review operations, keep-or-take, pins, rollbacks, dismissal ----
    // Each takes the library coordination itself; none may be called from inside a library operation.
    // True when the open review got a token now.
    Result<bool> ensure_review_token(std::string_view review_id);
    // The skill's state with `pinned_revision_id` in place of its pin.
    Result<models::LocalUpdateState> expected_update_state(
        std::string_view skill_id, const std::optional<std::string>& pinned_revision_id);
    // None ("held"): the library copy was edited and its local-change review is open.
    Result<std::optional<models::LocalUpdateState>> expected_update_state_or_hold(
        std::string_view skill_id, const std::optional<std::string>& pinned_revision_id,
        std::string_view candidate_hash, const std::optional<RevisionCandidate>& candidate,
        bool accept_edited_library_copy);
    Result<ReviewedLocalChange> verify_local_change_review(std::string_view review_id,
                                                           std::string_view review_token);
    // The number of reviews changed.
    Result<std::size_t> invalidate_moved_local_change_candidates();
    Result<models::ChangePlan> prepare_keep_mine(const ForcedPlacement& decision);
    Result<models::ChangePlan> prepare_take_cloud(const ForcedPlacement& decision);
    Result<models::ChangePlan> prepare_keep_library(const ForcedPlacement& decision);
    Result<models::ChangePlan> prepare_take_installed_library(const ForcedPlacement& decision);
    Result<void> keep_installed_revision(std::string_view review_id, std::string_view review_token);
    // The state read after the locks are released.
    Result<models::AppState> unpin_cloud_revision(std::string_view skill_id);
    Result<models::ChangePlan> prepare_rollback(std::string_view skill_id);
    Result<void> dismiss_review(std::string_view review_id);

    Guarded<std::vector<std::filesystem::path>>& untouched_by_apply() { return untouched_by_apply_; }
    Guarded<std::optional<std::filesystem::path>>& active_transaction() { return active_transaction_; }
    Guarded<std::optional<std::string>>& started_record_identity() { return started_record_identity_; }
    PoisonMutex<std::set<std::string>>& updating_skills() { return updating_skills_; }
    std::atomic<bool>& leftover_scan_done() { return *leftover_scan_done_; }

private:
    QuenmarrowService(std::filesystem::path settings_path, std::shared_ptr<FolderAccessManager> manager,
                      std::shared_ptr<std::atomic<bool>> leftover_scan_done);

    // read_settings, failing with "Choose a Quenmarrow Library first" when there is no file.
    Result<models::Settings> configured_settings();
    // Activates everything and checks the library and the agent folders of confirmed settings.
    Result<void> check_confirmed_folders(models::Settings& settings);
    // Stores a change of the agent folders, restarts the watchers and answers the configuration.
    Result<models::FolderConfiguration> change_folder_set(const SettingsChange& change);
    // Step 5 of the settings read: foldersConfirmed false, after the watcher and authorizations are released.
    Result<models::Settings> withdraw_confirmation(models::Settings settings);
    // Undoes a confirmation after error `first`; `revoke_text` joins a failure of the undo.
    Result<void> revoke_confirmation(const CoreError& first, std::string_view revoke_text);
    // Steps after the checks of a start: notifier, watches, thread, runtime.
    Result<void> start_generation(const std::filesystem::path& root,
                                  const std::vector<AgentLocation>& folders);
    // The running generation, taken out and told to stop; none when there is none.
    Result<std::optional<WatcherRuntime>> take_running_watcher();

    // 1
    std::filesystem::path settings_path_;
    // 2
    std::shared_ptr<FolderAccessManager> folder_access_manager_;
    // 3
    PoisonMutex<> watcher_lifecycle_;
    // 4
    PoisonMutex<std::optional<WatcherRuntime>> running_watcher_;
    // 5
    PoisonMutex<std::vector<WatcherWorker>> retired_watchers_;
    // 6
    PoisonMutex<std::shared_ptr<const EventCallback>> event_callback_;
    // 7 to 9: plain storage for the apply.
    Guarded<std::vector<std::filesystem::path>> untouched_by_apply_;
    Guarded<std::optional<std::filesystem::path>> active_transaction_;
    Guarded<std::optional<std::string>> started_record_identity_;
    // The one connection the active transaction's journals write through.
    Guarded<std::shared_ptr<plans::JournalDatabase>> transaction_database_;
    // 10
    PoisonMutex<std::set<std::string>> updating_skills_;
    // 11: a plain mutex; nothing under it can throw.
    Guarded<OutboxFlight> outbox_flight_;
    // 12: keyed by organization id, U+001F and cloud skill id; locked only for the look-up.
    Guarded<std::map<std::string, std::shared_ptr<staging::CloudInstallGate>>> cloud_install_gates_;
    // 13
    std::shared_ptr<std::atomic<bool>> leftover_scan_done_;
    // Library copies hashed when a plan was prepared, so its confirmation need not read them again.
    fsops::TreeHashMemo library_copy_hashes_;
};

}  // namespace quenmarrow::service
