// LibraryDatabase: the handle on one library's "Library Data/quenmarrow.sqlite".
// It holds exactly one connection, opened per operation and dropped at its end;
// `open` is the only way to get one and always leaves the schema at version 26.
// Every query binds its inputs as positional parameters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite_connection.h"
#include "database/transaction_records.h"
#include "error/core_error.h"
#include "json/value.h"
#include "models/change_plan.h"
#include "models/reviews.h"

namespace quenmarrow::database {

class LibraryDatabase {
public:
    // Opens or creates the database of the library root, sets the connection up
    // (5 s busy timeout, WAL, foreign keys) and brings the schema up to date.
    static Result<LibraryDatabase> open(const std::filesystem::path& library_root);

    Connection& connection() noexcept { return connection_; }
    const Connection& connection() const noexcept { return connection_; }

    // ---- change plans --------------------------------------------------------
    Result<models::ChangePlan> create_plan(std::string_view kind, const std::vector<models::PlanOperation>& operations,
                                           std::string_view created_at);
    Result<std::optional<models::ChangePlan>> get_plan(std::string_view plan_id) const;
    // prepared -> confirmed; "Change plan has already been handled" otherwise.
    Result<void> claim_prepared_plan(std::string_view plan_id, std::string_view confirmed_at);
    // confirmed -> completed or failed.
    Result<void> finish_claimed_plan(std::string_view plan_id, models::ChangePlanStatus status,
                                     std::string_view completed_at);
    // Any status, unconditionally; a missing plan is no error.
    Result<void> mark_plan(std::string_view plan_id, models::ChangePlanStatus status, std::string_view time);
    Result<std::vector<models::ChangePlan>> confirmed_plans() const;
    // True when the plan was still prepared and its operations were replaced.
    Result<bool> replace_prepared_plan_operations(std::string_view plan_id,
                                                  const std::vector<models::PlanOperation>& operations);
    // prepared -> cancelled, removing the provisional skills that gained nothing since.
    Result<void> cancel_plan_with_import_cleanup(std::string_view plan_id, std::string_view completed_at,
                                                 const std::vector<std::string>& provisional_skill_ids);

    // ---- review items --------------------------------------------------------
    // Refreshes the open review of (kind, skill, placement) or inserts one.
    Result<void> open_review(std::string_view kind, const std::optional<std::string>& skill_id,
                             const std::optional<std::string>& placement_id, const json::Value& details,
                             std::string_view created_at);
    // Refreshes the open review of the kind whose details carry the key, or inserts one.
    Result<void> open_keyed_review(std::string_view kind, const std::optional<std::string>& skill_id,
                                   std::string_view key, const json::Value& details, std::string_view created_at);
    // Open reviews, newest first.
    Result<std::vector<models::ReviewItem>> list_reviews() const;
    Result<std::optional<models::ReviewItem>> get_review(std::string_view review_id) const;
    // The stored details text of an open review, exactly as kept.
    Result<std::optional<std::string>> review_details_text(std::string_view review_id) const;
    Result<void> resolve_review(std::string_view review_id, std::string_view resolved_at);
    // The placement's open reviews of one kind.
    Result<void> resolve_placement_reviews(std::string_view placement_id, std::string_view kind,
                                           std::string_view resolved_at);
    Result<void> resolve_update_reviews(std::string_view skill_id, std::string_view kind,
                                        std::string_view resolved_at);
    Result<void> resolve_library_local_changes(std::string_view skill_id,
                                               const std::optional<std::string>& candidate_revision_id,
                                               const std::vector<std::string>& review_ids,
                                               std::string_view resolved_at);
    // Any review of the kind, open or resolved, whose "key" starts with the prefix.
    Result<bool> has_review_key_prefix(std::string_view kind, std::string_view prefix) const;
    Result<bool> metadata_conflict_open(std::string_view skill_id, std::string_view kind) const;
    // Adds a 32-digit token to an open review that has none; true when it did.
    Result<bool> ensure_review_token(std::string_view review_id);
    Result<void> rotate_review_token(std::string_view review_id);

    // ---- transaction records ----------------------------------------------
    Result<std::optional<TransactionAnchors>> transaction_anchors(std::string_view plan_id) const;
    Result<std::vector<TransactionAnchors>> all_transaction_anchors() const;
    Result<void> put_transaction_anchors(const TransactionAnchors& anchors);
    // The anchors row, the created entries and the swap records, in one transaction.
    Result<void> delete_transaction_anchors(std::string_view plan_id);
    Result<std::vector<CreatedEntry>> created_entries(std::optional<std::string_view> plan_id) const;
    // Whether the plan recorded a folder it created at this path with this identity.
    Result<bool> has_created_folder(std::string_view plan_id, std::string_view relative_path,
                                    std::string_view identity) const;
    Result<void> record_created_entries(const std::vector<CreatedEntry>& entries);
    // In insertion order.
    Result<std::vector<SwapRecordRow>> swap_records(std::optional<std::string_view> plan_id) const;
    // Inserts the row or replaces its record; the mirror identity changes only when one is given.
    Result<void> put_swap_record(std::string_view plan_id, std::string_view record_id, std::string_view record_json,
                                 const std::optional<std::string>& mirror_identity);
    Result<void> delete_swap_record(std::string_view plan_id, std::string_view record_id);
    // Writes back the journal rows read before a restore, marking `plan_id` restored, and
    // leaves staging_manifests holding exactly `manifests`.
    Result<void> reinsert_after_restore(const std::vector<TransactionAnchors>& anchors,
                                        const std::vector<CreatedEntry>& entries,
                                        const std::vector<SwapRecordRow>& swap_rows, std::string_view plan_id,
                                        const std::vector<StagingManifestRow>& manifests);

    // ---- database images ----------------------------------------------------
    // The main database exactly as SQLite serializes it.
    Result<std::string> serialized() const;
    // A writable in-memory copy of the file at `path`, used only when the SHA-256
    // of its image equals `expected_sha256`, its schema brought up to date; the file is never written.
    static Result<LibraryDatabase> load_verified_copy(const std::filesystem::path& path,
                                                      std::string_view expected_sha256);
    // Copies the source's main database over this one with the online backup.
    Result<void> restore_from_database(const LibraryDatabase& source);

    // ---- staging manifests -------------------------------------------------
    Result<void> put_staging_manifest(std::string_view name, const std::vector<StagingManifestEntry>& entries);
    Result<std::optional<std::vector<StagingManifestEntry>>> staging_manifest(std::string_view name) const;
    Result<void> delete_staging_manifest(std::string_view name);
    // Every row, in row order, its JSON unparsed.
    Result<std::vector<StagingManifestRow>> all_staging_manifests() const;

private:
    explicit LibraryDatabase(Connection connection) noexcept : connection_(std::move(connection)) {}
    Connection connection_;
};

// The "reviewToken" of review details when it is JSON text.
std::optional<std::string> review_token(const json::Value& details);

}  // namespace quenmarrow::database
