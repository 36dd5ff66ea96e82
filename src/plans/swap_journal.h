// The swap journal: one SwapRecord per journaled move, kept as a database row
// (the copy recovery relies on, committed with the file's identity before the
// file takes its name) and as "{record id}.json" in the journal's "swaps". The pending journal holds records
// that outlive their transaction folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/core_error.h"
#include "fsops/swap_recorder.h"
#include "models/swap_record.h"

namespace quenmarrow::plans {

class JournalDatabase;

class TransactionSwapJournal final : public fsops::SwapRecorder {
public:
    // Records nothing.
    TransactionSwapJournal() = default;
    // A new record id in the folder's "swaps". Its writes go through `database` when it is
    // of the journal's library (one connection for a whole transaction), else through one
    // connection the journal opens on its first write.
    static TransactionSwapJournal in_transaction(const std::filesystem::path& journal_folder,
                                                 std::shared_ptr<JournalDatabase> database = nullptr);

    Result<void> intent(const fsops::SwapIntent& intent) override;
    Result<void> advance(fsops::SwapState state) override;
    Result<void> built_moved(const std::filesystem::path& path) override;
    Result<void> kept(const std::string& artifact_id, bool review_owed);
    // Persists the current record: the file's content, the row with its identity, then the file's name.
    Result<void> write();

    const std::optional<std::filesystem::path>& record_file() const { return record_file_; }
    const std::optional<models::SwapRecord>& record() const { return record_; }
    models::SwapRecord* mutable_record() { return record_ ? &*record_ : nullptr; }

private:
    std::optional<std::filesystem::path> record_file_;
    std::optional<models::SwapRecord> record_;
    std::optional<std::string> file_identity_;
    std::shared_ptr<JournalDatabase> database_;
};

// Journals a path that someone else changed, so that its review survives a crash.
void journal_changed_path(const std::optional<std::filesystem::path>& journal_folder,
                          const std::filesystem::path& changed, const std::filesystem::path& destination);
// The path named by a replaced-folder error, else `fallback`.
std::filesystem::path changed_entry_path(std::string_view error_text, const std::filesystem::path& fallback);

// A record in the pending journal ("Staging/Pending"), made on first use.
Result<void> add_pending_record(const std::filesystem::path& library_root, const models::SwapRecord& record);

// The handle on one listed record.
struct RecordFile {
    std::filesystem::path library_root{};
    std::string owner{};
    std::string record_id{};
    std::filesystem::path path{};
    std::optional<std::string> file_identity{};

    // Stores the changed record in its row; the file is not touched.
    Result<void> rewrite(const models::SwapRecord& record) const;
    // Deletes the row, then the file while it still has the recorded identity.
    Result<void> remove() const;
};

// The journal's records in row order; stray "*.json" files in "swaps" are refused.
std::vector<std::pair<RecordFile, models::SwapRecord>> recorded_swap_files(
    const std::filesystem::path& journal_folder);

}  // namespace quenmarrow::plans
