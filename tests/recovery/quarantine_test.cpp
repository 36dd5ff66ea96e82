// Quarantine and kept originals: what is proven the system's own unchanged
// work is deleted, anything else is kept whole as an artifact with its
// ten-key manifest, and an entry that is not the expected one is never touched.
#include "recovery/quarantine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fsops/hashing.h"
#include "fsops/identities.h"
#include "fsops/library_roots.h"
#include "plans/journal_support.h"
#include "plans/swap_journal.h"
#include "plans/transaction_fixture.h"
#include "platform/sys/hooks.h"
#include "recovery/discard_or_preserve.h"
#include "recovery/retain_journaled_original.h"

namespace quenmarrow::recovery {
namespace {

namespace hooks = platform::sys::hooks;
using plans::token_of;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

// Held as a std::string so that the comparison with error().message() is by text.
const std::string kChanged(plans::kReplacedFolderMessage);

// A skill folder ("content" and "current.json") of hash `hash`.
std::string make_skill(const std::filesystem::path& folder) {
    make_dirs(folder / "content");
    write_file(folder / "content/SKILL.md", "---\nname: x\n---\n");
    // Only "content" is hashed. current.json records the result and lies outside it, so writing it
    // afterwards leaves the hash valid, while any file added under "content" makes the folder
    // count as edited.
    const std::string hash = fsops::hash_directory(folder / "content")->content_hash;
    write_file(folder / "current.json", "{\"contentHash\":\"" + hash + "\"}");
    return hash;
}

// Names come in directory order, unsorted, so callers compare a count or a single entry. A missing
// quarantine folder gives an empty list.
std::vector<std::string> artifacts(const std::filesystem::path& root) {
    std::vector<std::string> names;
    const auto quarantine = root / "Staging/Quarantine";
    if (!std::filesystem::exists(quarantine)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(quarantine))
        names.push_back(entry.path().filename().native());
    return names;
}

// Sorted, so whole lists can be compared. Unlike artifacts(), this expects the folder to exist,
// because directory_iterator throws otherwise.
std::vector<std::string> siblings(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class Quarantine : public plans::TransactionFixture {
protected:
    hooks::ScopedHooks scoped;
    // These initializers run when the fixture object is built, before SetUp(), so root must
    // already have its value from the base class by then.
    std::filesystem::path agents = root / "agents";
    std::filesystem::path copy = agents / "skill";
    std::string hash;

    void SetUp() override {
        TransactionFixture::SetUp();
        hash = make_skill(copy);
    }
    // There are three outcomes: an error, a value holding the id of the artifact that was kept, or
    // an empty optional when the entry was deleted. Without an identity, the one on disk at the
    // time of the call is used. The hash is read from the member, so a test that rebuilds the copy
    // assigns it again.
    Result<std::optional<std::string>> discard(const std::string& reason = "edited_after_write",
                                               std::optional<std::string> identity = std::nullopt) {
        return discard_or_preserve(root, copy, identity.value_or(token_of(copy)), hash, copy, reason, folder);
    }
};

TEST_F(Quarantine, EditedFolderIsKeptWholeAndItsTombRemoved) {
    write_file(copy / "content/notes.md", "mine");
    // This covers the whole skill folder, current.json included, and so differs from the member
    // hash, which covers "content" alone. The manifest is expected to carry the hash of the whole
    // payload.
    const std::string edited = fsops::hash_directory(copy)->content_hash;
    auto kept = discard();
    ASSERT_TRUE(kept) << kept.error().message();
    // The outer result and the inner optional are both asserted before **kept is read.
    ASSERT_TRUE(*kept);
    EXPECT_EQ(artifacts(root), std::vector<std::string>{**kept});
    const auto artifact = root / "Staging/Quarantine" / **kept;
    EXPECT_EQ(read_file(artifact / "payload/content/notes.md"), "mine");
    EXPECT_EQ(siblings(agents), std::vector<std::string>{});  // neither the copy nor a tomb

    auto manifest = json::parse_value(read_file(artifact / "manifest.json"));
    ASSERT_TRUE(manifest);
    const std::string text = read_file(artifact / "manifest.json");
    EXPECT_EQ(text.back(), '\n');
    // Together with the check above, this requires exactly one newline at the end.
    EXPECT_NE(text[text.size() - 2], '\n');
    std::vector<std::string> keys;
    for (const auto& [key, value] : manifest->items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 10u);
    // Key order is checked on the raw text, so the result does not depend on how the parsed object
    // orders its keys.
    EXPECT_TRUE(text.find("\"artifactId\"") < text.find("\"planId\"") &&
                text.find("\"contentHash\"") < text.find("\"entryIdentity\""));
    EXPECT_EQ((*manifest)["reason"], "edited_after_write");
    EXPECT_EQ((*manifest)["originalPath"], copy.native());
    EXPECT_EQ((*manifest)["contentHash"], edited);
    // The edited folder was copied into quarantine, and no identity is recorded for it; an entry
    // moved in under a pin has its device and inode here instead.
    EXPECT_TRUE((*manifest)["entryIdentity"].is_null());
    EXPECT_TRUE((*manifest)["planId"].is_null());
    struct stat st {};
    ASSERT_EQ(::stat(artifact.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The journal owes its "kept:" review.
    bool owed = false;
    // One record has to meet all the conditions at once: this artifact, a review still owed, and a
    // committed swap.
    for (const auto& [file, record] : plans::recorded_swap_files(folder))
        owed |= record.kept_artifact == **kept && record.review_owed &&
                record.state == fsops::SwapState::committed;
    EXPECT_TRUE(owed);
}

TEST_F(Quarantine, UnchangedFolderIsDeleted) {
    auto discarded = discard();
    ASSERT_TRUE(discarded) << discarded.error().message();
    EXPECT_FALSE(*discarded);
    EXPECT_TRUE(siblings(agents).empty());
    EXPECT_TRUE(artifacts(root).empty());
}

TEST_F(Quarantine, AnotherIdentityIsNeverMoved) {
    // The copy is unedited and would be deleted under its own token, so the wrong identity alone
    // stops the call.
    auto discarded = discard("edited_after_write", "1:1");
    ASSERT_FALSE(discarded);
    EXPECT_EQ(discarded.error().message(), kChanged);
    EXPECT_EQ(siblings(agents), std::vector<std::string>{"skill"});
    // The result reads the other way round from discard_or_preserve: true when the entry was left
    // where it was, false once it has been dealt with.
    EXPECT_TRUE(retain_journaled_original(root, copy, copy, "replaced_backup", hash, "1:1", folder));
    EXPECT_EQ(siblings(agents), std::vector<std::string>{"skill"});
    EXPECT_TRUE(artifacts(root).empty());
}

TEST_F(Quarantine, EditedWhileCopiedKeepsTombAndCopy) {
    write_file(copy / "content/notes.md", "mine");
    // The hook fires before the first rename that involves manifest.json, when the payload has
    // been copied but the manifest is not yet in place. The edit goes into the tomb, so the tomb
    // then says "more" while the copied payload still says "mine".
    hooks::before_call({platform::sys::Call::renameat2, "manifest.json"}, 1, [&] {
        for (const auto& name : siblings(agents))
            if (name.find(".quenmarrow-tomb-") != std::string::npos)
                write_file(agents / name / "content/notes.md", "more");
    });
    auto kept = discard();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message(), kKeepChanged);
    // Neither side may be dropped, because each now holds text the other lacks. The folder keeps
    // its tomb name and does not return to its old path.
    ASSERT_EQ(siblings(agents).size(), 1u);
    EXPECT_NE(siblings(agents)[0].find(".quenmarrow-tomb-"), std::string::npos);
    EXPECT_EQ(artifacts(root).size(), 1u);
}

TEST_F(Quarantine, MoveInNeedsAPinAndAFreeArtifactId) {
    auto unpinned = retain_in_quarantine(
        {.library_root = root, .source = copy, .original_path = copy, .reason = "replaced_backup"});
    // The refusal has to come before anything is created, hence the empty quarantine and the
    // untouched copy.
    ASSERT_FALSE(unpinned);
    EXPECT_EQ(unpinned.error().message(), kRefusingUnpinned);
    EXPECT_TRUE(artifacts(root).empty());
    EXPECT_TRUE(std::filesystem::exists(copy));

    const std::string taken = "0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
    // An artifact with this id already exists, and its manifest text would reveal an overwrite.
    make_dirs(root / "Staging/Quarantine" / taken / "payload");
    write_file(root / "Staging/Quarantine" / taken / "manifest.json", "theirs");
    auto identity = fsops::path_identity(copy).value();
    auto moved = retain_in_quarantine_as({.library_root = root,
                                          .source = copy,
                                          .original_path = copy,
                                          .reason = "replaced_backup",
                                          .pinned_identity = identity},
                                         taken);
    ASSERT_FALSE(moved);
    EXPECT_EQ(read_file(root / "Staging/Quarantine" / taken / "manifest.json"), "theirs");
    EXPECT_TRUE(std::filesystem::exists(copy));

    // The same pin works once a free id is used, which shows that the id caused the refusal above
    // and that the failed attempt left the copy's identity unchanged.
    auto in = retain_in_quarantine({.library_root = root,
                                    .source = copy,
                                    .original_path = copy,
                                    .reason = "replaced_backup",
                                    .pinned_identity = identity});
    ASSERT_TRUE(in) << in.error().message();
    auto manifest = json::parse_value(read_file(root / "Staging/Quarantine" / *in / "manifest.json")).value();
    EXPECT_EQ(manifest["entryIdentity"]["dev"], identity->dev);
    EXPECT_EQ(manifest["entryIdentity"]["ino"], identity->ino);
    // The payload is hashed where it now lies, so the manifest must describe what arrived in
    // quarantine.
    EXPECT_EQ(manifest["contentHash"],
              fsops::hash_directory(root / "Staging/Quarantine" / *in / "payload")->content_hash);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(Quarantine, ReplacedCopyNeedsItsStoredRevision) {
    // The expected hash is the copy's own, but no stored revision holds it: kept.
    auto kept = discard("replaced_backup");
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_TRUE(*kept);
    // With the revision stored, the same unedited copy is deleted.
    hash = make_skill(copy);
    // The earlier call consumed the copy, so it was built again; equal content gives the same
    // hash, and this folder is what makes that hash count as stored.
    make_dirs(root / "Revisions" / hash / "content");
    auto deleted = discard("replaced_backup");
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_FALSE(*deleted);
    EXPECT_EQ(artifacts(root).size(), 1u);

    // Moved in on one device, with its "kept:" review owed.
    hash = make_skill(copy);
    // Without the revision the same copy cannot be reproduced, so it has to be kept again.
    std::filesystem::remove_all(root / "Revisions");
    EXPECT_FALSE(retain_journaled_original(root, copy, copy, "replaced_backup", hash, std::nullopt, folder));
    EXPECT_FALSE(std::filesystem::exists(copy));
    // One artifact from the first discard and one from this call; the deletion in between added
    // none.
    EXPECT_EQ(artifacts(root).size(), 2u);
    bool owed = false;
    for (const auto& [file, record] : plans::recorded_swap_files(folder))
        owed |= record.review_owed && record.kept_artifact &&
                std::filesystem::exists(root / "Staging/Quarantine" / *record.kept_artifact / "payload");
    EXPECT_TRUE(owed);
}

TEST(QuarantineAcrossDevices, CopiesWhatItCannotReproduceAndDeletesWhatItCan) {
    testing::TempDir entries;
    // The process id keeps parallel runs apart, and the removal clears anything left by an earlier
    // run that had the same id.
    const std::string shm = "/dev/shm/quenmarrow-quarantine-" + std::to_string(::getpid());
    std::filesystem::remove_all(shm);
    make_dirs(shm + "/library/Library Data");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(shm.c_str(), &a), 0);
    ASSERT_EQ(::stat(entries.path().c_str(), &b), 0);
    // A rename cannot cross devices, and that is the path under test. If the temporary folder is
    // on the same device the test proves nothing, and the library is removed before skipping
    // because the skip returns at once.
    if (a.st_dev == b.st_dev) {
        std::filesystem::remove_all(shm);
        GTEST_SKIP() << "the two folders share a device";
    }
    const std::filesystem::path root = shm + "/library";
    // No fixture prepares this library, so it is registered by hand before quarantine is used.
    fsops::register_library_root(root);
    const std::filesystem::path edited = entries / "edited";
    make_skill(edited);
    // Both skills start from the same content, so this hash is also the one in the current.json of
    // "edited"; only notes.md sets the two apart.
    const std::string hash = make_skill(entries / "plain");
    write_file(edited / "content/notes.md", "mine");
    make_dirs(root / "Revisions" / hash / "content");

    // The expected revision is stored, but the content no longer matches it, so the folder is
    // copied across and then removed from its old place.
    EXPECT_FALSE(
        retain_journaled_original(root, edited, edited, "replaced_backup", hash, std::nullopt, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(edited));
    ASSERT_EQ(artifacts(root).size(), 1u);
    EXPECT_EQ(read_file(root / "Staging/Quarantine" / artifacts(root)[0] / "payload/content/notes.md"),
              "mine");

    // Content and stored revision agree, so nothing is copied and the number of artifacts stays at
    // one.
    EXPECT_FALSE(retain_journaled_original(root, entries / "plain", entries / "plain", "replaced_backup",
                                           hash, std::nullopt, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(entries / "plain"));
    EXPECT_EQ(artifacts(root).size(), 1u);
    EXPECT_TRUE(siblings(entries.path()).empty());

    // An edited copy whose hash no stored revision holds is kept, not deleted.
    make_skill(entries / "own");
    write_file(entries / "own/content/notes.md", "own");
    const std::string own = fsops::hash_directory(entries / "own/content")->content_hash;
    // current.json is rewritten to agree with the edited content, and the same hash is passed as
    // the expected one. The missing stored revision is then the only reason left to keep the copy.
    write_file(entries / "own/current.json", "{\"contentHash\":\"" + own + "\"}");
    EXPECT_FALSE(retain_journaled_original(root, entries / "own", entries / "own", "replaced_backup", own,
                                           std::nullopt, std::nullopt));
    EXPECT_EQ(artifacts(root).size(), 2u);
    // This library lies outside the TempDir, so it has to be removed by hand.
    std::filesystem::remove_all(shm);
}

}  // namespace
}  // namespace quenmarrow::recovery
