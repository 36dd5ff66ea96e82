// Creating and replacing one folder of skill content so that a crash at any
// instant leaves the old or the new content in place and a journal record
// saying which. Side folders are siblings of the destination, so every
// rename stays inside one folder and one file system.
#include <fmt/format.h>

#include "fsops/durable.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "fsops/os_result.h"
#include "plans/journal_support.h"
#include "plans/managed_copy.h"
#include "plans/path_precondition.h"
#include "plans/side_entries.h"
#include "platform/sys/sys.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {
namespace {

namespace sys = platform::sys;
using fsops::SwapState;

constexpr std::string_view kInterruptedBuild = "interrupted_build";
constexpr std::string_view kReplacedBackup = "replaced_backup";
constexpr std::string_view kCopyEdited =
    "A copy of this skill was changed on this computer while it was being updated. It was left as it is and waits "
    "in "
    "Review.";

constexpr std::string_view kSourceChanged = "The library copy changed while its copies were being updated";

bool entry_exists(const std::filesystem::path& path) {
    auto identity = fsops::path_identity(path);
    return !identity || identity->has_value();
}

// The side folder must still be the one that was built.
Result<void> still_built(const std::filesystem::path& side, const fsops::PathIdentity& built,
                         std::string_view gone_message) {
    auto guard = QM_TRY(fsops::path_identity_guard(side));
    if (!guard) return fail(std::string(gone_message));
    if (guard->identity != built) return fail(std::string(plans::kReplacedFolderMessage));
    return {};
}

// The content written into the side folder and flushed with it and the folder
// holding it (a side copy flushes that folder beside its files). `fingerprint` is
// set as soon as it is known (none when it cannot be told), before the flush that
// may still fail. A copy of a library copy whose hash is remembered is not hashed
// while copying: when the source's signature is still the remembered one after
// the copy, nothing in it changed since that hash was taken, so the copy holds
// those bytes; otherwise the side folder is read back. Any other copy's
// fingerprint is taken from the bytes as they are written.
Result<void> write_content(const fsops::HeldDir& held, const std::filesystem::path& side,
                           const std::filesystem::path& source, std::string_view instance,
                           fsops::TreeHashMemo& source_hashes, std::optional<std::string>& fingerprint,
                           std::optional<std::string>& vouched) {
    if (instance == "copy") {
        if (source_hashes.remembers(source)) {
            // The source's metadata is read while the copy is flushed.
            QM_TRY(held.copy_tree_as_side(source, [&] { vouched = source_hashes.vouched(source); }));
            fingerprint = vouched;
            if (!fingerprint)
                if (auto tree = fsops::hash_directory(side)) fingerprint = std::move(tree->content_hash);
        } else {
            fingerprint = QM_TRY(held.copy_tree_as_side_hashed(source));
        }
    } else if (instance == "content") {
        QM_TRY(held.copy_tree_as_recorded("content", source));
        if (auto state = plans::path_precondition(side)) fingerprint = state->fingerprint;
        // The copy flushed each file it wrote.
        QM_TRY(fsops::sync_folders(side));
        QM_TRY(fsops::sync_parent(side));
    } else {
        return fail(fmt::format("Unknown kind of journaled creation: {}", instance));
    }
    return {};
}

}  // namespace

Result<std::optional<std::string>> QuenmarrowService::create_journaled_at(
    const std::filesystem::path& destination, const std::filesystem::path& source,
    std::string_view instance) {
    const auto side = QM_TRY(plans::sibling_path(destination, "new"));
    auto journal = swap_journal();
    fsops::SwapIntent intent;
    intent.destination = destination;
    intent.built = side;
    QM_TRY(journal.intent(intent));
    sys::crash_point("journaled_create.intent");
    auto held = QM_TRY(fsops::HeldDir::create(side));
    sys::crash_point("journaled_create.built");
    const auto built = held.identity();
    const auto built_token = fsops::path_identity_token_of(built);
    std::optional<std::string> fingerprint;
    std::optional<std::string> vouched;

    auto clean_up = [&](CoreError error) -> Result<std::optional<std::string>> {
        if (!entry_exists(side)) return fail(std::move(error));
        auto root = library_root();
        if (!root) return fail(std::move(root).error());
        if (!*root) return fail("Choose a Quenmarrow Library first");
        static_cast<void>(plans::discard_side(**root, side, built_token, fingerprint, destination,
                                              kInterruptedBuild, active_transaction_path()));
        return fail(std::move(error));
    };

    auto build = [&]() -> Result<void> {
        intent.replacement = built_token;
        intent.built_identity = built_token;
        QM_TRY(journal.intent(intent));
        sys::crash_point("journaled_create.built_identity");
        QM_TRY(write_content(held, side, source, instance, library_copy_hashes_, fingerprint, vouched));
        QM_TRY(still_built(side, built, "The prepared folder disappeared"));
        intent.built_hash = fingerprint;
        QM_TRY(journal.intent(intent));
        sys::crash_point("journaled_create.built_hash");
        return fsops::rename_if_same_identity(side, destination, built);
    };
    if (auto built_in = build(); !built_in) return clean_up(std::move(built_in).error());
    sys::crash_point("journaled_create.renamed");
    QM_TRY(fsops::sync_rename(side, destination));
    QM_TRY(journal.advance(SwapState::committed));
    sys::crash_point("journaled_create.committed");
    return vouched;
}

Result<void> QuenmarrowService::replace_managed_placement(const std::filesystem::path& root,
                                                          const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          const models::PathPrecondition& precondition) {
    const auto source_hash = QM_TRY(library_copy_hashes_.content_hash(source));
    return replace_managed_copy(*this, root, source, destination, precondition, source_hash);
}

Result<void> replace_managed_copy(QuenmarrowService& service, const std::filesystem::path& root,
                                  const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const models::PathPrecondition& precondition, const std::string& source_hash) {
    if (precondition.kind == "absent")
        return fail("replace_managed_placement requires a present destination precondition");
    QM_TRY(plans::ensure_destination_precondition(destination, precondition));
    QM_TRY(enforce_persisted_placement_path(destination));
    const auto backup = QM_TRY(plans::sibling_path(destination, "backup"));
    const auto bound = QM_TRY(plans::bind_destination_identity(destination, precondition));
    const auto original_token = fsops::path_identity_token_of(bound.identity);
    const auto replacement = QM_TRY(plans::sibling_path(destination, "replacement"));
    const auto transaction = service.active_transaction_path();
    // What the replacement holds once its bytes are known; until then what it is built to hold.
    std::optional<std::string> written_hash = source_hash;

    auto journal = service.swap_journal();
    fsops::SwapIntent intent;
    intent.destination = destination;
    intent.backup = backup;
    intent.existed = true;
    intent.original = original_token;
    intent.built = replacement;
    QM_TRY(journal.intent(intent));
    sys::crash_point("managed_replace.intent");

    std::optional<std::string> built_token;
    auto discard_replacement = [&] {
        if (!entry_exists(replacement)) return;
        static_cast<void>(plans::discard_side(root, replacement, built_token, written_hash, destination,
                                              kInterruptedBuild, transaction));
    };
    auto put_back = [&]() -> Result<void> {
        QM_TRY(fsops::rename_if_same_identity(backup, destination, bound.identity));
        sys::crash_point("managed_replace.put_back");
        QM_TRY(fsops::sync_rename(backup, destination));
        QM_TRY(journal.advance(SwapState::put_back));
        sys::crash_point("managed_replace.put_back_written");
        return {};
    };

    std::optional<fsops::PathIdentity> built;
    auto build = [&]() -> Result<void> {
        auto held = QM_TRY(fsops::HeldDir::create(replacement));
        sys::crash_point("managed_replace.built");
        built = held.identity();
        built_token = fsops::path_identity_token_of(*built);
        intent.replacement = built_token;
        intent.built_identity = built_token;
        intent.built_hash = source_hash;
        QM_TRY(journal.intent(intent));
        sys::crash_point("managed_replace.built_identity");
        // The copy is checked from the bytes it wrote, so the source is not read a second time;
        // the folder holding it is flushed with its files.
        written_hash = QM_TRY(held.copy_tree_as_side_hashed(source));
        if (written_hash != source_hash) return fail(std::string(kSourceChanged));
        return still_built(replacement, *built, "The prepared copy disappeared");
    };
    if (auto made = build(); !made) {
        discard_replacement();
        return fail(std::move(made).error());
    }

    if (auto aside = fsops::rename_if_same_identity(destination, backup, bound.identity); !aside) {
        discard_replacement();
        return fail(std::move(aside).error());
    }
    sys::crash_point("managed_replace.moved_aside");
    auto aside_written = [&]() -> Result<void> {
        QM_TRY(fsops::sync_rename(destination, backup));
        QM_TRY(journal.advance(SwapState::moved_aside));
        sys::crash_point("managed_replace.moved_aside_written");
        return {};
    }();
    if (!aside_written) {
        QM_TRY(put_back());
        return fail(std::move(aside_written).error());
    }

    if (precondition.kind == "directory") {
        auto tree = fsops::hash_directory(backup);
        const std::optional<std::string> old_hash = tree ? std::optional(tree->content_hash) : std::nullopt;
        // A copy that could not be read is not known to be edited: the change fails with the read's error.
        const bool unread = !tree && fsops::is_failed_read(tree.error());
        if (unread || old_hash != precondition.fingerprint) {
            auto restored = put_back();
            discard_replacement();
            if (!restored) return fail(std::move(restored).error());
            return fail(unread ? std::move(tree).error() : CoreError(std::string(kCopyEdited)));
        }
    }

    if (auto moved_in = fsops::rename_if_same_identity(replacement, destination, *built); !moved_in) {
        discard_replacement();
        if (entry_exists(destination)) return fail(std::string(plans::kDestinationChanged));
        QM_TRY(put_back());
        return fail(std::move(moved_in).error());
    }
    sys::crash_point("managed_replace.renamed");
    QM_TRY(fsops::sync_rename(replacement, destination));
    QM_TRY(journal.advance(SwapState::committed));
    sys::crash_point("managed_replace.committed");

    if (precondition.kind == "directory") {
        // A folder that is provably the stored revision is deleted; anything else is kept with its review.
        auto discarded = plans::discard_side(root, backup, original_token, precondition.fingerprint,
                                             destination, kReplacedBackup, transaction);
        if (!discarded && plans::is_entry_changed(discarded.error().message()))
            plans::journal_changed_path(transaction, backup, destination);
    } else if (plans::retain_side(root, backup, destination, kReplacedBackup, precondition.fingerprint,
                                  original_token, transaction)) {
        plans::journal_changed_path(transaction, backup, destination);
    }
    return {};
}

}  // namespace quenmarrow::service
