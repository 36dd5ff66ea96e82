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

namespace quenmarrow::database {

class LibraryDatabase {
public:
    // Opens or creates the database of the library root, sets the connection up
    // (5 s busy timeout, WAL, foreign keys) and brings the schema up to date.
    static Result<LibraryDatabase> open(const std::filesystem::path& library_root);

    Connection& connection() noexcept { return connection_; }
    const Connection& connection() const noexcept { return connection_; }

    // ---- transaction records ----------------------------------------------
    Result<std::optional<TransactionAnchors>> transaction_anchors(std::string_view plan_id) const;
    Result<std::vector<TransactionAnchors>> all_transaction_anchors() const;
    Result<void> put_transaction_anchors(const TransactionAnchors& anchors);
    // The anchors row, the created entries and the swap records, in one transaction.
    Result<void> delete_transaction_anchors(std::string_view plan_id);
    Result<std::vector<CreatedEntry>> created_entries(std::optional<std::string_view> plan_id) const;
    Result<void> record_created_entries(const std::vector<CreatedEntry>& entries);
    // In insertion order.
    Result<std::vector<SwapRecordRow>> swap_records(std::optional<std::string_view> plan_id) const;
    // Writes back the journal rows read before a restore, marking `plan_id` restored.
    Result<void> reinsert_after_restore(const std::vector<TransactionAnchors>& anchors,
                                        const std::vector<CreatedEntry>& entries,
                                        const std::vector<SwapRecordRow>& swap_rows, std::string_view plan_id);

    // ---- database images ----------------------------------------------------
    // The main database exactly as SQLite serializes it.
    Result<std::string> serialized() const;
    // A read-only in-memory copy of the file at `path`, used only when the SHA-256
    // of its image equals `expected_sha256`.
    static Result<LibraryDatabase> load_verified_copy(const std::filesystem::path& path,
                                                      std::string_view expected_sha256);
    // Copies the source's main database over this one with the online backup.
    Result<void> restore_from_database(const LibraryDatabase& source);

    // ---- staging manifests -------------------------------------------------
    Result<void> put_staging_manifest(std::string_view name, const std::vector<StagingManifestEntry>& entries);
    Result<std::optional<std::vector<StagingManifestEntry>>> staging_manifest(std::string_view name) const;
    Result<void> delete_staging_manifest(std::string_view name);

private:
    explicit LibraryDatabase(Connection connection) noexcept : connection_(std::move(connection)) {}
    Connection connection_;
};

}  // namespace quenmarrow::database
