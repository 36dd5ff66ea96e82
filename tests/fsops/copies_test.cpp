// Tree copies and the held writer: exclusive creation, what a failed copy leaves
// and where, the created-entry records, the mode bits a copy keeps, a source
// swapped during the copy, the skill limits while writing, and staying under
// the default soft limit of 1,024 descriptors on wide and deep trees, and side
// copies with their content hash and single flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "fs_test_helpers.h"
#include "fsops/dir_stack.h"
#include "fsops/durable.h"
#include "fsops/exclusive_copy.h"
#include "fsops/hashing.h"
#include "fsops/file_copy.h"
#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "fsops/skill_limits.h"
#include "fsops/tree_copy.h"
#include "fsops/written_manifest.h"
#include "fsops/path_parts.h"
#include "fsops/recorded_hash.h"
#include "fsops/recorded_removal.h"
#include "fsops/replace_tree.h"
#include "logging_recorder.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

using testing::make_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Turns a Result of any value type into one string, so that success and failure can be compared in
// the same way; a success reads "<ok>" whatever it holds.
std::string message_of(const auto& r) { return r ? std::string("<ok>") : r.error().message(); }

// Bytes of one repeated letter, handed out in chunks; optionally fails after `fail_after` bytes.
class PatternReader : public ByteReader {
public:
    explicit PatternReader(std::uint64_t size, std::optional<std::uint64_t> fail_after = std::nullopt)
        : left_(size), fail_after_(fail_after) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        // The limit is tested only at the start of a read: a chunk that crosses it is still handed
        // out whole, and the call after it fails.
        if (fail_after_ && given_ >= *fail_after_) return fail("reader broke");
        // Once left_ has reached 0 this gives 0 bytes, which marks the end of the data.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
        std::fill(buffer, buffer + n, 'x');
        left_ -= n;
        given_ += n;
        return n;
    }

private:
    std::uint64_t left_;
    std::uint64_t given_ = 0;
    std::optional<std::uint64_t> fail_after_;
};

using test::SoftFdLimit;

// Opens a directory and wraps the descriptor together with the path it was opened by. The path
// must name an existing directory, because the expectation records a failure but does not stop the
// function before the dereference.
HeldDir hold(const std::string& path) {
    auto held = HeldDir::from_verified(platform::sys::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)), path);
    EXPECT_TRUE(held);
    return std::move(*held);
}

class Copies : public ::testing::Test {
protected:
    // Builds a source of four entries, counting its root: SKILL.md, sub and sub/run.sh. The script
    // gets 0750 by chmod, which the umask does not affect, so a kept mode can be told from a
    // default one.
    void SetUp() override {
        make_dirs(dir / "src/sub");
        write_file(dir / "src/SKILL.md", "skill");
        write_file(dir / "src/sub/run.sh", "#!/bin/sh");
        ::chmod((dir / "src/sub/run.sh").c_str(), 0750);
    }
    TempDir dir;
};

TEST_F(Copies, ExclusiveCopyKeepsContentAndModes) {
    ASSERT_TRUE(copy_tree_exclusive(dir / "src", dir / "dst"));
    EXPECT_EQ(read_file(dir / "dst/SKILL.md"), "skill");
    EXPECT_EQ(test::mode_of(dir / "dst/sub/run.sh"), 0750u);
    EXPECT_EQ(message_of(copy_tree_exclusive(dir / "src", dir / "dst")), "Destination already exists: " + (dir / "dst"));
    ::symlink("nowhere", (dir / "dangling").c_str());
    // The link points at nothing, so a check that follows links would find the name free. The
    // refusal shows that the name itself counts as taken, and the link must still be there
    // afterwards.
    EXPECT_EQ(message_of(copy_tree_exclusive(dir / "src", dir / "dangling")),
              "Destination already exists: " + (dir / "dangling"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST_F(Copies, FifoIsSkipped) {
    ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0600), 0);
    // Opening a FIFO that has no writer can block, so the copy has to pass it over instead of
    // reading it. Leaving it out is not a failure, and its siblings still arrive.
    ASSERT_TRUE(copy_tree_exclusive(dir / "src", dir / "dst"));
    EXPECT_FALSE(fs::exists(dir / "dst/pipe"));
    EXPECT_TRUE(fs::exists(dir / "dst/sub/run.sh"));
}

TEST_F(Copies, LinkInSourceSetsThePartialCopyAside) {
    ::symlink("../SKILL.md", (dir / "src/sub/link").c_str());
    // The message names the link relative to the source root, not by its full path.
    EXPECT_EQ(message_of(copy_tree_exclusive(dir / "src", dir / "dst")), "Refusing to copy symlink: sub/link");
    EXPECT_FALSE(fs::exists(dir / "dst"));
    std::vector<std::string> aside;
    // The partial copy becomes a sibling of the destination. Its name is the prefix, the
    // destination's name, a dash and an ending that is not pinned here.
    for (const auto& name : test::names_in(dir.path()))
        if (name.starts_with(std::string(kExclusiveCleanupPrefix) + "dst-")) aside.push_back(name);
    ASSERT_EQ(aside.size(), 1u);
    // What was copied before the link stopped the walk is kept with its content, not deleted.
    EXPECT_EQ(read_file(dir / aside[0] + "/SKILL.md"), "skill");
}

TEST_F(Copies, RecordedEntriesExistWithTheirIdentities) {
    make_dirs(dir / "held");
    const HeldDir held = hold(dir / "held");
    std::vector<CreatedEntry> created;
    ASSERT_TRUE(held.copy_tree_as_recording("copy", dir / "src", created));
    ASSERT_EQ(created.size(), 4u);
    // The root comes first and has an empty relative path, so records are relative to the copy and
    // not to the held directory.
    EXPECT_EQ(created[0], (CreatedEntry{"", test::lidentity(dir / "held/copy"), true}));
    for (const auto& entry : created) {
        const std::string at = dir / ("held/copy/" + entry.relative_path);
        EXPECT_EQ(test::lidentity(at), entry.identity) << entry.relative_path;
        EXPECT_EQ(fs::is_directory(at), entry.is_dir) << entry.relative_path;
    }
    EXPECT_EQ(message_of(held.copy_tree_as("copy", dir / "src")), "File exists (os error 17)");
    // This call takes no name for the copy. The folder "copy" from above is no obstacle to it, but
    // the second run fails on the names the first one left behind.
    EXPECT_EQ(message_of(held.copy_tree_from(dir / "src")), "<ok>");
    EXPECT_EQ(message_of(held.copy_tree_from(dir / "src")), "File exists (os error 17)");
}

// Files are copied side by side: a copy that fails partway still records every
// entry it made, in walk order, so the caller can remove them all.
TEST_F(Copies, AFailedCopyRecordsEveryEntryItMadeInWalkOrder) {
    for (int folder = 0; folder < 4; ++folder) {
        make_dirs(dir / ("wide/d" + std::to_string(folder)));
        for (int file = 0; file < 40; ++file)
            write_file(dir / ("wide/d" + std::to_string(folder) + "/f" + std::to_string(file)), std::string(3000, 'w'));
    }
    make_dirs(dir / "held");
    const HeldDir held = hold(dir / "held");
    // The tree holds 4 * 40 = 160 files. With one write for each small file, these rounds stop the
    // copy at the first file, at two places in between and at the last.
    for (const int nth : {1, 37, 100, 160}) {
        SCOPED_TRACE(nth);
        const std::string name = "copy" + std::to_string(nth);
        platform::sys::hooks::ScopedHooks hooks;
        // The nth write below this round's copy fails as if the disk were full. Reads of the
        // source and writes elsewhere do not count toward nth.
        platform::sys::hooks::fail_call({platform::sys::Call::write, "/held/" + name + "/"}, nth, ENOSPC);
        std::vector<CreatedEntry> created;
        EXPECT_EQ(message_of(held.copy_tree_as_recording(name, dir / "wide", created)),
                  "No space left on device (os error 28)");
        ASSERT_FALSE(created.empty());
        const std::string root = dir / ("held/" + name);
        std::set<std::string> recorded;
        for (const auto& entry : created) {
            const std::string at = entry.relative_path.empty() ? root : root + "/" + entry.relative_path;
            EXPECT_EQ(test::lidentity(at), entry.identity) << entry.relative_path;
            EXPECT_EQ(fs::is_directory(at), entry.is_dir) << entry.relative_path;
            // The parent of "d0/f1" is "d0", and the parent of "d0" is the empty string, which is
            // the root's own record. One lookup therefore shows that a folder was recorded before
            // anything inside it.
            const auto parent = fs::path(entry.relative_path).parent_path().native();
            if (!entry.relative_path.empty()) {
                EXPECT_TRUE(recorded.count(parent)) << entry.relative_path << " before its folder";
            }
            recorded.insert(entry.relative_path);
        }
        // Only the file whose write failed is on disk without a record.
        std::vector<std::string> unrecorded;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const auto relative = entry.path().lexically_relative(root).native();
            if (!recorded.count(relative)) unrecorded.push_back(relative);
        }
        EXPECT_EQ(unrecorded.size(), 1u);
    }
}

TEST_F(Copies, SingleFileCopiesRefuseLinksAndExistingNames) {
    make_dirs(dir / "held");
    const HeldDir held = hold(dir / "held");
    const auto token = held.copy_file_as("one", dir / "src/SKILL.md");
    ASSERT_TRUE(token);
    // The returned token must describe the new file as it now stands on disk, not the source.
    EXPECT_EQ(*token, path_identity_token_of(test::lidentity(dir / "held/one")));
    ::symlink("SKILL.md", (dir / "src/link").c_str());
    // This is the ELOOP text, which open gives for a link when told not to follow it. The link is
    // refused although its target is an ordinary file.
    EXPECT_EQ(message_of(held.copy_file_as("two", dir / "src/link")), "Too many levels of symbolic links (os error 40)");
    // A taken name gets a message of its own here, unlike the bare "File exists" text of the tree
    // copies into a held directory.
    EXPECT_EQ(message_of(restore_file_into(dir / "src/SKILL.md", dir / "held/one")),
              "Recovery file destination already exists");
    ASSERT_TRUE(restore_file_into(dir / "src/sub/run.sh", dir / "held/run.sh"));
    EXPECT_EQ(test::mode_of(dir / "held/run.sh"), 0750u);
}

TEST_F(Copies, EveryCopyKeepsOnlyThePermissionBits) {
    make_dirs(dir / "held");
    make_dirs(dir / "scratch");
    const HeldDir held = hold(dir / "held");
    auto writer = HeldWriter::create_folder(held, "import");
    ASSERT_TRUE(writer);
    test::LoggingRecorder recorder;
    int round = 0;
    for (const unsigned mode : {04755u, 02755u, 06777u, 01755u, 0644u, 0700u}) {
        SCOPED_TRACE(mode);
        const std::string n = std::to_string(round++);
        ASSERT_EQ(::chmod((dir / "src/sub/run.sh").c_str(), mode), 0);
        // chmod can succeed and still drop the setgid bit, for example when the file's group is
        // not one of the caller's. Without this check the comparison below could pass with nothing
        // to strip.
        ASSERT_EQ(test::mode_of(dir / "src/sub/run.sh"), mode) << "the source keeps its special bits";
        ASSERT_TRUE(copy_tree_exclusive(dir / "src", dir / ("tree" + n)));
        ASSERT_TRUE(replace_tree_reporting(dir / "src", dir / ("replaced" + n), dir / "scratch", std::nullopt, recorder));
        ASSERT_TRUE(writer->create_dir(n));
        // Each round imports into a new folder, since a second import into the same one would meet
        // names that already exist.
        auto imported = HeldWriter::create_folder(held, "import" + n);
        ASSERT_TRUE(imported);
        ASSERT_TRUE(imported->copy_tree_from(dir / "src"));
        ASSERT_TRUE(held.copy_file_as("file" + n, dir / "src/sub/run.sh"));
        ASSERT_TRUE(restore_file_into(dir / "src/sub/run.sh", dir / ("held/restored" + n)));
        for (const std::string& copy : {"tree" + n + "/sub/run.sh", "replaced" + n + "/sub/run.sh",
                                        "held/import" + n + "/sub/run.sh", "held/file" + n, "held/restored" + n}) {
            // The mask removes the setuid, setgid and sticky bits: 06777 must arrive as 0777 and
            // 01755 as 0755, while 0644 stays as it is.
            EXPECT_EQ(test::mode_of(dir / copy), mode & 0777) << copy;
        }
    }
}

// A side copy: the content hash of what it wrote, without reading it back; each
// file's mode set before its one flush; each folder, the held one and the one
// holding it included, flushed once.
TEST_F(Copies, SideCopyHashesWhatItWroteAndFlushesEachFileOnce) {
    // Manifest order is not listing order: "a/b.txt" sorts before "a.txt".
    make_dirs(dir / "src/a");
    write_file(dir / "src/a/b.txt", "b");
    write_file(dir / "src/a.txt", "a");
    make_dirs(dir / "held");
    const HeldDir held = hold(dir / "held");
    platform::sys::hooks::ScopedHooks scope;
    platform::sys::hooks::start_recording();
    const auto hash = held.copy_tree_as_side_hashed(dir / "src");
    // Taken before the hash_directory calls below, whose reads of the held tree would otherwise
    // look like the copy being read back.
    const auto calls = platform::sys::hooks::recorded_calls();
    // The outer Result says whether the copy worked, the optional inside it whether there is a
    // hash. This test needs both.
    ASSERT_TRUE(hash && *hash) << message_of(hash);
    EXPECT_EQ(**hash, hash_directory(dir / "held")->content_hash);
    EXPECT_EQ(**hash, hash_directory(dir / "src")->content_hash);
    EXPECT_EQ(test::mode_of(dir / "held/sub/run.sh"), 0750u);
    std::map<std::string, std::vector<std::string>> per_file;
    for (const auto& record : calls) {
        // Keeps to paths below the held directory, so reading the source does not trip the read
        // check.
        if (record.detail.find("/held/") == std::string::npos) continue;
        if (record.call == platform::sys::Call::fsync) per_file[record.detail].push_back("fsync");
        if (record.call == platform::sys::Call::fchmod) per_file[record.detail].push_back("fchmod");
        EXPECT_FALSE(record.call == platform::sys::Call::read) << "read back " << record.detail;
    }
    // The list must be exactly one fchmod and then one fsync. A mode set after the flush would not
    // be covered by it, and a second flush would show up as an extra element.
    for (const char* file : {"SKILL.md", "sub/run.sh", "a/b.txt", "a.txt"})
        EXPECT_EQ(per_file[dir / "held/" + file], (std::vector<std::string>{"fchmod", "fsync"})) << file;
    std::vector<std::string> folders;
    for (const auto& record : calls)
        if (record.call == platform::sys::Call::fsync && fs::is_directory(record.detail))
            folders.push_back(record.detail);
    // Sorting removes the order in which folders were flushed but keeps duplicates, so a folder
    // flushed twice would still break the comparison. The first expected path is the parent of the
    // held directory, whose entry for it is flushed too.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders,
              (std::vector<std::string>{dir.path(), dir / "held", dir / "held/a", dir / "held/sub"}));
}

// The side copy's callback runs once every source byte was read and is done
// before the copy returns, while the copy's flushes go on beside it.
TEST_F(Copies, SideCopyCallsBackAfterTheLastRead) {
    make_dirs(dir / "held");
    const HeldDir held = hold(dir / "held");
    platform::sys::hooks::ScopedHooks scope;
    platform::sys::hooks::start_recording();
    // Counts the recorded reads of source files so far. It is called inside the callback and again
    // after the copy; equal counts show that no source read came after the callback.
    auto source_reads = [&] {
        std::size_t reads = 0;
        for (const auto& record : platform::sys::hooks::recorded_calls())
            reads += record.call == platform::sys::Call::read && record.detail.find("/src/") != std::string::npos;
        return reads;
    };
    int calls = 0;
    std::size_t reads_then = 0;
    ASSERT_TRUE(held.copy_tree_as_side(dir / "src", [&] {
        ++calls;
        reads_then = source_reads();
    }));
    EXPECT_EQ(calls, 1);
    // Rules out that both counts are zero, in which case the comparison after it would prove
    // nothing.
    EXPECT_GT(reads_then, 0u);
    EXPECT_EQ(source_reads(), reads_then);
    EXPECT_EQ(hash_directory(dir / "held")->content_hash, hash_directory(dir / "src")->content_hash);
}

// Each copy that answers a hash from the bytes it wrote answers what reading
// the copy back gives: a caller records it in place of a second read, so a
// difference would make a rollback or a discard refuse a sound copy. The
// tree's names sort differently in manifest and listing order, and one holds
// a backslash, which only the recorded fingerprint spells as a separator.
TEST_F(Copies, HashesTakenWhileCopyingEqualTheCopyReadBack) {
    make_dirs(dir / "src/a");
    make_dirs(dir / "src/empty");
    write_file(dir / "src/a/b.txt", "b");
    write_file(dir / "src/a.txt", std::string(200 * 1024, 'a'));
    make_dirs(dir / "held");
    const HeldDir held = hold(dir / "held");
    const auto source_hash = hash_directory(dir / "src")->content_hash;
    {
        SCOPED_TRACE("copy_tree_as_hashed");
        std::vector<CreatedEntry> created;
        std::vector<ManifestFile> files;
        ASSERT_TRUE(copy_tree_as_hashed(held, "content", dir / "src", created, files));
        // The file list was filled while copying, so this manifest is built without opening the
        // copy. It must equal the one read from disk as a whole, not just in its content hash.
        const auto manifest = manifest_of(files);
        ASSERT_TRUE(manifest) << message_of(manifest);
        EXPECT_EQ(*manifest, *hash_directory(dir / "held/content"));
        EXPECT_EQ(manifest->content_hash, source_hash);
    }
    {
        SCOPED_TRACE("copy_tree_exclusive_held");
        std::vector<ManifestFile> files;
        ASSERT_TRUE(copy_tree_exclusive_held(dir / "src", dir / "exclusive", &files));
        EXPECT_EQ(content_hash_of(files).value(), hash_directory(dir / "exclusive")->content_hash);
    }
    // Added only now because the blocks above need a manifest, and a name with a backslash makes
    // both manifest_of and hash_directory refuse the tree. The literal spells a single backslash.
    write_file(dir / "src/a/back\\slash", "x");
    {
        SCOPED_TRACE("the recorded fingerprint");
        std::vector<CreatedEntry> created;
        std::vector<ManifestFile> files;
        ASSERT_TRUE(copy_tree_as_hashed(held, "recorded", dir / "src", created, files));
        // This side of the comparison reads the copy from disk, guided by the created records. The
        // fingerprint below comes from the list filled during the copy.
        const auto read_back = hash_recorded_tree(dir / "held/recorded", created);
        ASSERT_TRUE(read_back) << message_of(read_back);
        EXPECT_EQ(recorded_tree_fingerprint(files), *read_back);
    }
    {
        SCOPED_TRACE("a name the manifest refuses");
        std::vector<CreatedEntry> created;
        std::vector<ManifestFile> files;
        ASSERT_TRUE(copy_tree_as_hashed(held, "refused", dir / "src", created, files));
        // The copy itself went through; only the manifest is refused, and it is refused alike from
        // the list and from disk.
        EXPECT_FALSE(manifest_of(files));
        EXPECT_FALSE(hash_directory(dir / "held/refused"));
    }
}

TEST_F(Copies, SideCopyBeyondTheSkillLimitsHasNoHash) {
    // Together with SKILL.md and sub/run.sh from the fixture this makes kMaxSkillFiles + 2 files,
    // just over the limit.
    for (std::uint64_t i = 0; i < kMaxSkillFiles; ++i) write_file(dir / ("src/sub/f" + std::to_string(i)), "x");
    make_dirs(dir / "held");
    const auto hash = hold(dir / "held").copy_tree_as_side_hashed(dir / "src");
    ASSERT_TRUE(hash) << message_of(hash);
    // Going over the limits costs the hash and not the copy: the call succeeds, the optional is
    // empty and the files are in place.
    EXPECT_FALSE(*hash);
    EXPECT_FALSE(hash_directory(dir / "held"));
    EXPECT_TRUE(fs::exists(dir / "held/sub/f0"));
}

// Two sources with the same names: a copy must be all of the first or fail.
class SwappedSource : public Copies {
protected:
    void SetUp() override {
        Copies::SetUp();
        make_dirs(dir / "other/sub");
        write_file(dir / "other/SKILL.md", "second");
        write_file(dir / "other/sub/run.sh", "second");
        // Whichever file the walk opens first, the source is swapped right before it.
        for (const char* file : {"/src/SKILL.md", "/src/sub/run.sh"})
            platform::sys::hooks::before_call({platform::sys::Call::openat, file}, 1, [this] {
                // Both hooks share this flag, so only the first of the two opens swaps the trees.
                // A second swap would fail, because "other" has already been moved.
                if (swapped) return;
                swapped = true;
                // A rename keeps the first tree's inodes. Folders the walk has already opened
                // still lead to it, while the path "src" now names the second tree with the same
                // file names.
                fs::rename(dir / "src", dir / "gone");
                fs::rename(dir / "other", dir / "src");
            });
    }
    // No file below `root` holds the second source's content.
    void expect_only_the_first(const std::string& root) {
        // If no hook fired there was no second source, and the search below would succeed without
        // showing anything.
        ASSERT_TRUE(swapped);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_NE(read_file(entry.path()), "second") << entry.path();
        }
    }
    // A member and not a local of SetUp, so the hooks are still installed when the test body runs.
    platform::sys::hooks::ScopedHooks scope;
    bool swapped = false;
};

TEST_F(SwappedSource, ExclusiveCopyFailsAndHoldsNothingOfTheSecond) {
    EXPECT_EQ(message_of(copy_tree_exclusive(dir / "src", dir / "dst")), kIdentityChangedMessage);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    for (const auto& name : test::names_in(dir.path())) {
        // Whether a partial copy was set aside is left open; if there is one, its files are
        // searched.
        if (name.starts_with(kExclusiveCleanupPrefix)) expect_only_the_first(dir / name);
    }
}

TEST_F(SwappedSource, HeldWriterImportFailsAndHoldsNothingOfTheSecond) {
    make_dirs(dir / "staging");
    const HeldDir held = hold(dir / "staging");
    auto writer = HeldWriter::create_folder(held, "root");
    ASSERT_TRUE(writer);
    EXPECT_EQ(message_of(writer->copy_tree_from(dir / "src")), kIdentityChangedMessage);
    expect_only_the_first(dir / "staging/root");
    for (const auto& entry : writer->created()) {
        // The writer's records begin with its root's name, as in "root/sub", so they are resolved
        // from the staging folder. Even after the failed import each one must match what is on
        // disk.
        EXPECT_EQ(test::lidentity(dir / ("staging/" + entry.relative_path)), entry.identity) << entry.relative_path;
    }
}

class Writer : public Copies {
protected:
    // Leaves a writer whose root is staging/root. That root is already its first created entry, so
    // the counts in the tests below start at 1 and not at 0.
    void SetUp() override {
        Copies::SetUp();
        make_dirs(dir / "staging");
        held.emplace(hold(dir / "staging"));
        auto made = HeldWriter::create_folder(*held, "root");
        ASSERT_TRUE(made);
        writer.emplace(std::move(*made));
    }
    // Declared before the writer, so it is destroyed after it and outlives the writer that was
    // made from it.
    std::optional<HeldDir> held;
    std::optional<HeldWriter> writer;
};

TEST_F(Writer, CreatesParentsAndRecordsInCreationOrder) {
    PatternReader reader(5);
    // The result is the number of bytes written, and value_or(0) turns a failure into a number
    // that cannot match. The last argument asks for an executable file, hence the 0755 below.
    ASSERT_EQ(writer->create_file("a/b/c.txt", reader, true).value_or(0), 5u);
    const auto& created = writer->created();
    ASSERT_EQ(created.size(), 4u);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"root", true}, {"root/a", true}, {"root/a/b", true}, {"root/a/b/c.txt", false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(created[i].relative_path, expected[i].first);
        EXPECT_EQ(created[i].is_dir, expected[i].second);
        EXPECT_EQ(created[i].identity, test::lidentity(dir / ("staging/" + expected[i].first)));
    }
    EXPECT_EQ(test::mode_of(dir / "staging/root/a/b/c.txt"), 0755u);
    PatternReader again(1);
    EXPECT_EQ(message_of(writer->create_file("a/b/c.txt", again, false)), "File exists (os error 17)");
    // The refused name adds no record: the file already there was not made by the failed call, and
    // its first record still stands.
    EXPECT_EQ(writer->created().size(), 4u);
    ASSERT_TRUE(writer->copy_tree_from(dir / "src"));
    // The import lands in the writer's root and goes on with the same list, so the last record is
    // the script inside sub.
    EXPECT_EQ(writer->created().back().relative_path, "root/sub/run.sh");
}

TEST_F(Writer, RefusesUnsafeAndUnnamedPaths) {
    PatternReader reader(1);
    // The refusals cover absolute paths and paths that climb through "..", a path whose end names
    // no file, and names that are not valid UTF-8. In the messages for the latter each bad byte is
    // shown as U+FFFD, the bytes EF BF BD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/../b", "Refusing an unsafe path"},
        {"/etc/x", "Refusing an unsafe path"},
        {"a/..", "Refusing an unnamed file"},
        {"bad\xff/x", "Unsafe path: bad\xEF\xBF\xBD/x"},
        {"x\xfe", "Unsafe path: x\xEF\xBF\xBD"},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(message_of(writer->create_file(path, reader, false)), message) << path;
    EXPECT_EQ(message_of(writer->create_dir("../up")), "Refusing an unsafe path");
    // Only the root's own record is left. Not even the "a" of "a/../b" was made, so the whole path
    // is judged before its first folder is created.
    EXPECT_EQ(writer->created().size(), 1u);
    EXPECT_TRUE(test::names_in(dir / "staging/root").empty());
}

// Removes what the writer made below its root (paths longer than the system's
// path limit defeat a removal by path).
void remove_written(const HeldWriter& writer) {
    const auto made = writer.created();
    std::vector<RecordedEntry> entries;
    // Starts at 1 because the first record is the root, whose identity is passed separately and
    // which stays in place. Cutting the root's name and one slash turns "root/a/b" into "a/b".
    for (std::size_t i = 1; i < made.size(); ++i)
        entries.push_back({made[i].relative_path.substr(writer.root_name().size() + 1), {made[i].identity}, made[i].is_dir});
    EXPECT_TRUE(remove_recorded_entries(writer.root_path(), made[0].identity, entries));
}

// A path of `count` names of `bytes` bytes each (the last one `last` bytes), led by `lead`.
std::string spelled(char lead, std::size_t count, std::size_t bytes, std::size_t last) {
    // The lengths include the lead letter, and the slashes come on top. With 17 names of 240 bytes
    // that is 17 * 240 + 16 = 4096 bytes; a last name of 241 bytes makes it 4097.
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) path += '/';
        path += lead + std::string((i + 1 == count ? last : bytes) - 1, 'n');
    }
    return path;
}

TEST_F(Writer, PathSpellingsAtTheLimits) {
    struct Row {
        std::string label;
        std::string path;
        bool accepted;
    };
    // The rows sit on both sides of two limits, 4,096 bytes and 256 components. No single name is
    // longer than 241 bytes, which stays below the usual limit of 255 for one name, so a refusal
    // comes from the path as a whole.
    const std::vector<Row> folders = {
        {"4,096 bytes", spelled('a', 17, 240, 240), true},
        {"4,097 bytes", spelled('b', 17, 240, 241), false},
        {"256 components", spelled('c', 256, 1, 1), true},
        {"257 components", spelled('d', 257, 1, 1), false},
        // Separators make no component, but their bytes count.
        {"256 names and trailing separators", spelled('e', 256, 1, 1) + "//", true},
        {"4,097 bytes, most of them separators", "g" + std::string(4096, '/'), false},
    };
    const std::vector<Row> files = {
        {"a file at 4,096 bytes", spelled('p', 17, 240, 240), true},
        {"a file at 4,097 bytes", spelled('q', 17, 240, 241), false},
        {"a file as the 256th component", spelled('s', 256, 1, 1), true},
        {"a file as the 257th component", spelled('r', 257, 1, 1), false},
    };
    for (const bool as_file : {false, true}) {
        for (const auto& row : as_file ? files : folders) {
            SCOPED_TRACE(row.label);
            const std::size_t before = writer->entry_count();
            PatternReader reader(1);
            const std::string made = as_file ? message_of(writer->create_file(row.path, reader, false))
                                             : message_of(writer->create_dir(row.path));
            if (!row.accepted) {
                // The message quotes no more than the first 200 bytes of the refused path.
                EXPECT_EQ(made, "Unsafe path: " + row.path.substr(0, 200));
                EXPECT_EQ(writer->entry_count(), before);
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ("staging/root/" + row.path.substr(0, 1)))));
                continue;
            }
            EXPECT_EQ(made, "<ok>");
            const std::size_t components = split_components(row.path).size();
            // Each row starts with a letter of its own, so no folder of an earlier row is reused
            // and every component is a new entry. The row with trailing separators adds 256,
            // because empty names do not count.
            EXPECT_EQ(writer->entry_count(), before + components);
            if (as_file) {
                EXPECT_EQ(writer->created().back().relative_path, "root/" + row.path);
            }
        }
    }
    remove_written(*writer);
    EXPECT_TRUE(test::names_in(dir / "staging/root").empty());
}

TEST_F(Writer, TheRootAndEveryFolderItMakesCountTowardTheEntryLimit) {
    // 3,999 entries below the root, most of them folders implied by file paths.
    std::size_t chain = 0;
    while (writer->entry_count() < kMaxSkillEntries) {
        // Each round makes one chain of at most 250 entries, which keeps the path under 256
        // components. The 3,999 free places are filled by 15 chains of 250 and one of 249.
        const std::size_t take = std::min<std::size_t>(kMaxSkillEntries - writer->entry_count(), 250);
        std::string path = "c" + std::to_string(chain++);
        // A chain is its first folder, take - 2 folders named "d" and the file "f", so it adds
        // exactly take entries. If just one place were left, the folder alone would fill it.
        for (std::size_t i = 2; i < take; ++i) path += "/d";
        PatternReader reader(1);
        ASSERT_EQ(take == 1 ? message_of(writer->create_dir(path)) : message_of(writer->create_file(path + "/f", reader, false)),
                  "<ok>");
    }
    ASSERT_EQ(writer->entry_count(), kMaxSkillEntries);
    EXPECT_EQ(writer->created().size(), kMaxSkillEntries);
    // What exists already costs nothing; the 4,001st entry is refused before it is made.
    EXPECT_EQ(message_of(writer->create_dir("c0/d/d")), "<ok>");
    PatternReader reader(1);
    EXPECT_EQ(message_of(writer->create_file("c0/late", reader, false)), "Skill contains too many filesystem entries");
    EXPECT_EQ(message_of(writer->create_dir("new/deeper")), "Skill contains too many filesystem entries");
    EXPECT_EQ(writer->entry_count(), kMaxSkillEntries);
    EXPECT_FALSE(fs::exists(dir / "staging/root/c0/late"));
    // The refused path needed two new entries, and not even the first of them was made.
    EXPECT_FALSE(fs::exists(dir / "staging/root/new"));
}

TEST_F(Writer, FailingReaderLeavesARecordedPartialFile) {
    // The reader breaks after 65536 of its 200000 bytes. The file size below shows that all the
    // bytes received before the failure were written and kept.
    PatternReader reader(200000, 65536);
    EXPECT_EQ(message_of(writer->create_file("part.bin", reader, false)), "reader broke");
    // The record exists although the call failed, so a caller that cleans up by the records also
    // finds the partial file.
    EXPECT_EQ(writer->created().back().relative_path, "root/part.bin");
    EXPECT_EQ(fs::file_size(dir / "staging/root/part.bin"), 65536u);
}

TEST_F(Writer, SkillLimitsAreEnforcedWhileWriting) {
    // A file of exactly the limit is accepted; the next one is a single byte larger and is
    // refused.
    PatternReader exact(kMaxSkillFileBytes);
    EXPECT_EQ(writer->create_file("exact.bin", exact, false).value_or(0), kMaxSkillFileBytes);
    PatternReader bomb(kMaxSkillFileBytes + 1);
    EXPECT_EQ(message_of(writer->create_file("d/bomb.bin", bomb, false)), "d/bomb.bin exceeds the per-file size limit");
    // The reader does not announce its size, so the excess shows only while data is arriving. What
    // is on disk by then must not have grown past the limit.
    EXPECT_LE(fs::file_size(dir / "staging/root/d/bomb.bin"), kMaxSkillFileBytes);
    // With exact.bin these make four files of full size, which still fit. The fifth is within the
    // limit for one file but takes the skill over its total.
    for (int i = 0; i < 3; ++i) {
        PatternReader file(kMaxSkillFileBytes);
        ASSERT_TRUE(writer->create_file("f" + std::to_string(i), file, false));
    }
    PatternReader over(kMaxSkillFileBytes);
    EXPECT_EQ(message_of(writer->create_file("over", over, false)), "Skill exceeds the total size limit");
}

TEST_F(Writer, WideAndDeepTreesStayUnderTheDefaultDescriptorLimit) {
    // The 1,500 folders below cannot all stay open under 1,024 descriptors, so the writer has to
    // close some and reopen them when they are needed again.
    SoftFdLimit limit(1024);
    for (int i = 0; i < 1500; ++i) {
        PatternReader reader(1);
        ASSERT_TRUE(writer->create_file("wide/d" + std::to_string(i) + "/f", reader, false)) << i;
    }
    // Every folder is still reachable after eviction, and gets new files.
    for (int i = 0; i < 1500; i += 149) {
        PatternReader reader(1);
        // Steps of 149 visit folders 0, 149 and so on up to 1490, so both the earliest and some of
        // the latest are used again.
        ASSERT_TRUE(writer->create_file("wide/d" + std::to_string(i) + "/g", reader, false)) << i;
    }
    // As deep as a path the sink takes may go, far more than it holds open.
    std::string deep = "deep";
    // Counting starts at 1 because "deep" is already the first component, which makes the path
    // exactly as long as the limit permits.
    for (std::size_t i = 1; i < kMaxSinkPathComponents; ++i) deep += "/n";
    ASSERT_TRUE(writer->create_dir(deep));
    PatternReader reader(1);
    ASSERT_TRUE(writer->create_file("deep/n/late", reader, false));
    EXPECT_TRUE(fs::exists(dir / "staging/root/deep/n/late"));

    // The nested tree copies too (one file, so one flush).
    ASSERT_TRUE(copy_tree_exclusive(dir / "staging/root/deep", dir / "copied"));
    // Cutting five characters drops "deep/", since the root of the copy stands for that folder
    // itself.
    EXPECT_TRUE(fs::exists(dir / ("copied/" + deep.substr(5))));
    EXPECT_TRUE(fs::exists(dir / "copied/n/late"));
}

TEST_F(Writer, EvictedFolderThatWasReplacedIsRefused) {
    PatternReader first(1);
    ASSERT_TRUE(writer->create_file("victim/f", first, false));
    // Twice as many new folders as may be open at once push "victim" out, so the next file in it
    // can only be made by opening the folder again by name.
    for (std::size_t i = 0; i < 2 * kMaxOpenFolders; ++i) ASSERT_TRUE(writer->create_dir("d" + std::to_string(i)));
    fs::rename(dir / "staging/root/victim", dir / "staging/elsewhere");
    // The new folder has the same path but another identity. Opening it would work, so only a
    // comparison with the recorded identity can tell the two apart.
    make_dirs(dir / "staging/root/victim");
    PatternReader second(1);
    EXPECT_EQ(message_of(writer->create_file("victim/g", second, false)),
              std::string(kIdentityChangedMessage) + "\n" + (dir / "staging/root/victim"));
    // The refusal comes before anything is written, so the replacement folder stays empty.
    EXPECT_TRUE(test::names_in(dir / "staging/root/victim").empty());
}

}  // namespace
}  // namespace quenmarrow::fsops
