// Skill hashing: the fixed test vectors, manifest order, every limit just inside
// and just outside, refused entries, identity maps, recorded-tree checks, the
// manifest's JSON forms, and a differential check against an independent script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "fs_test_helpers.h"
#include "fsops/hashing.h"
#include "fsops/messages.h"
#include "fsops/recorded_hash.h"
#include "fsops/tree_manifest.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

// Runs the folder hash, the identity map and the recorded-tree hash on trees built in temporary
// directories, and compares hashes, paths and exact error texts. The file, entry and size limits
// are tested by building a tree at the limit, expecting success, and then going one step over.
// Where system calls are inspected, recording starts after the setup, so the calls seen belong to
// the run under test. The last test hands its random trees to a Python script, which is started
// with the environment declared here.
extern char** environ;

namespace quenmarrow::fsops {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;
using testing::make_dirs;
using testing::TempDir;
using testing::write_file;

// Sets the length with truncate instead of writing the bytes, so files of many megabytes are made
// quickly and read back as zeros. A failed assertion leaves only this helper; the calling test
// carries on.
void sized_file(const std::string& path, off_t size) {
    write_file(path, "");
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

std::string error_of(const Result<ContentManifest>& r) { return r ? std::string("ok") : r.error().message(); }

TEST(HashDirectory, MatchesTheFixedVectors) {
    TempDir dir;
    // Folders without files add nothing to the hash, so this tree must give the SHA-256 of empty
    // input, even though it holds two nested folders.
    make_dirs(dir / "empty/sub/deeper");
    auto empty = hash_directory(dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->content_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empty->file_count, 0u);
    EXPECT_TRUE(empty->files.empty());

    make_dirs(dir / "abc");
    write_file(dir / "abc/SKILL.md", "abc");
    auto abc = hash_directory(dir / "abc");
    ASSERT_TRUE(abc);
    // This is not the SHA-256 of "abc", which appears below as the file's own hash: the content
    // hash also depends on the file's path.
    EXPECT_EQ(abc->content_hash, "10c7ca7e5ddf3ca54bfa285a8900545196c8e7578a84f96e5edce710f6016bd4");
    ASSERT_EQ(abc->files.size(), 1u);
    EXPECT_EQ(abc->files[0], (ManifestFile{"SKILL.md", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));
    EXPECT_EQ(abc->total_bytes, 3u);
    EXPECT_EQ(manifest_compact_json(*abc),
              "{\"contentHash\":\"10c7ca7e5ddf3ca54bfa285a8900545196c8e7578a84f96e5edce710f6016bd4\",\"fileCount\":1,"
              "\"totalBytes\":3,\"files\":[{\"path\":\"SKILL.md\",\"size\":3,\"sha256\":"
              "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}]}");
    EXPECT_EQ(manifest_indented_json(*empty),
              "{\n  \"contentHash\": \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\n"
              "  \"fileCount\": 0,\n  \"totalBytes\": 0,\n  \"files\": []\n}\n");
    EXPECT_EQ(to_json_value(*abc)["files"][0]["size"], 3);
}

// Paths are ordered component by component. "a" is a prefix of "a-b", and '-' (0x2D) is below '.'
// (0x2E), so everything in "a" comes first, then "a-b/c", then "a.txt". Comparing whole strings
// would put "a-b/c" and "a.txt" before "a/b.txt", because '/' is 0x2F.
TEST(HashDirectory, OrdersByComponentsAndIgnoresModes) {
    TempDir dir;
    make_dirs(dir / "s/a");
    make_dirs(dir / "s/a-b");
    write_file(dir / "s/a.txt", "1");
    write_file(dir / "s/a/b.txt", "2");
    write_file(dir / "s/a-b/c", "3");
    write_file(dir / "s/a/z", "4");
    write_file(dir / "s/.hidden", "5");
    auto m = hash_directory(dir / "s");
    ASSERT_TRUE(m);
    std::vector<std::string> paths;
    for (const auto& f : m->files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{".hidden", "a/b.txt", "a/z", "a-b/c", "a.txt"}));
    ::chmod((dir / "s/a.txt").c_str(), 0700);
    EXPECT_EQ(hash_directory(dir / "s")->content_hash, m->content_hash);
    // The bytes stay the same and only the name changes, which must be enough to change the hash.
    std::filesystem::rename(dir / "s/a.txt", dir / "s/a2.txt");
    EXPECT_NE(hash_directory(dir / "s")->content_hash, m->content_hash);
}

TEST(HashDirectory, FileLimitIsCheckedBeforeAnyFileIsRead) {
    TempDir dir;
    make_dirs(dir / "s");
    for (int i = 0; i < 2000; ++i) write_file(dir / ("s/f" + std::to_string(i)), "");
    EXPECT_EQ(error_of(hash_directory(dir / "s")), "ok");
    write_file(dir / "s/one-more", "");
    // Recording begins after the passing run above, so the loop below sees the refused run alone.
    // A read there would mean that files were opened and hashed before the count was known.
    hooks::ScopedHooks scope;
    hooks::start_recording();
    EXPECT_EQ(error_of(hash_directory(dir / "s")), "Skill exceeds the 2000 file limit");
    for (const auto& call : hooks::recorded_calls()) EXPECT_NE(call.call, Call::read);
}

TEST(HashDirectory, EntryLimitCountsTheRootAndFolders) {
    TempDir dir;
    make_dirs(dir / "s");
    // With the root, 3,999 folders make exactly 4,000 entries, which still passes. "d0/extra" is
    // number 4,001 and shows that nested folders count too.
    for (int i = 0; i < 3999; ++i) ASSERT_EQ(::mkdir((dir / ("s/d" + std::to_string(i))).c_str(), 0755), 0);
    EXPECT_EQ(error_of(hash_directory(dir / "s")), "ok");
    make_dirs(dir / "s/d0/extra");
    EXPECT_EQ(error_of(hash_directory(dir / "s")), "Skill contains too many filesystem entries");
}

TEST(HashDirectory, HugeFolderIsListedOnlyUpToTheEntryLimit) {
    TempDir dir;
    make_dirs(dir / "s");
    // Starting at 10000 gives each name the same length, "f10000" to "f21999", so the number of
    // listing reads can be estimated.
    for (int i = 0; i < 12000; ++i) write_file(dir / ("s/f" + std::to_string(10000 + i)), "");
    hooks::ScopedHooks scope;
    hooks::start_recording();
    EXPECT_EQ(error_of(hash_directory(dir / "s")), "Skill contains too many filesystem entries");
    int listings = 0;
    for (const auto& call : hooks::recorded_calls()) listings += call.call == Call::getdents;
    // 4,001 names fit in about four 32 KiB reads; all 12,000 would need thirteen.
    EXPECT_LE(listings, 6);
}

// The per-file limit is 10,485,760 bytes and the total limit 52,428,800, exactly five such files.
// Each is met exactly and passes, then is exceeded by a single byte.
TEST(HashDirectory, SizeLimitsAreInclusive) {
    TempDir dir;
    make_dirs(dir / "one");
    sized_file(dir / "one/big", 10485760);
    EXPECT_EQ(error_of(hash_directory(dir / "one")), "ok");
    sized_file(dir / "one/big", 10485761);
    hooks::ScopedHooks scope;
    hooks::start_recording();
    EXPECT_EQ(error_of(hash_directory(dir / "one")), "big exceeds the per-file size limit");
    // The size alone must be enough to refuse the file, without reading its contents.
    for (const auto& call : hooks::recorded_calls()) EXPECT_NE(call.call, Call::read);
    hooks::reset();

    make_dirs(dir / "all");
    for (const char* name : {"a", "b", "c", "d", "e"}) sized_file(dir / "all/" + name, 10485760);
    auto full = hash_directory(dir / "all");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->total_bytes, 52428800u);
    write_file(dir / "all/f", "x");
    EXPECT_EQ(error_of(hash_directory(dir / "all")), "Skill exceeds the total size limit");
}

TEST(HashDirectory, FileThatChangesSizeAfterItsListingFailsWithoutBeingReadOn) {
    struct Case {
        off_t listed;
        off_t now;
        std::string message;
    };
    // The message depends on the new size: growth past the per-file limit names that limit, here
    // 200 MiB, while a smaller growth or a shrinking file is reported as a changed identity.
    const std::vector<Case> cases = {
        {1, 200ll << 20, "f exceeds the per-file size limit"},
        {1, 2, std::string(kIdentityChangedMessage)},
        {100000, 50000, std::string(kIdentityChangedMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        TempDir dir;
        make_dirs(dir / "skill");
        write_file(dir / "skill/f", std::string(static_cast<std::size_t>(c.listed), 'x'));
        hooks::ScopedHooks scope;
        // Right before the first read, after the size was taken from the opened file.
        hooks::before_call({Call::read, "/skill/f"}, 1, [&] { ASSERT_EQ(::truncate((dir / "skill/f").c_str(), c.now), 0); });
        hooks::start_recording();
        EXPECT_EQ(error_of(hash_directory(dir / "skill")), c.message);
        const auto calls = hooks::recorded_calls();
        const auto reads = std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.call == Call::read; });
        // At most the listed size and one byte, in reads of at most 65,536 bytes.
        EXPECT_LE(reads, (c.listed + 1 + 65535) / 65536 + (c.now < c.listed ? 1 : 0));
    }
}

TEST(HashDirectory, RefusesLinksSpecialFilesAndUnsafeNames) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string message;
    };
    // Messages give the path relative to the skill folder. A byte that is not valid UTF-8 is shown
    // as the replacement character, EF BF BD.
    const Case cases[] = {
        {"link", [](const std::string& s) { ::symlink("SKILL.md", (s + "/sub/l").c_str()); },
         "Skill contains an unsafe symlink: sub/l"},
        {"fifo", [](const std::string& s) { ::mkfifo((s + "/sub/p").c_str(), 0600); },
         "Refusing non-regular file: sub/p"},
        {"backslash", [](const std::string& s) { write_file(s + "/sub/a\\b", ""); }, "Unsafe path: sub/a\\b"},
        {"utf8", [](const std::string& s) { write_file(s + "/sub/bad\xff", ""); },
         "Unsafe path: sub/bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The case name is also the folder name, and the checks after the loop use the folder
        // "link" again, so renaming that case would break them.
        const std::string skill = dir / c.name;
        make_dirs(skill + "/sub");
        write_file(skill + "/SKILL.md", "x");
        c.make(skill);
        EXPECT_EQ(error_of(hash_directory(skill)), c.message) << c.name;
    }
    ::symlink((dir / "link").c_str(), (dir / "rootlink").c_str());
    // Nothing follows the colon because the root's relative path is empty. This shows that the
    // root link itself was refused: had it been followed, the message would have named "sub/l"
    // inside.
    EXPECT_EQ(error_of(hash_directory(dir / "rootlink")), "Skill contains an unsafe symlink: ");
    // A regular file given as the root also has an empty relative path, but ends in a different
    // error from a link.
    EXPECT_EQ(error_of(hash_directory(dir / "link/SKILL.md")), "Refusing to open empty relative path");
    EXPECT_EQ(error_of(hash_directory(dir / "missing")),
              "IO error for operation on " + dir / "missing" + ": No such file or directory (os error 2)");
}

TEST(ValidateSkillSource, NeedsAnAbsoluteFolderWithSkillMd) {
    TempDir dir;
    make_dirs(dir / "s");
    // The path is refused for being relative, whether or not such a folder exists.
    EXPECT_EQ(error_of(validate_skill_source("relative")), "Skill source must be an absolute directory");
    EXPECT_EQ(error_of(validate_skill_source(dir / "s")), "A skill must contain SKILL.md");
    write_file(dir / "real.md", "x");
    ::symlink((dir / "real.md").c_str(), (dir / "s/SKILL.md").c_str());
    // The link leads to a regular file that exists, so it is the link itself that is refused, not
    // a missing target.
    EXPECT_EQ(error_of(validate_skill_source(dir / "s")), "Skill contains an unsafe symlink: SKILL.md");
}

// Unlike hash_directory, the identity map accepts links and special files and records them as
// entries. "l" points to "sub", yet there is no "l/f" among the keys, because links are not
// entered. The root has the empty key.
TEST(TreeManifest, RecordsEveryEntryWithoutFollowing) {
    TempDir dir;
    make_dirs(dir / "t/sub");
    write_file(dir / "t/sub/f", "1");
    ::symlink("sub", (dir / "t/l").c_str());
    ::mkfifo((dir / "t/p").c_str(), 0600);
    auto map = tree_manifest(dir / "t");
    ASSERT_TRUE(map);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : *map) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "l", "p", "sub", "sub/f"}));
    EXPECT_EQ(map->at("l").identity, test::lidentity(dir / "t/l"));
    EXPECT_TRUE(map->at("sub").is_dir);
    // A link given as the root is mapped as one entry as well, not as the folder it points to.
    auto link_only = tree_manifest(dir / "t/l");
    ASSERT_TRUE(link_only);
    EXPECT_EQ(link_only->size(), 1u);
    write_file(dir / "t/sub/bad\xff", "");
    EXPECT_EQ(tree_manifest(dir / "t").error().message(), "Unsafe path: sub/bad\xEF\xBF\xBD");
    // The map needs a parent folder and a name for its root: "/" has no parent, and a path ending
    // in ".." has no usable name.
    EXPECT_EQ(tree_manifest("/").error().message(), "A tree without a parent has no manifest");
    EXPECT_EQ(tree_manifest(dir / "t/..").error().message(), "An unnamed tree has no manifest");
}

// The key-based order must agree with compare_paths on each ordered pair, including a path with
// itself, where neither is less. The low and high bytes matter: whole-string order puts "a\x01"
// before "a/b", but by components "a" is a prefix of "a\x01" and comes first. Empty, "." and ".."
// components are covered too.
TEST(ManifestOrderKeys, AgreeWithTheComponentOrderOnEveryPair) {
    const std::vector<std::string> paths = {"", "a", "a/b", "a/b.txt", "a.txt", "a-b", "a/b/c", "ab", "a/\x01",
                                            "a\x01", "a\xff", "a/\xff", "b", "/a", "a/", "a//b", "./a", "a/./b",
                                            ".", "..", "../a", "a/..", "n/n/n", "n/n", "n/n/n/n/m", "\xc3\xa9/a"};
    const ManifestOrder order;
    for (const auto& a : paths)
        for (const auto& b : paths)
            EXPECT_EQ(order(a, b), common::compare_paths(a, b) < 0) << '"' << a << "\" vs \"" << b << '"';
}

// Holds a small copy together with the list of entries recorded for it. The list is in the order
// root, "sub", "SKILL.md", "sub/x", with parents before their children, and tests pick entries by
// index, so new ones belong at the end.
class RecordedTree : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(dir / "copy/sub");
        write_file(dir / "copy/SKILL.md", "abc");
        write_file(dir / "copy/sub/x", "x");
        for (const char* rel : {"", "sub", "SKILL.md", "sub/x"})
            entries.push_back({rel, test::lidentity(join(rel)), std::string(rel).empty() || std::string(rel) == "sub"});
    }
    // The empty path stands for the root and gives the copy's own path, without a trailing slash.
    std::string join(const std::string& rel) { return rel.empty() ? dir / "copy" : dir / ("copy/" + rel); }
    TempDir dir;
    hooks::ScopedHooks scope;
    std::vector<CreatedEntry> entries;
};

TEST_F(RecordedTree, UntouchedCopyHashesLikeHashDirectory) {
    auto fingerprint = hash_recorded_tree(dir / "copy", entries);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint, hash_directory(dir / "copy")->content_hash);
    // Index 2 is "SKILL.md"; its hash is the plain SHA-256 of "abc", with no path mixed in.
    EXPECT_EQ(hash_recorded_file(dir / "copy/SKILL.md", entries[2].identity).value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(RecordedTree, AddedRemovedOrReplacedEntriesAreChanges) {
    const std::vector<std::function<void()>> changes = {
        [&] { write_file(dir / "copy/added", ""); },
        [&] { std::filesystem::remove(dir / "copy/sub/x"); },
        [&] {
            // The new file has the same name and bytes, so only its identity can give it away. The
            // old file is moved aside rather than deleted, because a freed inode number could be
            // given to the new file and hide the replacement.
            std::filesystem::rename(dir / "copy/SKILL.md", dir / "kept");
            write_file(dir / "copy/SKILL.md", "abc");
        },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Each change damages the copy, so it is rebuilt by hand for each round. The entries must
        // be cleared before SetUp, which appends to the list and records the identities of the new
        // files.
        TearDown();
        std::filesystem::remove_all(dir / "copy");
        std::filesystem::remove_all(dir / "kept");
        entries.clear();
        SetUp();
        changes[i]();
        auto r = hash_recorded_tree(dir / "copy", entries);
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().message(), kIdentityChangedMessage) << i;
    }
}

TEST_F(RecordedTree, RunningOutOfDescriptorsIsReportedAsSuch) {
    // The copy is intact and only the open fails, with EMFILE, so the message must speak of open
    // files and not of a change to the tree.
    hooks::fail_call({Call::openat, "/copy/SKILL.md"}, 1, EMFILE);
    EXPECT_EQ(hash_recorded_tree(dir / "copy", entries).error().message(), kTooManyOpenFiles);
    hooks::fail_call({Call::openat, "/copy/sub/x"}, 1, ENFILE);
    EXPECT_EQ(hash_recorded_file(dir / "copy/sub/x", entries[3].identity).error().message(), kIdentityChangedMessage);
}

// The independent script's tree hashes of `roots`, one per line.
std::vector<std::string> reference_hashes(const std::vector<std::string>& roots) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const std::string script = std::string(QM_SOURCE_DIR) + "/tests/fsops/tree_hash_reference.py";
    // The argument array holds plain pointers into `script` and `roots`, which therefore must stay
    // unchanged until the process has been started. The closing null pointer marks its end.
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
    for (const auto& root : roots) argv.push_back(const_cast<char*>(root.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and the child gives up the
    // read end, which only the parent uses.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    // Without the usual interpreter path, posix_spawnp looks "python3" up in PATH.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const int spawned = ::posix_spawnp(&pid, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    // The parent has closed its own write end by now; otherwise this loop would never see the end
    // of the output. Reading before waiting also matters, since a child blocked on a full pipe
    // would never exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    // No child exists after a failed start, so this returns before the wait. The caller notices
    // the empty result by its size.
    if (spawned != 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    // Only lines ended by a line feed count: "ab\ncd" gives just "ab".
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    return lines;
}

TEST(HashDirectory, AgreesWithAnIndependentScriptOnRandomTrees) {
    // The fixed seed makes a failure repeatable with the same compiler and library. Other builds
    // may draw different trees, which does no harm, because both sides hash the same folders on
    // disk.
    std::mt19937 random(4242);
    // '-' and '.' sort just below '/', so these names often tell component order from whole-string
    // order.
    const std::string alphabet = "ab.-_Z~";
    auto name = [&] {
        std::string n;
        const int length = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 0; i < length; ++i) n += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        // "." and ".." would name existing folders instead of new entries.
        return n == "." || n == ".." ? std::string("x") : n;
    };
    TempDir dir;
    std::vector<std::string> roots, ours;
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> folders = {dir / ("s" + std::to_string(round))};
        make_dirs(folders[0]);
        for (int i = 0; i < 40; ++i) {
            const std::string parent = folders[std::uniform_int_distribution<size_t>(0, folders.size() - 1)(random)];
            const std::string path = parent + "/" + name();
            // A repeated name is skipped, so a tree may end up with fewer than 40 entries.
            if (std::filesystem::exists(path)) continue;
            // About one entry in three is a folder, and it joins the possible parents, so trees
            // grow deeper as the loop goes on. Files hold 0 to 299 copies of one letter.
            if (random() % 3 == 0) {
                make_dirs(path);
                folders.push_back(path);
            } else {
                write_file(path, std::string(random() % 300, static_cast<char>('a' + random() % 26)));
            }
        }
        auto manifest = hash_directory(folders[0]);
        ASSERT_TRUE(manifest) << manifest.error().message();
        roots.push_back(folders[0]);
        ours.push_back(manifest->content_hash);
    }
    const auto theirs = reference_hashes(roots);
    // One hash per root is expected, in the order given. Checking the count first keeps the index
    // loop in range and turns a script that failed to run into a clear failure.
    ASSERT_EQ(theirs.size(), roots.size()) << "reference script did not run";
    for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << roots[i];
}

}  // namespace
}  // namespace quenmarrow::fsops
