// discard_or_preserve cut short at each named point and before each rename,
// unlink and flush: the entry is at its path, at a tomb a record names, or
// whole in quarantine, and a rerun on what the journal names settles it with
// the user's edit kept.
#include <gtest/gtest.h>

#include "fsops/hashing.h"
#include "fsops/identities.h"
#include "plans/journal_support.h"
#include "plans/swap_journal.h"
#include "plans/transaction_fixture.h"
#include "platform/sys/hooks.h"
#include "recovery/discard_or_preserve.h"
#include "recovery/quarantine.h"
#include "support/crash_harness.h"

namespace quenmarrow::recovery {
namespace {

namespace hooks = platform::sys::hooks;
using plans::token_of;
using platform::sys::Call;

// True as soon as one artifact holds the user's notes.md with its text intact. A cut can leave a
// partial artifact next to a complete one, so incomplete ones are passed over and not counted as
// failures. A quarantine folder that was never created means nothing was kept; the early return
// also keeps directory_iterator from throwing on the missing path.
bool edit_kept(const std::filesystem::path& root) {
    const auto quarantine = root / "Staging/Quarantine";
    if (!std::filesystem::exists(quarantine)) return false;
    for (const auto& entry : std::filesystem::directory_iterator(quarantine)) {
        const auto notes = entry.path() / "payload/content/notes.md";
        if (std::filesystem::exists(notes) && testing::read_file(notes) == "mine") return true;
    }
    return false;
}

using QuarantineCrash = plans::TransactionFixture;

TEST_F(QuarantineCrash, DiscardCutShortIsSettledByARerun) {
    const auto agents = root / "agents";
    const auto path = agents / "skill";
    // Each cut pairs a name for the trace with a function that arms one hook; arming is left to
    // the child process.
    std::vector<std::pair<std::string, std::function<void()>>> cuts;
    for (const char* point : {"discard.tomb_moved", "quarantine.artifact_created", "quarantine.copied",
                              "quarantine.manifest_written", "discard.kept_copy",
                              "discard.removing_kept_tomb", "swap_journal.file_written"})
        cuts.emplace_back(point, [p = std::string(point)] { hooks::exit_at_point(p, 0); });
    // The numbers may run past the calls a discard really makes. Such a child simply runs to its
    // end, and the checks below must hold for a finished discard too.
    for (int nth = 1; nth <= 8; ++nth) {
        cuts.emplace_back("rename " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::renameat2, ""}, nth, 0);
        });
        cuts.emplace_back("unlink " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::unlinkat, ""}, nth, 0);
        });
        cuts.emplace_back("flush " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::fsync, ""}, nth, 0);
        });
    }
    for (const auto& [name, arm] : cuts) {
        SCOPED_TRACE(name);
        hooks::ScopedHooks scoped;
        std::filesystem::remove_all(agents);
        std::filesystem::remove_all(root / "Staging/Quarantine");
        testing::make_dirs(path / "content");
        testing::write_file(path / "content/SKILL.md", "x");
        // The hash is taken before notes.md is written. The entry therefore no longer matches it,
        // and the discard has to preserve the folder instead of deleting it.
        const std::string hash = fsops::hash_directory(path / "content")->content_hash;
        testing::write_file(path / "content/notes.md", "mine");
        // A rename within one file system keeps the inode, so this token still identifies the
        // entry after it has been moved to a tomb.
        const std::string token = token_of(path);
        // The hook ends the process it fires in, so the discard runs in a child and the parent
        // inspects what is left on disk. Arming inside the child also keeps the hook away from the
        // parent's rerun.
        auto end = testing::run_in_child([&] {
            arm();
            return discard_or_preserve(root, path, token, hash, path, "edited_after_write", folder) ? 0 : 1;
        });
        ASSERT_FALSE(end.killed) << end.describe();

        // Still at its path means the cut came before the entry was moved away, so the same call
        // with the same arguments must settle it.
        if (std::filesystem::exists(path)) {
            EXPECT_TRUE(discard_or_preserve(root, path, token, hash, path, "edited_after_write", folder));
        } else {
            // The journal folder is not emptied between cuts, so records of earlier rounds are
            // listed too. They are passed over because their tombs are gone or carry another
            // identity.
            for (const auto& [file, record] : plans::recorded_swap_files(folder)) {
                if (!record.set_aside || !std::filesystem::exists(*record.set_aside) ||
                    record.set_aside_identity != token)
                    continue;
                // The rerun takes tomb, identity, hash and destination from the record alone, as a
                // process without the first call's arguments would have to.
                auto settled = discard_or_preserve(
                    root, *record.set_aside, record.set_aside_identity, record.set_aside_hash,
                    record.destination, record.set_aside_reason.value_or("edited_after_write"), folder);
                EXPECT_TRUE(settled) << settled.error().message();
            }
        }
        // Nothing of the entry is left beside its path but the layer's own empty scratch folders;
        // the edit is in quarantine.
        for (const auto& entry : std::filesystem::directory_iterator(agents)) {
            const std::string entry_name = entry.path().filename();
            EXPECT_TRUE(
                entry_name.starts_with(".quenmarrow-mkdir-") ||
                (entry_name.starts_with(".quenmarrow-unlink-") && std::filesystem::is_empty(entry.path())))
                << entry.path();
        }
        // Checked after every cut, whether the child, the rerun or a loop that found no tomb to
        // settle came last.
        EXPECT_TRUE(edit_kept(root));
    }
}

TEST_F(QuarantineCrash, MoveInCutShortLeavesTheEntryWhereItWasOrWholeInQuarantine) {
    const auto path = root / "agents/moved";
    std::vector<std::pair<std::string, std::function<void()>>> cuts;
    for (const char* point :
         {"quarantine.artifact_created", "quarantine.manifest_written", "quarantine.moved_in"})
        cuts.emplace_back(point, [p = std::string(point)] { hooks::exit_at_point(p, 0); });
    // As in the discard test, a number beyond the calls made just lets the move finish.
    for (int nth = 1; nth <= 3; ++nth) {
        cuts.emplace_back("rename " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::renameat2, ""}, nth, 0);
        });
        cuts.emplace_back("flush " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::fsync, ""}, nth, 0);
        });
    }
    for (const auto& [name, arm] : cuts) {
        SCOPED_TRACE(name);
        hooks::ScopedHooks scoped;
        std::filesystem::remove_all(root / "Staging/Quarantine");
        testing::make_dirs(path);
        testing::write_file(path / "SKILL.md", "x");
        // Taken in the parent before the child starts, so the pin describes the entry as it was
        // before any part of the move.
        auto identity = fsops::path_identity(path).value();
        auto end = testing::run_in_child([&] {
            arm();
            return retain_in_quarantine({.library_root = root,
                                         .source = path,
                                         .original_path = path.native(),
                                         .reason = "replaced_backup",
                                         .pinned_identity = identity})
                       ? 0
                       : 1;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        int payloads = 0;
        // An early cut can come before the quarantine folder exists, which counts as no payload.
        if (std::filesystem::exists(root / "Staging/Quarantine"))
            for (const auto& entry : std::filesystem::directory_iterator(root / "Staging/Quarantine"))
                payloads += std::filesystem::exists(entry.path() / "payload/SKILL.md");
        // The file must exist exactly once. A cut before the move gives 0 + 1 and one after it
        // gives 1 + 0, while 0 would mean the entry was lost and 2 that it was duplicated.
        EXPECT_EQ(payloads + std::filesystem::exists(path / "SKILL.md"), 1);
        // An entry that was not moved is removed here, so the next round creates a new one and
        // pins that.
        std::filesystem::remove_all(path);
    }
}

}  // namespace
}  // namespace quenmarrow::recovery
