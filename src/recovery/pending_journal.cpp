// The pending journal: entries that a finished or rolled-back change set
// aside, still to be removed or kept in quarantine, and reviews still owed.
// Every failure leaves its record for the next pass. A settled record is
// removed through the handle in hand: two records can name one set-aside path.
#include <fcntl.h>

#include "fsops/identities.h"
#include "plans/journal_checks.h"
#include "plans/journal_support.h"
#include "plans/swap_journal.h"
#include "platform/sys/sys.h"
#include "recovery/containment_reviews.h"
#include "recovery/discard_or_preserve.h"
#include "recovery/recovery_steps.h"
#include "recovery/refused_paths.h"
#include "recovery/unfinished_writes.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;

namespace {

bool exists_nofollow(const std::filesystem::path& path) {
    return static_cast<bool>(sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW));
}

void settle_set_aside(const std::filesystem::path& root, database::LibraryDatabase& database,
                      const std::filesystem::path& pending, const plans::RecordFile& file,
                      const models::SwapRecord& record) {
    if (!plans::swap_paths_valid(root, record, std::nullopt)) {
        refuse_record(file.path);
        return;
    }
    const std::filesystem::path set_aside(*record.set_aside);
    if (!exists_nofollow(set_aside)) return;
    auto token = fsops::identity_token(set_aside);
    if (record.set_aside_identity && token && *token && **token == *record.set_aside_identity) {
        auto settled = discard_or_preserve(root, set_aside, record.set_aside_identity, record.set_aside_hash,
                                           record.destination,
                                           record.set_aside_reason.value_or("edited_after_write"), pending);
        if (settled || !plans::is_entry_changed(settled.error().message())) return;
        const auto changed = plans::changed_entry_path(settled.error().message(), set_aside);
        if (open_changed_path_review(database, changed)) (void)file.remove();
        return;
    }
    if (open_changed_path_review(database, set_aside)) (void)file.remove();
}

}  // namespace

void settle_pending_journal(const std::filesystem::path& root, database::LibraryDatabase& database) {
    const auto pending = pending_preservations(root);
    discard_unfinished_writes(pending);
    discard_unfinished_writes(pending / "swaps");
    for (const auto& [file, record] : plans::recorded_swap_files(pending))
        if (record.set_aside) settle_set_aside(root, database, pending, file, record);
    replay_owed_reviews(database, pending);
    for (const auto& [file, record] : plans::recorded_swap_files(pending)) {
        if (record.review_owed || record.changed_review_owed || record.refused_record) continue;
        if (record.set_aside && exists_nofollow(std::filesystem::path(*record.set_aside))) continue;
        (void)file.remove();
    }
}

}  // namespace quenmarrow::recovery
