// A displaced entry goes into quarantine by an identity-bound move, owed its
// "kept:" review through the journal; when the move cannot be made it stays
// where it is, known to the pending journal, or, across volumes, is kept by
// a copy (or deleted when provably reproducible).
#include "recovery/retain_journaled_original.h"

#include "common/utf8.h"
#include "common/uuid.h"
#include "fsops/identities.h"
#include "plans/journal_support.h"
#include "plans/swap_journal.h"
#include "recovery/discard_or_preserve.h"
#include "recovery/quarantine.h"

namespace quenmarrow::recovery {

bool retain_journaled_original(const std::filesystem::path& library_root, const std::filesystem::path& entry,
                               const std::filesystem::path& original_path, std::string_view reason,
                               const std::optional<std::string>& expected_hash,
                               const std::optional<std::string>& expected_identity,
                               const std::optional<std::filesystem::path>& transaction_folder) {
    auto identity = fsops::path_identity(entry);
    if (!identity || !*identity) return false;
    const std::string token = fsops::path_identity_token_of(**identity);
    if (expected_identity && *expected_identity != token) return true;
    const std::string artifact_id = common::new_uuid_v4();
    const std::string original_text = common::to_lossy_utf8(original_path.native());
    const bool reproducible = reason != "displaced_original" && expected_hash &&
                              reproducible_from_revision(library_root, entry, reason, *expected_hash);

    plans::TransactionSwapJournal journal;
    if (transaction_folder) {
        journal = plans::TransactionSwapJournal::in_transaction(*transaction_folder);
        if (!reproducible) {
            fsops::SwapIntent intent;
            intent.destination = original_path;
            intent.set_aside_reason = std::string(reason);
            intent.existed = false;
            intent.restore = true;
            if (!journal.intent(intent) || !journal.kept(artifact_id, true)) return false;
        }
    }
    auto moved = retain_in_quarantine_as({.library_root = library_root,
                                          .source = entry,
                                          .original_path = original_text,
                                          .reason = std::string(reason),
                                          .pinned_identity = **identity},
                                         artifact_id);
    if (moved) return false;
    const bool cross_device = moved.error().message().find("os error 18") != std::string::npos;
    if (!cross_device && !reproducible) {
        models::SwapRecord record;
        record.destination = original_text;
        record.set_aside = common::to_lossy_utf8(entry.native());
        record.set_aside_reason = std::string(reason);
        record.set_aside_identity = token;
        record.state = fsops::SwapState::committed;
        record.review_owed = true;
        if (!plans::add_pending_record(library_root, record)) return false;
    }
    if (journal.record()) (void)journal.kept(artifact_id, false);
    if (cross_device) {
        // The entry was identified just above; without an expected identity that is the one it must keep.
        auto kept = discard_or_preserve(library_root, entry, expected_identity.value_or(token), expected_hash,
                                        original_path, reason, transaction_folder);
        return !kept && plans::is_entry_changed(kept.error().message());
    }
    return false;
}

}  // namespace quenmarrow::recovery
