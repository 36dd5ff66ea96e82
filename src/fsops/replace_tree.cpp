// replace_tree_reporting and install_built_tree_reporting. The pinning
// descriptors of the source, the destination and the built tree stay open until
// the call ends, so their inodes cannot be reused meanwhile and every rename is
// checked against them. Named crash points
// mark the moments right after each rename, before it is made durable.
#include "fsops/replace_tree.h"

#include <fmt/format.h>

#include "common/uuid.h"
#include "fsops/discard_scratch.h"
#include "fsops/durable.h"
#include "fsops/exclusive_copy.h"
#include "fsops/hashing.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "fsops/install_built_tree.h"
#include "fsops/path_parts.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {
namespace {

// `unchanged` becomes destination_unchanged, the caller's only word on whether the destination is
// still as it was. It is false once the old tree may be away from its name, a rename back may not
// be durable, or the new tree is in.
std::unexpected<ReplaceFailure> failed(CoreError error, bool unchanged) {
    return std::unexpected(ReplaceFailure{std::move(error), unchanged});
}
std::unexpected<ReplaceFailure> failed(std::string message, bool unchanged) {
    return failed(CoreError(std::move(message)), unchanged);
}

// A fresh UUID per call keeps swaps that share a scratch folder from meeting on one name.
std::string scratch_name(std::string_view prefix) { return std::string(prefix) + common::new_uuid_v4(); }

// A lookup that fails counts as nothing there, so the caller goes on to try its rename back
// instead of giving up.
bool something_at(const std::filesystem::path& path) {
    const auto identity = path_identity(path);
    return identity && identity->has_value();
}

// The pinned destination's identity, none when nothing was there; the pin stays with the caller.
std::optional<PathIdentity> old_identity_of(const std::optional<IdentityGuard>& pin) {
    return pin ? std::optional(pin->identity) : std::nullopt;
}

// Both forms from the moment the built tree is pinned: hashed (unless its
// builder took the hash from the bytes it wrote into the held folder), its
// folders flushed (the copy flushed each file it wrote), the intent recorded,
// the old tree set aside and checked, the built one renamed in. A built tree
// this call copied is discarded on a failure before its rename; one handed in
// is left to its builder.
HashedReplace swap_in_built(const HeldDir& held, const std::filesystem::path& destination,
                            const std::filesystem::path& scratch, const std::optional<PathIdentity>& old_identity,
                            const std::optional<std::string>& expected_hash, SwapRecorder& recorder,
                            bool discard_built, std::optional<std::string> built_hash) {
    // The path must lead to the very folder the descriptor holds. From here on the renames go by
    // path and `built_identity`, so a mismatch stops the call before anything has moved.
    const std::filesystem::path& built = held.path();
    auto built_pin = path_identity_guard(built);
    if (!built_pin) return failed(built_pin.error(), true);
    if (!*built_pin || (*built_pin)->identity != held.identity()) return failed(identity_changed_at(built), true);
    const PathIdentity built_identity = held.identity();
    const bool existed = old_identity.has_value();

    const std::filesystem::path backup = join_path(scratch.native(), scratch_name(kBackupPrefix));
    // A hash that cannot be computed does not stop the swap: `built_hash` stays empty and goes
    // that way into the intent and the return value.
    if (!built_hash)
        if (auto hashed = hash_directory(built)) built_hash = hashed->content_hash;

    // Hashing read the tree by its path, so the name is checked again after it. A failure here
    // discards nothing, since the name may no longer lead to the built tree.
    if (auto named = held.still_named(); !named) return failed(named.error(), true);

    // Does nothing for a tree that was handed in. Otherwise the discard is given the identity and
    // hash it should find, and the recorder hears where the tree was moved to.
    auto discard_replacement = [&] {
        if (!discard_built) return;
        discard_scratch(built, built_identity, built_hash,
                        [&](const std::filesystem::path& tomb) { return recorder.built_moved(tomb); });
    };
    // The contents must be on disk before the rename, or a crash could leave the destination name
    // on a tree with entries missing.
    if (auto synced = sync_folders(built); !synced) {
        discard_replacement();
        return failed(synced.error(), true);
    }
    // The built tree's own name lives in its parent folder, so that folder is flushed too before
    // the intent refers to it.
    if (auto synced = sync_parent(built); !synced) {
        discard_replacement();
        return failed(synced.error(), true);
    }

    SwapIntent intent;
    intent.destination = destination;
    // Without an old tree the intent carries neither a backup path nor an original identity, and
    // the swap is just the one rename at the commit below.
    if (existed) intent.backup = backup;
    intent.existed = existed;
    if (old_identity) intent.original = path_identity_token_of(*old_identity);
    intent.replacement = path_identity_token_of(built_identity);
    intent.built = built;
    intent.built_hash = built_hash;
    intent.built_identity = path_identity_token_of(built_identity);
    if (auto recorded = recorder.intent(intent); !recorded) {
        discard_replacement();
        return failed(recorded.error(), true);
    }

    if (existed) {
        // The identity was taken when the caller pinned the destination, so a folder that took its
        // place since then is not moved aside.
        if (auto moved = rename_if_same_identity(destination, backup, *old_identity); !moved)
            return failed(moved.error(), true);
        platform::sys::crash_point("replace_tree.moved_aside");
        auto step = sync_rename(destination, backup);
        // moved_aside is recorded only when the rename is durable. If either step fails, `step`
        // holds that error and the old tree goes back.
        if (step) step = recorder.advance(SwapState::moved_aside);
        if (!step) {
            if (auto back = rename_if_same_identity(backup, destination, *old_identity); !back)
                return failed(back.error(), false);
            // The old tree has its name again, but a crash could still lose that rename, so the
            // destination is not reported as unchanged.
            if (auto synced = sync_rename(backup, destination); !synced) return failed(synced.error(), false);
            (void)recorder.advance(SwapState::put_back);
            return failed(step.error(), true);
        }
        // The old tree is hashed under its backup name, after the move, so the check covers
        // exactly the tree that was set aside. With an expected hash of "a1" and a result of "b2",
        // it is moved back and the call fails with kPutBackMessage. A tree that cannot be hashed
        // is treated the same way.
        if (expected_hash) {
            const auto old_hash = hash_directory(backup);
            if (!old_hash || old_hash->content_hash != *expected_hash) {
                if (auto back = rename_if_same_identity(backup, destination, *old_identity); !back)
                    return failed(back.error(), false);
                if (sync_rename(backup, destination)) (void)recorder.advance(SwapState::put_back);
                discard_replacement();
                return failed(std::string(kPutBackMessage), true);
            }
        }
    }

    // The commit. Until it succeeds an existing destination's name is empty, so a failure has to
    // bring the old tree back from `backup`.
    if (auto committed = rename_if_same_identity(built, destination, built_identity); !committed) {
        if (!existed) return failed(committed.error(), true);
        // Something new already has the destination's name. It is left alone, and the message
        // tells where the old tree is kept.
        if (something_at(destination))
            return failed(fmt::format("Tree replacement failed: {}. Original destination was retained at {} because a "
                                      "destination appeared before rollback",
                                      committed.error().message(), display(backup)),
                          false);
        if (auto back = rename_if_same_identity(backup, destination, *old_identity); !back)
            return failed(fmt::format("Tree replacement failed: {}. Original destination was retained at {} because "
                                      "rollback could not verify it: {}",
                                      committed.error().message(), display(backup), back.error().message()),
                          false);
        if (auto synced = sync_rename(backup, destination); !synced) return failed(synced.error(), false);
        (void)recorder.advance(SwapState::put_back);
        return failed(committed.error(), true);
    }
    platform::sys::crash_point("replace_tree.committed");
    // The new tree is in place from here on, so later failures report the destination as changed
    // and nothing is rolled back.
    if (auto synced = sync_rename(built, destination); !synced) return failed(synced.error(), false);
    if (auto reported = recorder.advance(SwapState::committed); !reported) return failed(reported.error(), false);

    // The backup is not deleted here. It is looked up once more so that success also means the old
    // tree still lies at its backup path.
    if (existed) {
        const auto backup_pin = path_identity_guard(backup);
        if (!backup_pin)
            return failed(fmt::format("Tree replacement committed, but retained backup could not be verified: {}. "
                                      "Manual recovery is required.",
                                      backup_pin.error().message()),
                          false);
        if (!*backup_pin || (*backup_pin)->identity != *old_identity)
            return failed(fmt::format("Tree replacement committed, but retained backup changed after commit at {}. "
                                      "Manual recovery is required.",
                                      display(backup)),
                          false);
    }
    return built_hash;
}

}  // namespace

// Both pins are taken before the copy starts, so a destination exchanged while the copy runs fails
// the identity check at its rename.
HashedReplace replace_tree_hashed(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const std::filesystem::path& scratch, const std::optional<std::string>& expected_hash,
                                  SwapRecorder& recorder) {
    auto source_pin = path_identity_guard(source);
    if (!source_pin) return failed(source_pin.error(), true);
    if (!*source_pin) return failed("Replacement source disappeared before copy", true);
    const PathIdentity source_identity = (*source_pin)->identity;

    // A missing destination is no error: the inner optional is empty and the swap runs without a
    // backup.
    auto destination_pin = path_identity_guard(destination);
    if (!destination_pin) return failed(destination_pin.error(), true);

    const std::filesystem::path replacement = join_path(scratch.native(), scratch_name(kReplacementPrefix));
    std::vector<ManifestFile> files;
    auto held = copy_tree_exclusive_held(source, replacement, &files);
    if (!held) return failed(held.error(), true);

    // The first source pin is still open, so an equal identity means the path names the same
    // folder as before the copy. On a mismatch the copy stays in the scratch folder, as the
    // message says.
    auto source_again = path_identity_guard(source);
    if (!source_again) return failed(source_again.error(), true);
    if (!*source_again || (*source_again)->identity != source_identity)
        return failed("Replacement source changed during copy; copied tree retained for manual recovery", true);

    // The manifest was filled while the files were copied, which saves a second read of the tree.
    // If it gives no hash, swap_in_built reads the built tree instead.
    std::optional<std::string> built_hash;
    if (auto hashed = content_hash_of(std::move(files))) built_hash = std::move(*hashed);
    return swap_in_built(*held, destination, scratch, old_identity_of(*destination_pin), expected_hash, recorder,
                         true, std::move(built_hash));
}

ReplaceResult replace_tree_reporting(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const std::filesystem::path& scratch,
                                     const std::optional<std::string>& expected_hash, SwapRecorder& recorder) {
    // Runs the same swap and drops the hash, for callers that need only the outcome.
    QM_TRY(replace_tree_hashed(source, destination, scratch, expected_hash, recorder));
    return {};
}

ReplaceResult install_built_tree_reporting(const HeldDir& built, const std::filesystem::path& destination,
                                           const std::filesystem::path& scratch, SwapRecorder& recorder,
                                           std::optional<std::string> built_hash) {
    // The old tree's identity is taken at the start of this call, so changes to the destination
    // while the tree was being built go unnoticed here.
    auto destination_pin = path_identity_guard(destination);
    if (!destination_pin) return failed(destination_pin.error(), true);
    // No expected hash is passed, so the old tree is checked by identity alone and its contents
    // are not compared. An empty `built_hash` makes the swap hash the tree itself.
    QM_TRY(swap_in_built(built, destination, scratch, old_identity_of(*destination_pin), std::nullopt, recorder,
                         false, std::move(built_hash)));
    return {};
}

}  // namespace quenmarrow::fsops
