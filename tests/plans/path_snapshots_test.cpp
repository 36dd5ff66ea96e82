// Snapshots into "paths": one numbered copy per copied target, every created
// entry reported, and the readers that say what a snapshot describes, whether
// its copy is still the one made, and whether a folder is reproducible.
#include "plans/path_snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "common/sha256.h"
#include "fsops/hashing.h"
#include "plans/created_entries.h"
#include "plans/path_precondition.h"
#include "plans/transaction_fixture.h"

namespace quenmarrow::plans {
namespace {

using testing::make_dirs;
using testing::write_file;

// Runs each snapshot call against real files under a temporary library. The default member
// initialisers read folder and root, so the base fixture must have set both during construction;
// setting them in its SetUp would be too late for paths and live.
class Snapshots : public TransactionFixture {
protected:
    // Not created by SetUp: the first take has to make it, and tests assert that it is reported as
    // an entry of its own.
    std::filesystem::path paths = folder / "paths";
    std::filesystem::path live = root.parent_path() / "live";
    // Grows across calls to take and is never cleared by it. A test that removes paths from disk
    // must clear this too, or the stale entries would be mistaken for new ones.
    std::vector<CreatedPath> created_paths;

    void SetUp() override {
        TransactionFixture::SetUp();
        make_dirs(live);
    }

    // As the confirmation does: the entries made are recorded whatever the result.
    Result<std::vector<models::PathSnapshot>> take(const SnapshotTargets& targets) {
        // The recorder appends to the list, so the old size marks where this call's entries begin.
        // Only those are noted below, and earlier calls' entries are not noted twice.
        const std::size_t before = created_paths.size();
        auto taken = snapshot_paths_recording(targets, paths, created_paths);
        CreatedMap marks;
        // Keys are paths relative to the transaction folder with forward slashes, for example
        // paths/0-directory/inner.
        for (std::size_t i = before; i < created_paths.size(); ++i)
            marks.emplace(created_paths[i].path.lexically_relative(folder).generic_string(),
                          CreatedMark{created_paths[i].identity, created_paths[i].is_dir});
        // Runs before the result is looked at, so a failed snapshot still has its entries noted.
        // EXPECT is needed here because the ASSERT macros only work in functions returning void.
        EXPECT_TRUE(note_created(folder, marks));
        return taken;
    }
};

TEST_F(Snapshots, EachKindGivesItsCopyOrNone) {
    make_dirs(live / "folder/inner");
    write_file(live / "folder/inner/a.md", "alpha");
    write_file(live / "file.txt", "beta");
    ASSERT_EQ(::symlink((root / "Skills/x/content").c_str(), (live / "link").c_str()), 0);
    // Sixty-four characters is the accepted length of a content hash;
    // FailuresKeepWhatWasMadeReported shows that 63 are refused.
    const std::string hash(64, 'a');
    models::SnapshotIntent link_intent{.intended_hash = hash,
                                       .intended_symlink_target = root / "Skills/x/content",
                                       .intended_skill_id = "x",
                                       .intended_kind = "symlink"};
    // The position in this list becomes the number in the copy's name: the folder is 0, the absent
    // path 1, the file 2 and the link 3. Only the folder and the file are copied, which gives
    // 0-directory and 2-file.
    auto snapshots = take({{live / "folder", {.intended_hash = hash}},
                           {live / "absent", {.intended_hash = hash}},
                           {live / "file.txt", {}},
                           {live / "link", link_intent}});
    ASSERT_TRUE(snapshots) << snapshots.error().message();
    ASSERT_EQ(snapshots->size(), 4u);

    const auto& dir = (*snapshots)[0];
    EXPECT_EQ(dir.kind, "directory");
    EXPECT_EQ(dir.backup, (paths / "0-directory").native());
    // A directory's fingerprint is computed here from the source, so equality also shows that the
    // copy's content was recorded as the same tree.
    EXPECT_EQ(dir.backup_fingerprint, fsops::hash_directory(live / "folder")->content_hash);
    ASSERT_FALSE(dir.backup_entries.empty());
    // The empty relative path stands for the copy's own root. Its identity token is that of the
    // copy under paths, not of the live folder it came from.
    EXPECT_EQ(dir.backup_entries.front(), (models::BackupEntry{"", token_of(paths / "0-directory"), true}));
    EXPECT_EQ(dir.intended_hash, hash);

    const auto& absent = (*snapshots)[1];
    EXPECT_EQ(absent.kind, "absent");
    EXPECT_FALSE(absent.backup || absent.link_target || absent.backup_fingerprint);
    EXPECT_TRUE(absent.backup_entries.empty());
    // Fields with no value are left out of the written JSON altogether, rather than written as
    // null or an empty list.
    const std::string absent_json = json::write_text(absent);
    EXPECT_EQ(absent_json.find("backupFingerprint"), std::string::npos);
    EXPECT_EQ(absent_json.find("backupEntries"), std::string::npos);
    EXPECT_EQ(absent.intended_hash, hash);

    const auto& file = (*snapshots)[2];
    EXPECT_EQ(file.kind, "file");
    EXPECT_EQ(file.backup, (paths / "2-file").native());
    // For a plain file the fingerprint is the SHA-256 of its bytes, unlike a directory, whose
    // fingerprint is the content hash of the whole tree.
    EXPECT_EQ(file.backup_fingerprint, common::sha256_hex("beta"));
    EXPECT_EQ(file.backup_entries,
              (std::vector<models::BackupEntry>{{"", token_of(paths / "2-file"), false}}));

    const auto& link = (*snapshots)[3];
    EXPECT_EQ(link.kind, "symlink");
    // The link is recorded by the text of its target and is not followed, so no backup is needed
    // to describe it.
    EXPECT_EQ(link.link_target, (root / "Skills/x/content").native());
    EXPECT_FALSE(link.backup);
    EXPECT_EQ(link.intended_kind, "symlink");
    EXPECT_EQ(link.intended_skill_id, "x");

    // Numbers are not closed up when a target needs no copy: 1 and 3 stay unused, and the file
    // keeps number 2.
    EXPECT_FALSE(std::filesystem::exists(paths / "1-directory"));
    EXPECT_FALSE(std::filesystem::exists(paths / "3-file"));
    // The folder itself, the copy's two folders and file, and the file copy.
    EXPECT_EQ(created_paths.front(), (CreatedPath{paths, token_of(paths), true}));
    EXPECT_EQ(created_paths.size(), 5u);
    // Each token is read again from disk after the run, so an entry replaced after it was reported
    // would no longer match.
    for (const auto& entry : created_paths) EXPECT_EQ(entry.identity, token_of(entry.path)) << entry.path;
    // Verification also holds for the absent path and the link, which have no copy to compare.
    for (const auto& snapshot : *snapshots)
        EXPECT_TRUE(snapshot_backup_verified(snapshot)) << snapshot.original;
}

// An empty target list is a success, not an error, and the folder is made before there is anything
// to put in it.
TEST_F(Snapshots, NoTargetsStillMakesTheFolder) {
    auto snapshots = take({});
    ASSERT_TRUE(snapshots) << snapshots.error().message();
    EXPECT_TRUE(snapshots->empty());
    EXPECT_EQ(created_paths, (std::vector<CreatedPath>{{paths, token_of(paths), true}}));
    // A second run reuses the existing folder and reports nothing new.
    created_paths.clear();
    // Nothing is created this time, so take passes an empty map to note_created, which has to
    // accept it.
    ASSERT_TRUE(take({}));
    EXPECT_TRUE(created_paths.empty());
}

TEST_F(Snapshots, FailuresKeepWhatWasMadeReported) {
    make_dirs(live / "ok");
    write_file(live / "ok/a.md", "a");
    make_dirs(live / "bad/deep");
    write_file(live / "bad/deep/a.md", "a");
    // The link sits two levels down, so the copy of bad has already made folders when it is
    // refused. That is what leaves a half-made 1-directory to report.
    ASSERT_EQ(::symlink("/etc", (live / "bad/deep/z-link").c_str()), 0);
    auto linked = take({{live / "ok", {}}, {live / "bad", {}}});
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().message().starts_with("Refusing to copy symlink: "))
        << linked.error().message();
    // Searches the whole list because the test does not rely on where the entry stands in it.
    bool half_copy_reported = false;
    for (const auto& entry : created_paths) half_copy_reported |= entry.path == paths / "1-directory";
    EXPECT_TRUE(half_copy_reported);
    // A failure does not roll back: the finished copy of the first target stays on disk, so its
    // entries must stay reported as well.
    EXPECT_TRUE(std::filesystem::exists(paths / "0-directory/a.md"));

    // Disk and list are reset together, so that the 0-directory looked for below can only come
    // from the next run.
    std::filesystem::remove_all(paths);
    created_paths.clear();
    // The first target is valid and the second carries a hash one character short. The first is
    // still copied, while 1-file never appears, so a target's hash is checked before its own copy
    // is made.
    auto short_hash = take({{live / "ok", {}}, {live / "ok/a.md", {.intended_hash = std::string(63, 'a')}}});
    ASSERT_FALSE(short_hash);
    EXPECT_EQ(short_hash.error().message(), "Invalid content hash");
    EXPECT_TRUE(std::filesystem::exists(paths / "0-directory"));
    EXPECT_FALSE(std::filesystem::exists(paths / "1-file"));

    // A FIFO is neither file, directory, link nor absent. Opening one to read can block until a
    // writer comes, so it has to be refused by type instead of being copied as a file.
    ASSERT_EQ(::mkfifo((live / "pipe").c_str(), 0600), 0);
    auto fifo = take({{live / "pipe", {}}});
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "Cannot safely snapshot " + (live / "pipe").native());
}

// Copies are taken side by side, yet the snapshots come back in target order,
// the earliest failing target's error is the answer, and every entry made on
// disk, by any target, is reported.
TEST_F(Snapshots, ManyTargetsKeepTheirOrderAndReportEveryEntry) {
    // Each target is a folder with sub and 20 files, 22 entries, so a full run makes 9 × 22 = 198
    // entries plus paths itself. File contents are the target's number, so each tree has its own
    // hash and a fingerprint given to the wrong target would show.
    constexpr int kTargets = 9;
    for (int i = 0; i < kTargets; ++i) {
        make_dirs(live / ("t" + std::to_string(i)) / "sub");
        for (int f = 0; f < 20; ++f)
            write_file(live / ("t" + std::to_string(i)) / "sub" / ("f" + std::to_string(f)), std::to_string(i));
    }
    // Plants the forbidden link on disk as a side effect when bad is given. The caller must remove
    // it before the next round, or that earlier target would fail again and answer for the wrong
    // one.
    auto targets_with_bad = [&](std::optional<int> bad) {
        SnapshotTargets targets;
        for (int i = 0; i < kTargets; ++i) targets.push_back({live / ("t" + std::to_string(i)), {}});
        if (bad) {
            EXPECT_EQ(::symlink("/etc", (live / ("t" + std::to_string(*bad)) / "sub/z-link").c_str()), 0);
        }
        return targets;
    };
    // Checks one direction only: what is on disk must have been reported. The iterator starts
    // below paths, so the folder itself is not among the entries compared.
    auto reported_all_on_disk = [&] {
        std::set<std::filesystem::path> reported;
        for (const auto& entry : created_paths) reported.insert(entry.path);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(paths))
            EXPECT_TRUE(reported.contains(entry.path())) << entry.path();
    };

    auto all = take(targets_with_bad(std::nullopt));
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->size(), static_cast<std::size_t>(kTargets));
    for (int i = 0; i < kTargets; ++i) {
        EXPECT_EQ((*all)[i].original, (live / ("t" + std::to_string(i))).native());
        EXPECT_EQ((*all)[i].backup, (paths / (std::to_string(i) + "-directory")).native());
        EXPECT_EQ((*all)[i].backup_fingerprint,
                  fsops::hash_directory(live / ("t" + std::to_string(i)))->content_hash);
    }
    reported_all_on_disk();

    // The first, a middle and the last target fail in turn, to show that neither the error nor the
    // reporting depends on position.
    for (const int bad : {0, 4, kTargets - 1}) {
        SCOPED_TRACE(bad);
        std::filesystem::remove_all(paths);
        created_paths.clear();
        auto failed = take(targets_with_bad(bad));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message().starts_with("Refusing to copy symlink: ")) << failed.error().message();
        EXPECT_NE(failed.error().message().find("sub/z-link"), std::string::npos);
        reported_all_on_disk();
        std::filesystem::remove(live / ("t" + std::to_string(bad)) / "sub/z-link");
    }

    // Two failing targets: the earlier one's error is the answer, whichever failed first in time.
    std::filesystem::remove_all(paths);
    created_paths.clear();
    // The loop removed each link it planted, so target 2 holds the only one now.
    auto targets = targets_with_bad(2);
    ASSERT_EQ(::mkfifo((live / "pipe").c_str(), 0600), 0);
    // Target 6 fails with a different message, "Cannot safely snapshot", so the text of the error
    // tells which target answered. With failures at 2 and 6 it must be the link's.
    targets[6] = {live / "pipe", {}};
    auto two = take(targets);
    ASSERT_FALSE(two);
    EXPECT_TRUE(two.error().message().starts_with("Refusing to copy symlink: ")) << two.error().message();
    reported_all_on_disk();
}

TEST_F(Snapshots, BackupVerificationAndDescribedState) {
    write_file(live / "file.txt", "beta");
    auto snapshots = take({{live / "file.txt", {}}});
    ASSERT_TRUE(snapshots);
    auto file = snapshots->front();
    // A file snapshot becomes a precondition of its kind and backup fingerprint; for a link,
    // further down, the link target takes the fingerprint's place.
    EXPECT_EQ(snapshot_as_precondition(file).value(),
              (models::PathPrecondition{"file", common::sha256_hex("beta")}));

    models::PathSnapshot absent{.original = "/x", .kind = "absent"};
    models::PathSnapshot link{.original = "/x", .kind = "symlink", .link_target = "/t"};
    EXPECT_TRUE(snapshot_backup_verified(absent));
    EXPECT_TRUE(snapshot_backup_verified(link));
    EXPECT_EQ(snapshot_as_precondition(link).value(), (models::PathPrecondition{"symlink", "/t"}));
    // An unknown kind and a known kind without its data are separate errors. The second snapshot
    // has a valid kind but no fingerprint.
    EXPECT_EQ(snapshot_as_precondition({.kind = "odd"}).error().message(),
              "Recovery snapshot has an invalid type");
    EXPECT_EQ(snapshot_as_precondition({.kind = "file"}).error().message(),
              "Recovery snapshot is missing file data");

    // Works on a copy, so file keeps its true entry list for the last check. A file's copy has
    // exactly one entry, and repeating it makes the list differ from the disk.
    auto two = file;
    two.backup_entries.push_back(two.backup_entries.front());
    EXPECT_FALSE(snapshot_backup_verified(two));
    // The same content under another identity is not the copy that was made.
    replace_with_new_file(*file.backup, "beta");
    EXPECT_FALSE(snapshot_backup_verified(file));
}

// Builds a small skill folder: content, plus a current.json naming the content's hash. The test
// changes one thing at a time and restores it, so each refusal has a single cause.
class Reproducible : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::filesystem::path skill = dir / "skill";
    std::string hash;

    void SetUp() override {
        make_dirs(skill / "content");
        write_file(skill / "content/SKILL.md", "---\nname: x\n---\n");
        // Taken after SKILL.md is written, since the hash covers the content, and before
        // current.json, which has to name it.
        hash = fsops::hash_directory(skill / "content")->content_hash;
        write_file(skill / "current.json", "{\"contentHash\":\"" + hash + "\"}");
    }
};

TEST_F(Reproducible, OnlyWhatTheRevisionGivesBack) {
    EXPECT_TRUE(reproducible_tree(skill, hash));
    EXPECT_FALSE(reproducible_tree(skill, std::string(64, 'b')));
    // The content folder alone is accepted too, although it has no current.json of its own.
    EXPECT_TRUE(reproducible_tree(skill / "content", hash));

    // The right hash is not enough: a further member in current.json is information the revision
    // could not give back.
    write_file(skill / "current.json", "{\"contentHash\":\"" + hash + "\",\"more\":1}");
    EXPECT_FALSE(reproducible_tree(skill, hash));
    // Trailing spaces keep the JSON valid while bringing the file to exactly 65,536 bytes, which
    // is accepted. One more space makes 65,537, which is refused.
    std::string padded = "{\"contentHash\":\"" + hash + "\"}";
    padded.resize(64 * 1024, ' ');
    write_file(skill / "current.json", padded);
    EXPECT_TRUE(reproducible_tree(skill, hash));
    write_file(skill / "current.json", padded + " ");
    EXPECT_FALSE(reproducible_tree(skill, hash));  // beyond 64 KiB it is not read
    write_file(skill / "current.json", "{\"contentHash\":\"" + hash + "\"}");

    // A manifest may be missing, but when present it has to match the one derived from the
    // content. The empty object is valid JSON and still refused.
    write_file(skill / "manifest.json",
               fsops::manifest_indented_json(*fsops::hash_directory(skill / "content")));
    EXPECT_TRUE(reproducible_tree(skill, hash));
    write_file(skill / "manifest.json", "{}");
    EXPECT_FALSE(reproducible_tree(skill, hash));
    std::filesystem::remove(skill / "manifest.json");

    // An unexpected file beside content is enough to refuse, even though the content hash is
    // unchanged.
    write_file(skill / "extra", "x");
    EXPECT_FALSE(reproducible_tree(skill, hash));
    std::filesystem::remove(skill / "extra");
    ASSERT_EQ(::symlink("/etc", (skill / "content/link").c_str()), 0);
    EXPECT_FALSE(reproducible_tree(skill, hash));
}

}  // namespace
}  // namespace quenmarrow::plans
