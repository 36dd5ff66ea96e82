// The root registry and the no-follow walk, identities by path, held folders and
// the regular-file openers (which must refuse links and never block on a pipe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs_test_helpers.h"
#include "fsops/atomic_json.h"
#include "fsops/durable.h"
#include "fsops/file_writes.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "fsops/messages.h"
#include "fsops/open_dir.h"
#include "fsops/recorded_hash.h"
#include "fsops/regular_files.h"
#include "fsops/tree_manifest.h"
#include "platform/sys/hooks.h"
#include "platform/sys/sys.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

namespace sys = platform::sys;
namespace hooks = platform::sys::hooks;
using testing::make_dirs;
using testing::TempDir;
using testing::write_file;

// Counts the registered paths that start with root and are at most 3 characters longer. That
// catches the other spellings used below, "lib/" (1 longer) and "lib//." (3 longer), but not
// lib/Staging (8 longer).
int count_of(const std::string& root) {
    int n = 0;
    for (const auto& known : library_roots_snapshot())
        if (known.rfind(root, 0) == 0 && known.size() <= root.size() + 3) ++n;
    return n;
}

TEST(LibraryRoots, ComponentEqualPathsAreOneRootAndTheLongestWins) {
    TempDir dir;
    const std::string lib = dir / "lib";
    make_dirs(lib + "/Staging/x");
    register_library_root(lib);
    register_library_root(lib + "/");
    register_library_root(lib + "//.");
    // The trailing slash and the "//." add no component, so the three registrations leave one
    // entry.
    EXPECT_EQ(count_of(lib), 1);
    EXPECT_EQ(find_library_root(lib + "/Staging/x"), lib);
    // "library" starts with the letters of "lib" but is another component, so a plain string
    // prefix match would be wrong here.
    EXPECT_EQ(find_library_root(dir / "library"), std::nullopt);
    // Both lib and lib/Staging now contain the path; the nested root is the answer although it was
    // registered later.
    register_library_root(lib + "/Staging");
    EXPECT_EQ(find_library_root(lib + "/Staging/x"), lib + "/Staging");
}

TEST(OpenDirWith, BelowARootEveryComponentIsGuarded) {
    TempDir dir;
    const std::string lib = dir / "guarded";
    make_dirs(lib + "/a/b/c");
    // The link's target has b/c as well, so lib/link/b/c would open if links were followed. Its
    // ELOOP therefore comes from the guard and not from a missing folder.
    make_dirs(dir / "elsewhere/b/c");
    ::symlink((dir / "elsewhere").c_str(), (lib + "/link").c_str());
    ::symlink((lib + "/a/b").c_str(), (lib + "/a/lastlink").c_str());
    write_file(lib + "/a/file", "x");
    // Registration is what turns the guard on for this tree; the test after this one walks an
    // unregistered tree and passes through a link in the middle.
    register_library_root(lib);
    struct Case {
        std::string path;
        int error;  // 0: opens
    };
    // Empty and "." components are skipped, so "//a/./b/" opens. "a/../a" would lead to an
    // existing folder but is refused with EINVAL for its "..", and a link is refused wherever it
    // stands, first, middle or last.
    const Case cases[] = {
        {lib, 0},
        {lib + "/a/b/c", 0},
        {lib + "//a/./b/", 0},
        {lib + "/link/b/c", ELOOP},
        {lib + "/link", ELOOP},
        {lib + "/a/lastlink", ELOOP},
        {lib + "/a/../a", EINVAL},
        {lib + "/a/file", ENOTDIR},
        {lib + "/a/missing", ENOENT},
    };
    for (const auto& c : cases) {
        auto fd = open_dir_with(c.path);
        // The error of open_dir_with is a bare errno, unlike the message-carrying errors of the
        // openers tested further down; 0 stands for success in the table.
        EXPECT_EQ(fd ? 0 : fd.error(), c.error) << c.path;
    }
}

TEST(OpenDirWith, OutsideTheRootsOnlyTheLastComponentIsRefused) {
    TempDir dir;
    make_dirs(dir / "real/inner");
    ::symlink((dir / "real").c_str(), (dir / "via").c_str());
    ::symlink((dir / "real/inner").c_str(), (dir / "real/last").c_str());
    // "via" is a link in the middle of the path and is followed, since no registered root covers
    // this folder.
    EXPECT_TRUE(open_dir_with(dir / "via/inner"));
    // The target of "last" is a real folder, so the ELOOP is due to the link in the last place
    // alone.
    auto last = open_dir_with(dir / "via/last");
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), ELOOP);
}

TEST(OpenParent, NamesTheMissingPiece) {
    // "/" has no parent at all, while "/a/.." has one but ends in "..", which is no name to create
    // or write. The two openers tell these cases apart, each in its own words.
    EXPECT_EQ(open_parent("/").error().message(), "Refusing to write a path without a parent");
    EXPECT_EQ(open_parent("/a/..").error().message(), "Refusing to write an unnamed path");
    EXPECT_EQ(open_parent_dir("/").error().message(), "A folder without a parent cannot be created");
    EXPECT_EQ(open_parent_dir("/tmp/..").error().message(), "An unnamed folder cannot be created");
    // Here the path is well formed and the missing folder is the parent, so the system's own error
    // comes through.
    EXPECT_EQ(open_parent("/definitely/missing/x").error().message(), "No such file or directory (os error 2)");
}

TEST(Identities, AreTakenWithoutFollowingLinks) {
    TempDir dir;
    write_file(dir / "f", "x");
    ::symlink((dir / "f").c_str(), (dir / "l").c_str());
    ::mkfifo((dir / "p").c_str(), 0600);
    struct stat file_st {}, link_st {};
    ::stat((dir / "f").c_str(), &file_st);
    ::lstat((dir / "l").c_str(), &link_st);
    // The expected value comes from lstat: it is the link's own inode, not that of the file it
    // points to.
    EXPECT_EQ(path_identity(dir / "l").value(), identity_of(link_st));
    // A missing entry is a successful result that holds no token, so callers can tell "not there"
    // from a failed lookup.
    EXPECT_EQ(identity_token(dir / "missing").value(), std::nullopt);
    EXPECT_FALSE(is_real_directory(dir / "l"));
    EXPECT_TRUE(is_real_directory(dir.path()));

    auto dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // Name and identity must both fit. The link is refused although the identity given is that of
    // its target, and the real file is refused when the identity given is the link's.
    EXPECT_TRUE(is_regular_file_at(dir_fd, "f", identity_of(file_st)));
    EXPECT_FALSE(is_regular_file_at(dir_fd, "l", identity_of(file_st)));
    EXPECT_FALSE(is_regular_file_at(dir_fd, "f", identity_of(link_st)));
    ::close(dir_fd);

    auto guard = path_identity_guard(dir / "l");
    // Two layers are checked: the call succeeded, and it found an entry. The missing path at the
    // end passes the first and has nothing in the second.
    ASSERT_TRUE(guard && *guard);
    EXPECT_EQ((*guard)->identity, identity_of(link_st));
    // fstat on the held descriptor reports a link, so the guard holds the link itself and not the
    // file behind it.
    struct stat held {};
    ::fstat((*guard)->fd.get(), &held);
    EXPECT_TRUE(S_ISLNK(held.st_mode));
    // A pipe is refused with an error instead of being held; nobody has its other end open here,
    // so an ordinary read open would wait forever.
    EXPECT_EQ(path_identity_guard(dir / "p").error().message(),
              "Refusing a special file (not a file or folder): " + dir / "p");
    EXPECT_EQ(path_identity_guard(dir / "missing").value(), std::nullopt);
}

TEST(HeldDir, StillNamedFailsOnceThePathNamesAnotherFolder) {
    TempDir dir;
    make_dirs(dir / "held");
    auto fd = sys::openat(AT_FDCWD, dir / "held", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The descriptor is moved in, so from here on the HeldDir owns it; the path is kept beside it
    // for still_named and for messages.
    auto held = HeldDir::from_verified(std::move(*fd), dir / "held");
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->still_named());
    write_file(dir / "held/x", "1");
    EXPECT_TRUE(held->entry_token("x").has_value());
    EXPECT_FALSE(held->entry_token("nothing").has_value());
    // The descriptor follows the renamed folder, while the path soon names a new one. Both are
    // folders that can be opened, so only comparing identities shows the change.
    std::filesystem::rename(dir / "held", dir / "moved");
    make_dirs(dir / "held");
    EXPECT_EQ(held->still_named().error().message(), std::string(kIdentityChangedMessage) + "\n" + dir / "held");
}

TEST(ChildNames, ListsWithoutMovingTheCallersDescriptor) {
    TempDir dir;
    for (const char* n : {"a", "b", ".c"}) write_file(dir / n, "");
    auto fd = sys::openat(AT_FDCWD, dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Reading a directory advances an offset that belongs to the open descriptor. If child_names
    // used it up, the second listing would come back empty.
    auto first = child_names(fd->get());
    auto second = child_names(fd->get());
    ASSERT_TRUE(first && second);
    // Three names: the hidden ".c" counts, "." and ".." do not.
    EXPECT_EQ(first->size(), 3u);
    EXPECT_EQ(*first, *second);
}

TEST(RegularFiles, OpenBelowARootRefusesLinksAndSpecialFiles) {
    TempDir dir;
    const std::string root = dir / "skill";
    make_dirs(root + "/sub");
    make_dirs(dir / "outside");
    // The plain file is what the links point to or resemble, and it must open, so the refusals
    // below are not due to a path that fails anyway.
    write_file(root + "/sub/f.md", "hi");
    write_file(dir / "outside/f.md", "secret");
    ::symlink((dir / "outside").c_str(), (root + "/linkdir").c_str());
    ::symlink((root + "/sub/f.md").c_str(), (root + "/linkfile").c_str());
    ::mkfifo((root + "/pipe").c_str(), 0600);
    EXPECT_TRUE(open_regular_file(root, "sub/f.md"));
    struct Case {
        const char* relative;
        std::string message;
    };
    // "linkdir/f.md" and "linkfile" lead to files that exist, so following a link would succeed
    // and, for the first, read from outside the root. "pipe" and "sub" open without any link and
    // are refused for their type.
    const Case cases[] = {
        {"", "Refusing to open empty relative path"},
        {"../x", "Unsafe path: ../x"},
        {"linkdir/f.md", "Failed to open " + root + "/linkdir/f.md: Too many levels of symbolic links (os error 40)"},
        {"linkfile", "Failed to open " + root + "/linkfile: Too many levels of symbolic links (os error 40)"},
        {"pipe", "Refusing non-regular file: " + root + "/pipe"},
        {"sub", "Refusing non-regular file: " + root + "/sub"},
    };
    // The many-file opener answers alike, also after a file that left folders open.
    RegularFilesUnder under(root);
    for (const auto& c : cases) {
        auto fd = open_regular_file(root, c.relative);
        ASSERT_FALSE(fd) << c.relative;
        EXPECT_EQ(fd.error().message(), c.message);
        // A good file is opened before each bad path, so "sub" has just been walked when the
        // refusal is asked for. What the opener keeps must not change its answer or its message.
        ASSERT_TRUE(under.open_file("sub/f.md"));
        auto again = under.open_file(c.relative);
        ASSERT_FALSE(again) << c.relative;
        EXPECT_EQ(again.error().message(), c.message);
    }
    // "/" is refused as a root because it has no parent; the many-file opener takes it in its
    // constructor and reports the same error from open_file.
    EXPECT_EQ(open_regular_file("/", "x").error().message(), "Refusing root without parent: /");
    EXPECT_EQ(RegularFilesUnder("/").open_file("x").error().message(), "Refusing root without parent: /");
    // The root is a file here. The message names the root, not the file asked for below it,
    // because the walk fails before it gets to "x".
    EXPECT_EQ(open_regular_file(root + "/sub/f.md", "x").error().message(),
              "Failed to open " + root + "/sub/f.md: Not a directory (os error 20)");
}

// Folders kept open from one file to the next: files of other folders and of
// folders deeper than the opener keeps are found, a folder swapped for a link
// between two files is not followed, and every file comes from the root that
// was opened, even once its path names another folder.
TEST(RegularFiles, ManyFilesOfOneRootComeFromTheFolderOpenedFirst) {
    TempDir dir;
    const std::string root = dir / "skill";
    // One "d" and 69 times "/d" give a chain of 70 nested folders.
    std::string deep = "d";
    for (int i = 1; i < 70; ++i) deep += "/d";
    make_dirs(root + "/a/b");
    make_dirs(root + "/c");
    make_dirs(root + "/" + deep);
    make_dirs(dir / "outside/b");
    write_file(dir / "outside/b/f.md", "secret");
    // The order makes the opener move up, across, far down and back again: from a/b to a, to c,
    // through the 70 levels, then into a/b once more.
    const std::vector<std::string> files = {"SKILL.md", "a/b/f.md", "a/g.md", "c/h.md", deep + "/i.md", "a/b/j.md"};
    // Each file holds its own relative path, so a file taken from the wrong folder shows up as the
    // wrong content.
    for (const auto& file : files) write_file(root + "/" + file, file);
    // Gives the content or the error message as one string, so a single comparison checks both the
    // success and the failure cases.
    auto content = [](Result<UniqueFd> fd) {
        if (!fd) return fd.error().message();
        // 4096 bytes hold the longest content here, the deep path of about 140 characters. A
        // failed read gives an empty string, which matches none of the expected contents.
        std::string bytes(4096, '\0');
        const auto n = ::read(fd->get(), bytes.data(), bytes.size());
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    };
    RegularFilesUnder under(root);
    // The second round begins while the opener still stands where the first one ended, in a/b.
    for (int round = 0; round < 2; ++round)
        for (const auto& file : files) EXPECT_EQ(content(under.open_file(file)), file);

    // Moves the opener into c first, so that the next file has to enter "a" again by name and
    // meets the link. A folder "a" still held from before could have served the old file.
    ASSERT_TRUE(under.open_file("c/h.md"));
    std::filesystem::rename(root + "/a", dir / "a-moved");
    ::symlink((dir / "outside").c_str(), (root + "/a").c_str());
    EXPECT_EQ(content(under.open_file("a/b/f.md")),
              "Failed to open " + root + "/a/b/f.md: Too many levels of symbolic links (os error 40)");

    // Now the root itself is swapped. The opener holds the first folder, which lives on as
    // skill-moved, and goes on reading there; a new opener for the same path sees the replacement.
    std::filesystem::rename(root, dir / "skill-moved");
    make_dirs(root);
    write_file(root + "/SKILL.md", "another");
    EXPECT_EQ(content(under.open_file("SKILL.md")), "SKILL.md");
    EXPECT_EQ(content(RegularFilesUnder(root).open_file("SKILL.md")), "another");
}

TEST(RegularFiles, RecordReadsRefuseWithOneMessageAndNeverBlock) {
    TempDir dir;
    write_file(dir / "f", "content");
    ::symlink((dir / "f").c_str(), (dir / "l").c_str());
    ::mkfifo((dir / "p").c_str(), 0600);
    // For record reads a missing file, a link and a pipe all look alike to the caller. The pipe
    // has no writer, so an open that blocks would hang the test here.
    for (const char* name : {"missing", "l", "p"})
        EXPECT_EQ(read_regular_file(dir / name).error().message(), kNotRegularRecord) << name;
    auto read = read_regular_file(dir / "f");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "content");
    // The first value() opens the result, the second the optional token, which is empty only for a
    // missing file.
    EXPECT_EQ(read->identity_token, identity_token(dir / "f").value().value());
    // Unlike read_regular_file, the bounded read keeps the system error for a missing file, so its
    // caller can tell absence from a wrong kind of entry.
    EXPECT_EQ(read_regular_bytes(dir / "missing", 100).error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_regular_bytes(dir / "p", 100).error().message(), kNotRegularRecord);
}

TEST(RegularFiles, BoundedReadStopsAtTheLimit) {
    TempDir dir;
    write_file(dir / "f", "0123456789");
    // The limit is inclusive: the 10 bytes pass with a limit of 10. With 9 the whole read fails;
    // no shortened content is returned.
    EXPECT_EQ(read_regular_bytes(dir / "f", 10).value(), "0123456789");
    EXPECT_EQ(read_regular_bytes(dir / "f", 9).error().message(),
              "The file is larger than Quenmarrow will read: " + dir / "f");
}

TEST(CoordinationFile, OpensOrCreatesOnlyAlongACanonicalRoot) {
    TempDir dir;
    const std::string root = dir / "lib";
    make_dirs(root);
    // Only the file itself may be created. Its folder is missing, so the call fails, and the check
    // below shows that the folder was not made on the way.
    auto missing = open_or_create_regular_file_for_update(root, "Library Data/plan-execution.lock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to open " + root +
                                             "/Library Data/plan-execution.lock: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(root + "/Library Data"));
    make_dirs(root + "/Library Data");
    // The file already has content, which shows that opening it for update does not truncate it.
    write_file(root + "/Library Data/plan-execution.lock", "keep");
    auto fd = open_or_create_regular_file_for_update(root, "Library Data/plan-execution.lock");
    ASSERT_TRUE(fd);
    EXPECT_EQ(testing::read_file(root + "/Library Data/plan-execution.lock"), "keep");
    // "x" has to exist so that x/../lib really leads to the library. The path is then refused for
    // its spelling and not because it cannot be resolved.
    make_dirs(dir / "x");
    EXPECT_EQ(open_or_create_regular_file_for_update(dir / "x/../lib", "a").error().message(),
              "Refusing non-canonical library root: " + dir / "x/../lib");
    EXPECT_EQ(open_or_create_regular_file_for_update("lib", "a").error().message(),
              "Refusing non-absolute library root: lib");
}

// Turns a result of any value type into text, so calls with different return types fit into one
// table of std::function<std::string()>.
template <class T>
std::string message_of(const Result<T>& r) {
    return r ? std::string("ok") : r.error().message();
}

TEST(NulByte, PathIsRefusedWithTheInvalidArgumentErrorBeforeAnyCall) {
    TempDir dir;
    make_dirs(dir / "lib/sub");
    make_dirs(dir / "out");
    register_library_root(dir / "lib");
    // The length is given because construction from a plain C string would stop at the NUL and
    // leave "na", a valid name.
    const std::string nul("na\0me", 5);
    // The NUL sits in the last component, so every folder before it exists.
    const std::string in_root = dir / "lib/sub/" + nul;
    // This folder is not registered, so the cases cover paths both below a root and outside the
    // roots.
    const std::string outside = dir / "out/" + nul;
    const json::Value doc{{"contentHash", "x"}};
    const json::OrderedValue settings{{"contentHash", "x"}};
    // A default identity is enough, as the call has to fail before it compares anything on disk.
    const std::vector<CreatedEntry> recorded = {{"", PathIdentity{}, true}};
    // The calls are kept as functions and run later, inside the loop, where recording is on.
    struct Case {
        const char* what;
        std::function<std::string()> run;
    };
    // The NUL appears in each role a path can play: root, relative part, rename destination, link
    // target and link path. In "outside" with /x added it also sits in a middle component.
    const Case cases[] = {
        {"open_parent", [&] { return message_of(open_parent(in_root)); }},
        {"open_parent_dir", [&] { return message_of(open_parent_dir(outside)); }},
        {"open_dir_nofollow", [&] { return message_of(open_dir_nofollow(in_root)); }},
        {"path_identity", [&] { return message_of(path_identity(outside)); }},
        {"path_identity_guard", [&] { return message_of(path_identity_guard(outside)); }},
        {"open_regular_file relative", [&] { return message_of(open_regular_file(dir / "lib", "sub/" + nul)); }},
        {"open_regular_file root", [&] { return message_of(open_regular_file(in_root, "x")); }},
        {"read_regular_bytes", [&] { return message_of(read_regular_bytes(outside, 10)); }},
        {"read_regular_file", [&] { return message_of(read_regular_file(outside)); }},
        {"coordination file",
         [&] { return message_of(open_or_create_regular_file_for_update(dir / "lib", "sub/" + nul)); }},
        {"validate_library_root", [&] { return message_of(validate_library_root(outside)); }},
        {"open_library_folder", [&] { return message_of(open_library_folder(dir / "lib", {"sub", nul}, 0700)); }},
        {"create_dir_all_durable in root", [&] { return message_of(create_dir_all_durable(in_root)); }},
        {"create_dir_all_durable outside", [&] { return message_of(create_dir_all_durable(outside + "/x")); }},
        {"sync_dir", [&] { return message_of(sync_dir(outside)); }},
        {"sync_parent", [&] { return message_of(sync_parent(outside)); }},
        {"sync_rename", [&] { return message_of(sync_rename(dir / "out/a", outside)); }},
        {"sync_tree", [&] { return message_of(sync_tree(outside)); }},
        {"atomic_write_json in root", [&] { return message_of(atomic_write_json(in_root, doc)); }},
        {"atomic_write_json outside", [&] { return message_of(atomic_write_json(outside, doc)); }},
        {"settings write",
         [&] { return message_of(atomic_write_json_with_mode(outside, settings, true)); }},
        {"symlink_into target", [&] { return message_of(symlink_into(nul, dir / "out/l")); }},
        {"symlink_into path", [&] { return message_of(symlink_into("t", outside)); }},
        {"tree_manifest", [&] { return message_of(tree_manifest(outside)); }},
        {"hash_recorded_tree", [&] { return message_of(hash_recorded_tree(outside, recorded)); }},
    };
    hooks::ScopedHooks scope;
    for (const auto& c : cases) {
        // Recording starts anew for each case, so a stray call is blamed on the case that made it.
        hooks::start_recording();
        EXPECT_EQ(c.run(), "Invalid argument (os error 22)") << c.what;
        // The right error is not enough. A system call reads a path only up to the NUL and would
        // act on "na", so the refusal has to come before any call.
        EXPECT_TRUE(hooks::recorded_calls().empty()) << c.what << ": a call was made";
    }
    hooks::start_recording();
    // These two stand apart from the table because their errors have another form: a bare errno
    // here, and a message with text in front of the system error from hash_directory.
    auto fd = open_dir_with(outside);
    EXPECT_EQ(fd ? 0 : fd.error(), EINVAL);
    EXPECT_TRUE(message_of(hash_directory(outside)).ends_with(": Invalid argument (os error 22)"));
    EXPECT_TRUE(hooks::recorded_calls().empty());
    // Neither folder has gained an entry, not even one with the shortened name "na".
    EXPECT_EQ(test::names_in(dir / "lib/sub"), std::vector<std::string>{});
    EXPECT_EQ(test::names_in(dir / "out"), std::vector<std::string>{});
}

TEST(OpenFailure, TooManyFilesOrChanged) {
    // 23 and 24 are ENFILE and EMFILE, the system-wide and the per-process limit. They say nothing
    // about the entry, so they must not be reported as a changed identity, as 2 (ENOENT) is.
    EXPECT_EQ(open_failure(23), kTooManyOpenFiles);
    EXPECT_EQ(open_failure(24), kTooManyOpenFiles);
    EXPECT_EQ(open_failure(2), kIdentityChangedMessage);
}

}  // namespace
}  // namespace quenmarrow::fsops
