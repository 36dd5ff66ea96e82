// Identity-bound removal and renames: entries that were not in the identity map
// or the record survive, scratch trees stay in their tomb unless proven, and
// renames never replace and report a changed source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fs_test_helpers.h"
#include "fsops/discard_scratch.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/identity_renames.h"
#include "fsops/recorded_removal.h"
#include "fsops/remove_bound.h"
#include "fsops/tree_manifest.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

using testing::make_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// "<ok>" is no error text, so a call that succeeds where a refusal is expected fails the
// comparison and shows why.
std::string message_of(const Result<void>& r) { return r ? std::string("<ok>") : r.error().message(); }

class Removal : public ::testing::Test {
protected:
    // Runs before each test, in a fresh folder: one file at the top and one two folders down, so
    // removal has to work from the inside out.
    void SetUp() override {
        make_dirs(dir / "tree/a/b");
        write_file(dir / "tree/top.txt", "top");
        write_file(dir / "tree/a/b/deep.txt", "deep");
    }
    TempDir dir;
};

TEST_F(Removal, TreeGoesWhenEveryEntryIsInTheMap) {
    // The manifest taken here is also the map of what may be removed: whatever appears later has
    // no entry in it.
    const auto map = tree_manifest(dir / "tree");
    ASSERT_TRUE(map);
    ASSERT_TRUE(remove_tree_bound(dir / "tree", *map)) << "";
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST_F(Removal, FileAddedAfterTheMapSurvivesWithItsFolders) {
    const auto map = tree_manifest(dir / "tree");
    ASSERT_TRUE(map);
    write_file(dir / "tree/a/b/late.txt", "late");
    // Folders a and b are in the map, but late.txt is not. It stays, so the folders above it
    // cannot go either, and the call reports a change instead of success.
    EXPECT_EQ(message_of(remove_tree_bound(dir / "tree", *map)), kIdentityChangedMessage);
    EXPECT_EQ(read_file(dir / "tree/a/b/late.txt"), "late");
    EXPECT_TRUE(fs::is_directory(dir / "tree/a"));
}

TEST_F(Removal, RefusalsTouchNothing) {
    // An empty map does not even hold the root, so there is no proof that this is the tree meant,
    // and nothing below it is touched.
    IdentityMap no_root;
    EXPECT_EQ(message_of(remove_tree_bound(dir / "tree", no_root)), kIdentityChangedMessage);
    const auto map = tree_manifest(dir / "tree");
    EXPECT_EQ(message_of(remove_tree_bound("/", *map)), "Refusing to remove a path without a parent");
    EXPECT_EQ(message_of(remove_tree_bound(dir / "tree/..", *map)), "Refusing to remove an unnamed path");
    // The identity is the right one, and still the folder is refused: this call does not take down
    // a folder that has content.
    EXPECT_EQ(message_of(remove_entry_bound(dir / "tree", test::lidentity(dir / "tree"))), kIdentityChangedMessage);
    ::symlink("top.txt", (dir / "tree/link").c_str());
    const int fd = ::open((dir / "tree").c_str(), O_RDONLY | O_DIRECTORY);
    // The link is given with its own, correct identity, yet remove_file_at refuses it because it
    // is not a regular file. Both the link and the file it names must still be there.
    EXPECT_EQ(message_of(remove_file_at(fd, "link", test::lidentity(dir / "tree/link"), dir / "tree/link")),
              kIdentityChangedMessage);
    ::close(fd);
    EXPECT_TRUE(fs::is_symlink(dir / "tree/link"));
    EXPECT_EQ(read_file(dir / "tree/top.txt"), "top");
}

// The unlinks of a wide tree overlap; each folder still goes only after all it
// held (else it could not go), and a failed unlink keeps that file and its folders.
TEST_F(Removal, AWideTreeGoesWholeAndAFailedUnlinkKeepsItsFile) {
    // Builds 12 folders with 8 files each and a subfolder "e" with 8 more: 192 files in 24
    // folders, enough for many unlinks to be under way at once.
    auto fill = [&](const fs::path& root) {
        for (int d = 0; d < 12; ++d)
            for (int f = 0; f < 8; ++f) {
                make_dirs(root / ("d" + std::to_string(d)) / "e");
                write_file(root / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "x");
                write_file(root / ("d" + std::to_string(d)) / "e" / ("g" + std::to_string(f)), "y");
            }
    };
    // Makes a record of everything below root. The iterator yields a folder before its content, so
    // the removal has to find its own order. The root is not among the entries, which is why its
    // identity is passed separately.
    auto recorded = [&](const fs::path& root) {
        std::vector<RecordedEntry> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            entries.push_back({entry.path().lexically_relative(root).native(), {test::lidentity(entry.path())},
                               entry.is_directory()});
        return entries;
    };
    fill(dir / "wide");
    auto map = tree_manifest(dir / "wide");
    ASSERT_TRUE(map);
    ASSERT_TRUE(remove_tree_bound(dir / "wide", *map));
    EXPECT_FALSE(fs::exists(dir / "wide"));
    fill(dir / "wide");
    const auto root = test::lidentity(dir / "wide");
    ASSERT_TRUE(remove_recorded_tree(dir / "wide", root, recorded(dir / "wide")));
    EXPECT_FALSE(fs::exists(dir / "wide"));

    for (const bool by_record : {false, true}) {
        SCOPED_TRACE(by_record ? "recorded" : "by map");
        fill(dir / "wide");
        // The map is taken again because the refilled tree consists of new entries, whose
        // identities the old map does not know.
        map = tree_manifest(dir / "wide");
        const auto entries = recorded(dir / "wide");
        platform::sys::hooks::ScopedHooks scope;
        // Fails one unlink inside d3/e. The pattern shows that files are unlinked under a
        // temporary .quenmarrow-unlink- name, so the hook matches that name and not g0 to g7.
        platform::sys::hooks::fail_call({platform::sys::Call::unlinkat, "/wide/d3/e/.quenmarrow-unlink-"}, 1, EIO);
        const auto removed = by_record ? remove_recorded_tree(dir / "wide", test::lidentity(dir / "wide"), entries)
                                       : remove_tree_bound(dir / "wide", *map);
        EXPECT_FALSE(removed);
        // One failure does not stop the rest: the other eleven folders and the eight files
        // directly in d3 are gone.
        EXPECT_EQ(test::names_in(dir / "wide"), std::vector<std::string>{"d3"});
        EXPECT_EQ(test::names_in(dir / "wide/d3"), std::vector<std::string>{"e"});
        // Only the number is checked, since the overlapping unlinks leave open which of the eight
        // files meets the failure.
        EXPECT_EQ(test::names_in(dir / "wide/d3/e").size(), 1u) << "only the file whose unlink failed";
        // Clears what the failed removal left, so the second round fills an empty place.
        fs::remove_all(dir / "wide");
    }
}

TEST_F(Removal, RecordedEntriesSkipWhatIsNotProvablyTheirs) {
    const auto root = test::lidentity(dir / "tree");
    // The last entry climbs out of the tree with "..". It must be skipped for its path, whatever
    // identity it carries.
    std::vector<RecordedEntry> entries = {
        {"a", {test::lidentity(dir / "tree/a")}, true},
        {"a/b", {test::lidentity(dir / "tree/a/b")}, true},
        {"a/b/deep.txt", {test::lidentity(dir / "tree/a/b/deep.txt")}, false},
        {"top.txt", {test::lidentity(dir / "tree/top.txt")}, false},
        {"../outside.txt", {test::lidentity(dir / "tree/top.txt")}, false},
    };
    write_file(dir / "outside.txt", "outside");
    // "a" gains an unrecorded file: it and its folder stay, the rest goes.
    write_file(dir / "tree/a/foreign.txt", "foreign");
    // Skipping is not an error here: the call succeeds although "a" stays. The whole-tree form
    // below, given the same entries, has to fail, because the root cannot go while "a" is in it.
    ASSERT_TRUE(remove_recorded_entries(dir / "tree", root, entries));
    EXPECT_EQ(test::names_in(dir / "tree"), std::vector<std::string>{"a"});
    EXPECT_EQ(test::names_in(dir / "tree/a"), std::vector<std::string>{"foreign.txt"});
    EXPECT_EQ(read_file(dir / "outside.txt"), "outside");
    const auto tree = remove_recorded_tree(dir / "tree", root, entries);
    EXPECT_EQ(message_of(tree), std::string(kIdentityChangedMessage) + "\n" + (dir / "tree"));
}

TEST_F(Removal, RecordedEntryBelowAReplacedFolderIsSkipped) {
    const auto root = test::lidentity(dir / "tree");
    std::vector<RecordedEntry> entries = {
        {"a", {test::lidentity(dir / "tree/a")}, true},
        {"a/b", {test::lidentity(dir / "tree/a/b")}, true},
        {"a/b/deep.txt", {test::lidentity(dir / "tree/a/b/deep.txt")}, false},
    };
    // A rename keeps the identity, so the recorded "a" is now dir/moved. The new tree/a has the
    // same names and the same content but other inodes, and only these tell the two apart.
    fs::rename(dir / "tree/a", dir / "moved");
    make_dirs(dir / "tree/a/b");
    fs::copy_file(dir / "moved/b/deep.txt", dir / "tree/a/b/deep.txt");
    ASSERT_TRUE(remove_recorded_entries(dir / "tree", root, entries));
    EXPECT_TRUE(fs::exists(dir / "tree/a/b/deep.txt"));
    // A wrong identity for the root is different from a wrong entry: nothing below it can be
    // trusted to be the recorded tree, so the call fails instead of skipping.
    EXPECT_EQ(message_of(remove_recorded_entries(dir / "tree", test::lidentity(dir / "moved"), entries)),
              kIdentityChangedMessage);
}

class Discard : public Removal {
protected:
    std::vector<fs::path> tombs;
    // Keeps each tomb path it is told of. A path in this list was announced, which does not yet
    // mean that the tomb exists; tomb_names shows what is on disk.
    TombReporter reporter = [this](const fs::path& tomb) -> Result<void> {
        tombs.push_back(tomb);
        return {};
    };
    std::vector<std::string> tomb_names() {
        std::vector<std::string> out;
        for (const auto& name : test::names_in(dir.path()))
            if (name.starts_with(kTombPrefix)) out.push_back(name);
        return out;
    }
};

TEST_F(Discard, ProvenTreeIsRemoved) {
    // Hash and identity are both taken before the call; together they are the proof that allows
    // the tree to be deleted and not just moved aside.
    const auto hash = hash_directory(dir / "tree")->content_hash;
    discard_scratch(dir / "tree", test::lidentity(dir / "tree"), hash, reporter);
    ASSERT_EQ(tombs.size(), 1u);
    // The tomb is a sibling of the tree, in the same parent folder, where tomb_names looks for it.
    EXPECT_EQ(tombs[0].parent_path(), dir.path());
    EXPECT_TRUE(tomb_names().empty());
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST_F(Discard, UnprovenTreesStayInTheirTomb) {
    struct Case {
        const char* name;
        bool with_hash;
        bool edit_in_place;
    };
    // In the first case nothing is known about the content. In the second a hash is given but no
    // longer fits, although the identity does.
    for (const Case c : {Case{"no expected hash", false, false}, Case{"edited in place", true, true}}) {
        SCOPED_TRACE(c.name);
        tombs.clear();
        const auto hash = hash_directory(dir / "tree")->content_hash;
        const auto inode_before = test::lidentity(dir / "tree/top.txt");
        if (c.edit_in_place) {
            // Opening with in and out writes over the three bytes without truncating or replacing
            // the file. Inode and size stay the same, so only the content hash can reveal the
            // edit.
            std::ofstream(dir / "tree/top.txt", std::ios::in | std::ios::out) << "TOP";
            ASSERT_EQ(test::lidentity(dir / "tree/top.txt"), inode_before);
        }
        discard_scratch(dir / "tree", test::lidentity(dir / "tree"), c.with_hash ? std::optional(hash) : std::nullopt,
                        reporter);
        ASSERT_EQ(tomb_names().size(), 1u);
        // The tree has been moved but is complete; a doubtful tree is kept under its reported tomb
        // path, where it can be found again.
        EXPECT_TRUE(fs::exists(tombs.at(0) / "a/b/deep.txt"));
        // Puts the tree back under its old name, as the next round starts from it.
        fs::rename(tombs[0], dir / "tree");
    }
}

TEST_F(Discard, FailingReporterOrWrongIdentityMovesNothing) {
    // The reporter is asked before the rename, so its failure leaves the tree in place: no tomb
    // may exist that was not recorded first.
    discard_scratch(dir / "tree", test::lidentity(dir / "tree"), std::nullopt,
                    [](const fs::path&) -> Result<void> { return fail("journal down"); });
    // Here the reporter works but the identity is that of a subfolder, so the tree at this path is
    // not the one meant.
    discard_scratch(dir / "tree", test::lidentity(dir / "tree/a"), std::nullopt, reporter);
    EXPECT_TRUE(fs::exists(dir / "tree/top.txt"));
    EXPECT_TRUE(tomb_names().empty());
}

TEST_F(Removal, RenamesNeverReplaceAndCheckTheSource) {
    const auto tree = test::lidentity(dir / "tree");
    // An empty folder is the telling case: a plain rename would silently replace it with the tree,
    // so the refusal depends on the no-replace flag.
    make_dirs(dir / "taken");
    EXPECT_EQ(message_of(rename_if_same_identity(dir / "tree", dir / "taken", tree)),
              "Failed to rename " + (dir / "tree") + " -> " + (dir / "taken") +
                  " without replacement: File exists (os error 17)");
    // The destination is free this time, and the rename is refused only because the source does
    // not have the identity expected.
    EXPECT_EQ(message_of(rename_if_same_identity(dir / "tree", dir / "new", test::lidentity(dir / "taken"))),
              kDestinationChanged);
    EXPECT_EQ(message_of(rename_if_same_identity("/", dir / "new", tree)), "Refusing rename without parent: /");
    EXPECT_EQ(message_of(rename_if_same_identity(dir / "tree", dir / "x/..", tree)),
              "Refusing rename without name: " + (dir / "x/.."));
    ASSERT_TRUE(rename_if_same_identity(dir / "tree", dir / "taken/tree", tree));
    // The folder is the same one after the move, so the identity taken at the start still serves
    // for the renames below.
    EXPECT_EQ(test::lidentity(dir / "taken/tree"), tree);

    const int fd = ::open((dir / "taken").c_str(), O_RDONLY | O_DIRECTORY);
    // Within one folder a changed source is reported with the identity-changed message and its
    // path, not with kDestinationChanged as in the rename between folders.
    EXPECT_EQ(message_of(rename_in_dir_if_same_identity(fd, "tree", "t2", test::lidentity(dir / "taken"), dir / "taken/tree")),
              std::string(kIdentityChangedMessage) + "\n" + (dir / "taken/tree"));
    EXPECT_TRUE(rename_in_dir_if_same_identity(fd, "tree", "t2", tree, dir / "taken/tree"));
    ::close(fd);

    auto held = HeldDir::from_verified(platform::sys::UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)),
                                       dir.path());
    ASSERT_TRUE(held);
    // rename_into brings an entry from elsewhere into the held folder. With the wrong identity it
    // fails, and the next call can still move the same source, so nothing was moved before.
    EXPECT_EQ(message_of(held->rename_into(dir / "taken/t2", "back", test::lidentity(dir / "taken"))),
              kDestinationChanged);
    ASSERT_TRUE(held->rename_into(dir / "taken/t2", "back", tree));
    EXPECT_EQ(read_file(dir / "back/top.txt"), "top");
}

}  // namespace
}  // namespace quenmarrow::fsops
