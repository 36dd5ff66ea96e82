// An entry the system wrote is first moved, under journal, to a tomb beside
// it; it is deleted only when its identity and content prove it is the
// system's own unchanged work, else it is copied into quarantine, the copy
// verified against the tomb, and only then is the tomb removed.
#include "recovery/discard_or_preserve.h"

#include "common/utf8.h"
#include "fsops/durable.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "fsops/remove_bound.h"
#include "plans/journal_support.h"
#include "plans/path_snapshots.h"
#include "plans/swap_journal.h"
#include "platform/sys/sys.h"
#include "recovery/quarantine.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;

namespace {

// Ties the removal of an entry to the identity token its caller expects, and checks that token
// again after the move and around each deletion. The manifest from capture_tree links the steps:
// it is compared before and after each proof and then handed to remove_tree_bound, so the deletion
// is held to what was examined. A mismatch becomes the replaced-folder message, without a path
// before the move and with one afterwards. When a transaction folder is given, the intent, the
// kept artifact and the commit are journaled in that order.
CoreError changed() { return CoreError(std::string(plans::kReplacedFolderMessage)); }
CoreError changed_at(const std::filesystem::path& path) {
    return CoreError(std::string(plans::kReplacedFolderMessage) + "\n" + path.native());
}

// A failed lookup and a missing entry both give none, which never equals a real token, so the
// comparisons below treat either as a change.
std::optional<std::string> token_of(const std::filesystem::path& path) {
    auto token = fsops::identity_token(path);
    if (!token || !*token) return std::nullopt;
    return **token;
}

// A removal that met a changed entry: the path it names, or the tomb's.
CoreError removal_changed(const CoreError& error, const std::filesystem::path& tomb) {
    auto named = fsops::identity_changed_path(error.message());
    return changed_at(named ? std::filesystem::path(*named) : tomb);
}

// Does nothing when the journal holds no record. The result is ignored because the tomb has
// already been removed when this is called.
void commit(plans::TransactionSwapJournal& journal) {
    if (journal.record()) (void)journal.advance(fsops::SwapState::committed);
}

}  // namespace

// The hash must match whatever the reason. For "replaced_backup" with hash "ab12", the real
// directory "Revisions/ab12/content" must exist as well.
bool reproducible_from_revision(const std::filesystem::path& library_root, const std::filesystem::path& entry,
                                std::string_view reason, const std::string& hash) {
    if (!plans::reproducible_tree(entry, hash)) return false;
    // A replaced copy may hold the user's edits under the hash it was compared with: only a stored
    // revision of that hash can give it back.
    return reason != "replaced_backup" ||
           fsops::is_real_directory(library_root / "Revisions" / hash / "content");
}

Result<std::optional<std::string>> discard_or_preserve(
    const std::filesystem::path& library_root, const std::filesystem::path& path,
    const std::optional<std::string>& expected_identity, const std::optional<std::string>& expected_hash,
    const std::filesystem::path& original_path, std::string_view reason,
    const std::optional<std::filesystem::path>& transaction_folder) {
    auto identity = QM_TRY(fsops::path_identity(path));
    if (!identity) return std::unexpected(changed());
    const std::string token = fsops::path_identity_token_of(*identity);
    // A caller that supplies no identity is refused just like a mismatch, while nothing has been
    // moved yet.
    if (!expected_identity || *expected_identity != token) return std::unexpected(changed());
    const auto tomb = QM_TRY(plans::sibling_path(path, "tomb"));

    plans::TransactionSwapJournal journal;
    // The intent is written before the rename, so a stop between the two leaves a record that
    // names the tomb. The leftover scan also counts that path as known.
    if (transaction_folder) {
        journal = plans::TransactionSwapJournal::in_transaction(*transaction_folder);
        fsops::SwapIntent intent;
        intent.destination = path;
        intent.set_aside = tomb;
        intent.set_aside_hash = expected_hash;
        intent.set_aside_identity = token;
        intent.set_aside_reason = std::string(reason);
        intent.existed = false;
        intent.restore = true;
        QM_TRY(journal.intent(intent));
    }
    // The rename is bound to the identity read above, so an entry swapped in since then is not
    // accepted as the tomb.
    if (!fsops::rename_if_same_identity(path, tomb, *identity)) return std::unexpected(changed());
    sys::crash_point("discard.tomb_moved");
    QM_TRY(fsops::sync_rename(path, tomb));

    // Without an expected hash there is nothing to prove the content against, so the entry goes
    // straight to quarantine.
    if (expected_hash) {
        auto first = plans::capture_tree(tomb);
        // The tree is captured on both sides of the hash check. Equal captures and an unchanged
        // token show that what was hashed is still what stands there.
        const bool proven = first && token_of(tomb) == token &&
                            reproducible_from_revision(library_root, tomb, reason, *expected_hash) &&
                            plans::capture_tree(tomb) == first;
        if (proven) {
            sys::crash_point("discard.removing_tomb");
            auto removed = fsops::remove_tree_bound(tomb, *first);
            if (removed) {
                commit(journal);
                return std::optional<std::string>();
            }
            const auto& text = removed.error().message();
            if (!fsops::is_identity_changed(text)) return std::unexpected(std::move(removed).error());
            // A reported change ends the call if the tomb's token differs or a path was named.
            // Otherwise the tomb is still the same entry and falls through to be kept in
            // quarantine.
            if (token_of(tomb) != token || fsops::identity_changed_path(text))
                return std::unexpected(removal_changed(removed.error(), tomb));
        }
    }

    const bool review_owed = reason != "interrupted_build";
    // Captured afresh, because the removal attempted above may have run before control got here.
    auto manifest = plans::capture_tree(tomb);
    if (!manifest) return std::unexpected(changed_at(tomb));
    auto kept = QM_TRY(
        copy_into_quarantine(library_root, tomb, common::to_lossy_utf8(original_path.native()), reason));
    sys::crash_point("discard.kept_copy");
    const auto fingerprint = plans::fingerprint_of(tomb);
    // The copy must match the tomb's fingerprint and still be kept, and the tomb must be unchanged
    // since the manifest. If one of these fails, the tomb stays on disk.
    const bool intact = kept.content_hash && fingerprint && *kept.content_hash == *fingerprint &&
                        kept.still_kept() && plans::capture_tree(tomb) == manifest && token_of(tomb) == token;
    if (!intact) return fail(std::string(kKeepChanged));
    // The artifact id and the owed review are recorded before the tomb goes, so after a stop
    // replay_owed_reviews can still open the "kept:" review.
    if (transaction_folder) QM_TRY(journal.kept(kept.artifact_id, review_owed));
    sys::crash_point("discard.removing_kept_tomb");
    auto removed = fsops::remove_tree_bound(tomb, *manifest);
    if (!removed) {
        if (fsops::is_identity_changed(removed.error().message()))
            return std::unexpected(removal_changed(removed.error(), tomb));
        return std::unexpected(std::move(removed).error());
    }
    commit(journal);
    return std::optional<std::string>(kept.artifact_id);
}

}  // namespace quenmarrow::recovery
