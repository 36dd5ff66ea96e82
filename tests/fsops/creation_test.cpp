// Verified creation and durable writes: defences of mkdir_verified, the file
// writers at their race points, the flush order, and whole-document JSON writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "common/uuid.h"
#include "fs_test_helpers.h"
#include "fsops/atomic_json.h"
#include "fsops/durable.h"
#include "fsops/file_writes.h"
#include "fsops/identity_renames.h"
#include "fsops/held_dir.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "fsops/mkdir_verified.h"
#include "fsops/renames.h"
#include "platform/sys/hooks.h"
#include "platform/sys/sys.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;
using testing::make_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the functions that create folders, write files and flush them against real temporary
// folders, then checks the result, the error text, the names left on disk and the order of flushes
// and renames. Where timing matters, a test arms a hook that fails a chosen system call or runs
// code just before it, calls the function, and reads the outcome or the recorded calls. The
// fixture opens its folder once per test, and that descriptor goes to the functions together with
// a name and often the full path. Hook state lives outside the test objects, so loops over several
// cases reset it before arming their own.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override { fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    // TearDown runs before the members are destroyed, so the descriptor is closed while the
    // temporary folder still exists.
    void TearDown() override { ::close(fd); }
    TempDir dir;
    hooks::ScopedHooks scope;
    int fd = -1;
};

using MkdirVerified = InFolder;

TEST_F(MkdirVerified, CreatesAnEmptyFolderOfItsOwn) {
    auto made = mkdir_verified(fd, "new", dir / "new");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->identity, test::lidentity(dir / "new"));
    // A single name is left, so the scratch folder became "new" and was not left beside it.
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"new"});
}

// The emptiness check reads the returned descriptor itself, and the checks fall
// back to fstat where statx is refused: the descriptor still lists from the start
// and the identity is the path's either way.
TEST_F(MkdirVerified, ReturnedDescriptorListsFromTheStartWithOrWithoutStatx) {
    for (const bool refuse_statx : {false, true}) {
        hooks::reset();
        // The arguments are the first matching call to fail, the error, and how many calls in a
        // row fail. The empty text matches any path, so the first 100 statx calls answer ENOSYS,
        // as on a kernel without it.
        if (refuse_statx) hooks::fail_call({Call::statx, ""}, 1, ENOSYS, 100);
        const char* name = refuse_statx ? "plain" : "examined";
        const std::string path = dir / name;
        auto made = mkdir_verified(fd, name, path);
        ASSERT_TRUE(made) << name << ": " << made.error().message();
        EXPECT_EQ(made->identity, test::lidentity(path)) << name;
        // Written by path but listed through the descriptor, so the one entry also shows that both
        // lead to the same folder.
        write_file(path + "/f", "");
        auto listed = platform::sys::read_dir_entries(made->fd.get());
        ASSERT_TRUE(listed) << name;
        ASSERT_EQ(listed->size(), 1u) << name;
        EXPECT_EQ(listed->front().name, "f") << name;
    }
}

TEST_F(MkdirVerified, ExistingNameFailsAndLeavesNoScratch) {
    make_dirs(dir / "taken");
    auto made = mkdir_verified(fd, "taken", dir / "taken");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "File exists (os error 17)");
    // A name clash says nothing against the scratch folder itself, so it is removed. The failed
    // ownership checks in the tests below leave theirs in place instead.
    EXPECT_FALSE(test::any_name_starts_with(dir.path(), ".quenmarrow-mkdir-"));
}

TEST_F(MkdirVerified, ParentOfAnotherOwnerKeepsTheScratchFolder) {
    make_dirs(dir / "foreign");
    // Giving a folder away needs root or CAP_CHOWN, so under an ordinary user the test stops here.
    ASSERT_EQ(::chown((dir / "foreign").c_str(), 4242, 4242), 0);
    int parent = ::open((dir / "foreign").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The scratch folder belongs to the running user and its parent to 4242; that difference is
    // what gets reported as another owner.
    auto made = mkdir_verified(parent, "new", dir / "foreign/new");
    ::close(parent);
    ASSERT_FALSE(made);
    const std::string& message = made.error().message();
    // Only the beginning is compared, because the path in the message ends in a fresh suffix.
    EXPECT_TRUE(message.starts_with("A folder Quenmarrow just created was not its own (another owner); it was left "
                                    "as it is.\n" + dir / "foreign/.quenmarrow-mkdir-"))
        << message;
    EXPECT_TRUE(test::any_name_starts_with(dir / "foreign", ".quenmarrow-mkdir-"));
    EXPECT_FALSE(std::filesystem::exists(dir / "foreign/new"));
}

TEST_F(MkdirVerified, ScratchFolderTamperedWithBeforeTheChecksIsLeftAsItIs) {
    // Looks the folder up by prefix, since its suffix differs on each run. An empty string means
    // no scratch folder is there.
    const auto scratch = [&] {
        for (const auto& name : test::names_in(dir.path()))
            if (name.starts_with(".quenmarrow-mkdir-")) return dir / name;
        return std::string();
    };
    struct Case {
        const char* reason;
        std::function<void(const std::string&)> tamper;
    };
    // The order of the checks shows in these cases. On file systems that count subfolders as
    // links, "sub" raises the count from 2 to 3 and is reported as such, although the folder is
    // also not empty. A plain file leaves the folder's count alone, so only the emptiness check
    // can notice it.
    const Case cases[] = {
        {"it could not be opened as a folder",
         [](const std::string& at) {
             std::filesystem::remove(at);
             write_file(at, "");
         }},
        {"unexpected link count", [](const std::string& at) { make_dirs(at + "/sub"); }},
        {"not empty", [](const std::string& at) { write_file(at + "/f", ""); }},
    };
    for (const auto& c : cases) {
        hooks::reset();
        // Fires at the first open of the scratch folder: it has been created by then, but not yet
        // examined.
        hooks::before_call({Call::openat, "/.quenmarrow-mkdir-"}, 1, [&] { c.tamper(scratch()); });
        auto made = mkdir_verified(fd, "new", dir / "new");
        ASSERT_FALSE(made) << c.reason;
        const std::string left = scratch();
        EXPECT_EQ(made.error().message(), std::string("A folder Quenmarrow just created was not its own (") + c.reason +
                                              "); it was left as it is.\n" + left);
        EXPECT_FALSE(left.empty()) << c.reason;
        EXPECT_FALSE(std::filesystem::exists(dir / "new")) << c.reason;
        // The next case finds its scratch folder by prefix alone, so this one must be gone first.
        std::filesystem::remove_all(left);
    }
}

TEST_F(MkdirVerified, FolderSwappedInAfterTheRenameIsReported) {
    // The first look at "/new" comes after the rename into place, so the folder moved aside here
    // is the one just created. Keeping it as "mine" holds its inode number, which the replacement
    // therefore cannot receive; with the same number the two could not be told apart.
    hooks::before_call({Call::fstatat, "/new"}, 1, [&] {
        std::filesystem::rename(dir / "new", dir / "mine");
        make_dirs(dir / "new");
    });
    auto made = mkdir_verified(fd, "new", dir / "new");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "A folder Quenmarrow just created was replaced: " + dir / "new");
}

using FileWrites = InFolder;

TEST_F(FileWrites, CreateNeverTouchesAnExistingFile) {
    write_file(dir / "f", "theirs");
    auto r = create_file_at(fd, "f", "mine", dir / "f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "File exists (os error 17)");
    EXPECT_EQ(read_file(dir / "f"), "theirs");
    // The refused content must not stay behind under a temporary name either.
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"f"});
}

// The order is what makes the write survive a crash. If the rename came before the data flush, the
// name could point at a file whose content never reached the disk; without the folder flush, the
// rename itself could be lost.
TEST_F(FileWrites, CreateFlushesDataThenRenamesThenFlushesTheFolder) {
    hooks::start_recording();
    auto identity = create_file_at(fd, "f", "data", dir / "f");
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, test::lidentity(dir / "f"));
    EXPECT_EQ(read_file(dir / "f"), "data");
    const auto calls = test::durability_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].starts_with("fsync " + dir / ".f.quenmarrow-write-")) << calls[0];
    EXPECT_TRUE(calls[1].starts_with("rename " + dir / ".f.quenmarrow-write-")) << calls[1];
    EXPECT_TRUE(calls[1].ends_with(" -> " + dir / "f")) << calls[1];
    EXPECT_EQ(calls[2], "fsync " + dir.path());
}

// The caller's step runs beside the temporary's flush (on another thread); the
// rename waits for both, and a failure of either discards the temporary and
// renames nothing, the step's failure reported first.
TEST_F(FileWrites, AStepBesideTheDataFlushIsDoneBeforeTheRename) {
    struct Case {
        std::string label;
        bool step_fails;
        int flush_errno;    // 0: the flush succeeds
        std::string error;  // empty: the write succeeds
    };
    const std::vector<Case> cases = {
        {"both succeed", false, 0, ""},
        {"step fails", true, 0, "the step failed"},
        {"flush fails", false, EIO, "Input/output error (os error 5)"},
        {"both fail", true, EIO, "the step failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The index of the case gives the names f0 to f3, so no case can pass or fail because of a
        // file from an earlier one.
        const std::string name = "f" + std::to_string(&c - cases.data());
        hooks::reset();
        if (c.flush_errno != 0)
            hooks::fail_call({Call::fsync, "/." + name + ".quenmarrow-write-"}, 1, c.flush_errno);
        hooks::start_recording();
        std::optional<PathIdentity> seen;
        std::size_t calls_then = 0;
        // Runs while the file still has its temporary name. It keeps the identity it was given and
        // counts the renames of this file recorded so far, which must be none.
        const BeforeRename step = [&](const PathIdentity& identity) -> Result<void> {
            seen = identity;
            for (const auto& record : hooks::recorded_calls())
                calls_then += record.call == Call::renameat2 && record.detail.find(name) != std::string::npos;
            if (c.step_fails) return fail("the step failed");
            return {};
        };
        auto written = create_file_at(fd, name, "data", dir / name, step);
        // Holds in all four cases: the step is run even when the flush beside it fails.
        ASSERT_TRUE(seen);
        EXPECT_EQ(calls_then, 0u) << "renamed before the step";
        // The temporary's flush and its renames to the name ("discarded" for one to a scratch name).
        std::vector<std::string> order;
        for (const auto& call : test::durability_calls()) {
            // The leading dot limits this to the temporary file; the later flush of the folder
            // itself does not match and stays out of the order.
            if (call.starts_with("fsync " + dir / ("." + name))) order.push_back("fsync");
            if (call.starts_with("rename "))
                order.push_back(call.ends_with(" -> " + dir / name) ? "rename" : "discarded");
        }
        if (c.error.empty()) {
            ASSERT_TRUE(written) << written.error().message();
            // The identity given to the step is that of the finished file, because a rename keeps
            // the inode. A caller may therefore note it down before the name exists.
            EXPECT_EQ(*written, *seen);
            EXPECT_EQ(read_file(dir / name), "data");
            EXPECT_EQ(order, (std::vector<std::string>{"fsync", "rename"}));
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(), c.error);
            EXPECT_FALSE(std::filesystem::exists(dir / name));
            EXPECT_FALSE(test::any_name_starts_with(dir.path(), "." + name + ".quenmarrow-write-"));
            // A failed fsync is recorded like any other, so the entry appears in every failing
            // case. When only the step fails, it shows that the flush was still carried out before
            // the temporary was discarded.
            EXPECT_EQ(order, (std::vector<std::string>{"fsync", "discarded"}));
        }
    }
}

// The empty file's folder is flushed beside the caller's step; either failing is
// the result, and the file stays for its caller to register or discard.
TEST_F(FileWrites, EmptyFileFlushesItsFolderBesideTheStep) {
    hooks::start_recording();
    std::optional<PathIdentity> seen;
    auto file = create_empty_file_at(fd, "e", [&](const PathIdentity& identity) -> Result<void> {
        seen = identity;
        return {};
    });
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(seen, file->identity);
    // An empty file has no data to flush, so the folder holding its name is the only thing
    // flushed.
    EXPECT_EQ(test::durability_calls(), std::vector<std::string>{"fsync " + dir.path()});

    auto refused =
        create_empty_file_at(fd, "g", [](const PathIdentity&) -> Result<void> { return fail("no"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no");
    // Counting starts when the failure is armed, so the flushes already made for "e" and "g" do
    // not use it up and the one for "h" fails.
    hooks::fail_call({Call::fsync, ""}, 1, EIO);
    auto unflushed = create_empty_file_at(fd, "h", [](const PathIdentity&) -> Result<void> { return {}; });
    ASSERT_FALSE(unflushed);
    EXPECT_EQ(unflushed.error().message(), "Input/output error (os error 5)");
    // Both failed calls leave their file under its final name, so a caller that gets an error
    // still has a file to deal with.
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"e", "g", "h"}));
}

TEST_F(FileWrites, DataFlushIsRetriedWhileInterrupted) {
    // The first two flushes are interrupted and the third goes through, so a single retry would
    // not be enough.
    hooks::fail_call({Call::fsync, ".quenmarrow-write-"}, 1, EINTR, 2);
    EXPECT_TRUE(create_file_at(fd, "f", "data", dir / "f"));
    EXPECT_EQ(read_file(dir / "f"), "data");
}

TEST_F(FileWrites, FailedWriteLeavesTheTemporaryFile) {
    hooks::fail_call({Call::write, ".quenmarrow-write-"}, 1, ENOSPC);
    auto r = create_file_at(fd, "f", "data", dir / "f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No space left on device (os error 28)");
    // Unlike a failed flush, which discards the temporary, a failed write leaves it where it is.
    // The final name is never created.
    EXPECT_TRUE(test::any_name_starts_with(dir.path(), ".f.quenmarrow-write-"));
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

TEST_F(FileWrites, ReplaceSwapsAndFlushesInOrder) {
    write_file(dir / "r", "old");
    hooks::start_recording();
    // The identity is the file the caller believes it is replacing; the two tests below show what
    // happens when another file is found there.
    auto identity = replace_file_at(fd, "r", test::lidentity(dir / "r"), "new", dir / "r");
    ASSERT_TRUE(identity);
    EXPECT_EQ(read_file(dir / "r"), "new");
    EXPECT_EQ(*identity, test::lidentity(dir / "r"));
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"r"});
    const auto calls = test::durability_calls();
    // Only the first two calls and the last have fixed places. After the swap the old file sits
    // under the temporary name and still has to be removed, which may add calls in between.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_TRUE(calls[0].starts_with("fsync " + dir / ".r.quenmarrow-write-"));
    EXPECT_TRUE(calls[1].starts_with("rename " + dir / ".r.quenmarrow-write-"));
    EXPECT_EQ(calls.back(), "fsync " + dir.path());
}

TEST_F(FileWrites, ReplaceOfAFileSwappedInAtTheRacePointPutsItBack) {
    write_file(dir / "r", "old");
    const auto expected = test::lidentity(dir / "r");
    // Fires just before the swap, when a check made any earlier would already have passed. The
    // mismatch can then only be found on the file that the swap brought out.
    hooks::before_call({Call::renameat2, "/r"}, 1, [&] {
        // Kept alive so the foreign file cannot reuse its inode number.
        std::filesystem::rename(dir / "r", dir / "kept");
        write_file(dir / "r", "foreign");
    });
    auto r = replace_file_at(fd, "r", expected, "new", dir / "r");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kIdentityChangedMessage);
    EXPECT_EQ(read_file(dir / "r"), "foreign");
    // The foreign file is back under its name, and the temporary with the new content is gone.
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"kept", "r"}));
}

TEST_F(FileWrites, ReplaceWhoseSwapBackFailsNamesWhereTheForeignFileIs) {
    write_file(dir / "r", "foreign");
    // The first rename, the swap itself, goes through; the second, which should undo it, fails.
    // The identity {1, 1} does not match the file, so the undo is needed.
    hooks::fail_call({Call::renameat2, ".quenmarrow-write-"}, 2, EIO);
    auto r = replace_file_at(fd, "r", PathIdentity{1, 1}, "new", dir / "r");
    ASSERT_FALSE(r);
    // The foreign file is now reachable only under the temporary name, so the error message has to
    // carry that path for the caller to find it.
    const auto temp = identity_changed_path(r.error().message());
    ASSERT_TRUE(temp.has_value()) << r.error().message();
    EXPECT_EQ(read_file(*temp), "foreign");
    EXPECT_EQ(read_file(dir / "r"), "new");
}

TEST_F(FileWrites, ReplaceOfAMissingTargetLeavesNoTemporaryFile) {
    // An exchange needs both names to exist, so the kernel refuses it. The temporary was written
    // by then and has to be removed again.
    auto r = replace_file_at(fd, "absent", PathIdentity{1, 1}, "new", dir / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
    EXPECT_TRUE(test::names_in(dir.path()).empty());
}

// EINVAL from renameat2 can mean that the file system lacks the flag, or that a folder was to be
// moved into itself. The flag is therefore tried on probe files: if it works there, the EINVAL is
// passed on as it is, and if the probe gets EINVAL too, the answer becomes ENOSYS, error 38.
TEST_F(FileWrites, OnlyAMissingRenameFlagReadsNotImplemented) {
    make_dirs(dir / "a/sub");
    const std::string invalid = "Invalid argument (os error 22)", missing = "Function not implemented (os error 38)";
    auto os_text = [](platform::sys::SysResult<void> r) { return r ? std::string("<ok>") : CoreError::from_os(r.error()).message(); };
    // Into its own subfolder: an ordinary invalid argument, whichever flag.
    EXPECT_EQ(os_text(rename_noreplace(fd, "a", fd, "a/sub/a")), invalid);
    EXPECT_EQ(os_text(rename_exchange(fd, "a", fd, "a/sub")), invalid);
    const auto moved = rename_if_same_identity(dir / "a", dir / "a/sub/a", test::lidentity(dir / "a"));
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().message().ends_with("without replacement: " + invalid)) << moved.error().message();

    // An EINVAL where the flag itself works is passed on, and the temporary file still goes.
    hooks::fail_call({Call::renameat2, "/.f.quenmarrow-write-"}, 1, EINVAL);
    EXPECT_EQ(create_file_at(fd, "f", "data", dir / "f").error().message(), invalid);
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"a"});

    // A file system without the flags: every flagged rename answers EINVAL, the probe's too.
    write_file(dir / "x", "x");
    write_file(dir / "y", "y");
    // The count of 100 covers the probe's renames as well. If only the first call failed, the
    // probe would succeed and the result would read as an ordinary invalid argument.
    hooks::fail_call({Call::renameat2, ""}, 1, EINVAL, 100);
    EXPECT_EQ(os_text(rename_noreplace(fd, "x", fd, "z")), missing);
    EXPECT_EQ(os_text(rename_exchange(fd, "x", fd, "y")), missing);
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"a", "x", "y"})) << "probe files left behind";
}

TEST_F(FileWrites, EmptyFileAndSymlinkReportTheirOwnIdentity) {
    auto file = create_empty_file_at(fd, "e");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->identity, test::lidentity(dir / "e"));
    // No permission bit for group or others may be set, whatever the owner's bits are.
    EXPECT_EQ(test::mode_of(dir / "e") & 0077, 0u);
    auto link = symlink_into(dir / "e", dir / "l");
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, test::lidentity(dir / "l"));
    // The link reports itself and not the file it points to; following it would give the identity
    // of "e".
    EXPECT_NE(*link, file->identity);
}

TEST_F(FileWrites, HeldFolderWritesNewFilesOnly) {
    auto held = HeldDir::create(dir / "held");
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->write_new_file("a", "1"));
    EXPECT_EQ(read_file(dir / "held/a"), "1");
    EXPECT_EQ(held->write_new_file("a", "2").error().message(), "File exists (os error 17)");
    // Creating a held folder refuses an existing one, just as writing a file into it refuses an
    // existing name.
    EXPECT_EQ(HeldDir::create(dir / "held").error().message(), "File exists (os error 17)");
}

TEST(AtomicJson, WritesSortedIndentedDocumentAndFlushesInOrder) {
    TempDir dir;
    hooks::ScopedHooks scope;
    // Keys are added out of order, "b" before "a" and "y" before "x", so the sorted output cannot
    // come from insertion order.
    json::Value value = json::Value::object();
    value["b"] = 1;
    value["a"] = json::Value::array();
    value["c"] = json::Value::object();
    value["d"] = json::Value{{"y", "\x01"}, {"x", true}};
    hooks::start_recording();
    ASSERT_TRUE(atomic_write_json(dir / "sub/current.json", value));
    // Empty containers stay on one line, the control character is written as an escape, and the
    // document ends with a line break.
    EXPECT_EQ(read_file(dir / "sub/current.json"),
              "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {},\n  \"d\": {\n    \"x\": true,\n    \"y\": \"\\u0001\"\n  }\n}\n");
    const auto calls = test::durability_calls();
    // The folder "sub" did not exist and is created on the way, yet there are only three calls:
    // its creation is not flushed into the parent.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].starts_with("fsync " + dir / "sub/.tmp-"));
    EXPECT_TRUE(calls[1].starts_with("rename " + dir / "sub/.tmp-"));
    EXPECT_EQ(calls[2], "fsync " + dir / "sub");
}

TEST(AtomicJson, SettingsWriteMakesFolderAndFilePrivateEveryTime) {
    TempDir dir;
    make_dirs(dir / "config");
    ::chmod((dir / "config").c_str(), 0755);
    write_file(dir / "config/settings.json", "{}");
    ::chmod((dir / "config/settings.json").c_str(), 0644);
    // This type keeps insertion order, so "z" stays ahead of "a" in the file, unlike in the sorted
    // document above.
    json::OrderedValue settings = json::OrderedValue::object();
    settings["z"] = 1;
    settings["a"] = 2;
    hooks::ScopedHooks scope;
    hooks::start_recording();
    ASSERT_TRUE(atomic_write_json_with_mode(dir / "config/settings.json", settings, true));
    EXPECT_EQ(read_file(dir / "config/settings.json"), "{\n  \"z\": 1,\n  \"a\": 2\n}\n");
    // Both started out wider, at 0755 and 0644, so the write has to narrow a folder that already
    // exists and not only set the mode on new ones.
    EXPECT_EQ(test::mode_of(dir / "config"), 0700u);
    EXPECT_EQ(test::mode_of(dir / "config/settings.json"), 0600u);
    const auto calls = test::durability_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].starts_with("fsync " + dir / "config/.tmp-"));
    EXPECT_TRUE(calls[1].starts_with("rename " + dir / "config/.tmp-"));
    EXPECT_EQ(calls[2], "fsync " + dir / "config");

    // A missing settings folder is created private directly.
    ASSERT_TRUE(atomic_write_json_with_mode(dir / "fresh/settings.json", settings, true));
    EXPECT_EQ(test::mode_of(dir / "fresh"), 0700u);
    // The folder of this path is the root, which has no parent, so the write is refused and the
    // mode of "/" is left alone.
    EXPECT_EQ(atomic_write_json_with_mode("/settings.json", settings, true).error().message(),
              "A private folder needs a parent");
}

TEST(AtomicJson, BelowALibraryRootLinksAreNotFollowed) {
    TempDir dir;
    make_dirs(dir / "lib/Skills");
    make_dirs(dir / "outside");
    ::symlink((dir / "outside").c_str(), (dir / "lib/Skills/s").c_str());
    // Registration is what turns on the strict treatment: outside a registered root, links are
    // followed, as a later test shows.
    register_library_root(dir / "lib");
    auto r = atomic_write_json(dir / "lib/Skills/s/current.json", json::Value{{"contentHash", "x"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Library folder is not a folder Quenmarrow can use: " +
                                                dir / "lib/Skills/s"))
        << r.error().message();
    // Not even a temporary file may appear behind the link, so the refusal has to come before any
    // writing.
    EXPECT_TRUE(test::names_in(dir / "outside").empty());
}

// Each round lets a child write numbered documents in a loop and kills it at a random moment. With
// last_seen at 7 the child writes 8, 9 and so on; killed during 9 it may leave 8 or 9, but never a
// mixture, and never 6.
TEST(AtomicJson, KilledWriterLeavesTheOldOrTheNewDocument) {
    TempDir dir;
    const std::string path = dir / "doc.json";
    // The number determines the whole document, so the parent can rebuild the expected one from
    // "n" alone. The padding makes it about 4 kB, which gives a partial write something to leave
    // out.
    const auto doc = [](int n) { return json::Value{{"n", n}, {"pad", std::string(4000, 'x')}}; };
    ASSERT_TRUE(atomic_write_json(path, doc(0)));
    // A fixed seed repeats the same delays on each run, although the scheduling of the child still
    // varies.
    std::mt19937 random(12345);
    int last_seen = 0;
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child ends only by the signal or, when a write fails, through _exit, which skips
        // destructors and exit handlers. A normal return would run the parent's cleanup in the
        // child and could remove the shared folder.
        if (child == 0) {
            for (int n = last_seen + 1;; ++n)
                if (!atomic_write_json(path, doc(n))) ::_exit(3);
        }
        ::usleep(std::uniform_int_distribution<int>(0, 3000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that gave up with status 3 was not ended by a signal, so a failed write is told
        // apart from the intended kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed in round " << round;
        const auto parsed = json::Value::parse(read_file(path), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "torn document in round " << round;
        ASSERT_EQ(parsed, doc(parsed["n"].get<int>()));
        // An equal number is allowed, because the child may be killed before its first write is
        // complete.
        ASSERT_GE(parsed["n"].get<int>(), last_seen) << "a finished write was lost in round " << round;
        last_seen = parsed["n"].get<int>();
    }
}

// Crash recovery recognises leftovers by these names, so their form is exact.
TEST(ScratchNames, EndInAFreshLowerCaseVersion4Uuid) {
    TempDir dir;
    hooks::ScopedHooks scope;
    hooks::start_recording();
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(mkdir_verified(fd, "d", dir / "d"));
    ASSERT_TRUE(create_file_at(fd, "f", "1", dir / "f"));
    ASSERT_TRUE(replace_file_at(fd, "f", test::lidentity(dir / "f"), "2", dir / "f"));
    ::close(fd);
    ASSERT_TRUE(atomic_write_json(dir / "doc.json", json::Value::object()));
    ASSERT_TRUE(validate_library_root(dir / "lib"));
    // The smallest number of different suffixes expected for each prefix. The file "f" needs two,
    // one from its creation and one from its replacement; since suffixes are gathered in sets, a
    // reused one would count once and fail.
    const std::map<std::string, std::size_t> least = {
        {".quenmarrow-mkdir-", 1}, {".f.quenmarrow-write-", 2}, {".quenmarrow-unlink-", 1},
        {".tmp-", 1},              {".quenmarrow-write-test-", 1},
    };
    std::map<std::string, std::set<std::string>> suffixes;
    for (const auto& record : hooks::recorded_calls()) {
        std::string rest = record.detail;
        // A rename is recorded as "from -> to", other calls as one path. For "/t/.tmp-U ->
        // /t/doc.json" the first pass takes ".tmp-U", then skips the four characters of the arrow
        // and takes "doc.json". Without an arrow the whole text is one name and the loop ends.
        for (std::size_t at; !rest.empty(); rest = at == std::string::npos ? "" : rest.substr(at + 4)) {
            at = rest.find(" -> ");
            const std::string name = std::filesystem::path(rest.substr(0, at)).filename();
            for (const auto& [prefix, count] : least)
                if (name.starts_with(prefix)) suffixes[prefix].insert(name.substr(prefix.size()));
        }
    }
    for (const auto& [prefix, count] : least) {
        EXPECT_GE(suffixes[prefix].size(), count) << prefix;
        for (const auto& suffix : suffixes[prefix]) EXPECT_TRUE(common::is_uuid_text(suffix)) << prefix << suffix;
    }
}

TEST(Durable, CreateDirAllInsideARootRefusesLinks) {
    TempDir dir;
    make_dirs(dir / "root/a");
    make_dirs(dir / "elsewhere");
    ::symlink((dir / "elsewhere").c_str(), (dir / "root/a/link").c_str());
    register_library_root(dir / "root");
    ASSERT_TRUE(create_dir_all_durable(dir / "root/a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "root/a/b/c"));
    // The error names the link where the walk stopped, not the full path asked for.
    auto r = create_dir_all_durable(dir / "root/a/link/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Library folder is not a folder Quenmarrow can use: " + dir / "root/a/link" +
                                       " (Too many levels of symbolic links (os error 40))");
    EXPECT_TRUE(test::names_in(dir / "elsewhere").empty());
    // Refused for the ".." alone: the path would still end inside the root, at "root/b".
    EXPECT_EQ(create_dir_all_durable(dir / "root/a/../b").error().message(),
              "Refusing a library path: " + dir / "root/a/../b");
}

TEST(Durable, CreateDirAllOutsideFollowsLinksAndFlushesTopDown) {
    TempDir dir;
    make_dirs(dir / "real");
    ::symlink((dir / "real").c_str(), (dir / "via").c_str());
    hooks::ScopedHooks scope;
    hooks::start_recording();
    ASSERT_TRUE(create_dir_all_durable(dir / "via/x/y"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "real/x/y"));
    // Each level flushes the new folder and then its parent, and "x" is finished before "y" is
    // begun. That is why "real/x" appears twice, first as the new folder and then as the parent of
    // "y". The records show the real path, not the one through the link.
    const std::vector<std::string> expected = {"fsync " + dir / "real/x", "fsync " + dir / "real",
                                               "fsync " + dir / "real/x/y", "fsync " + dir / "real/x"};
    EXPECT_EQ(test::durability_calls(), expected);
}

TEST(Durable, SyncTreeNeverEntersLinksAndFlushesFoldersLast) {
    TempDir dir;
    make_dirs(dir / "t/sub");
    make_dirs(dir / "target");
    write_file(dir / "t/sub/f", "1");
    write_file(dir / "target/g", "2");
    ::symlink((dir / "target").c_str(), (dir / "t/link").c_str());
    hooks::ScopedHooks scope;
    hooks::start_recording();
    ASSERT_TRUE(sync_tree(dir / "t"));
    const auto calls = test::durability_calls();
    // Contents come before the folder that holds them, from the file up to the top. Neither the
    // link nor anything in its target appears.
    const std::vector<std::string> expected = {"fsync " + dir / "t/sub/f", "fsync " + dir / "t/sub",
                                               "fsync " + dir / "t"};
    EXPECT_EQ(calls, expected);
}

TEST(Durable, SyncFoldersFlushesEachFolderOnceAndNoFile) {
    TempDir dir;
    make_dirs(dir / "t/sub/deeper");
    make_dirs(dir / "target");
    write_file(dir / "t/f", "0");
    write_file(dir / "t/sub/f", "1");
    write_file(dir / "target/g", "2");
    ::symlink((dir / "target").c_str(), (dir / "t/link").c_str());
    hooks::ScopedHooks scope;
    hooks::start_recording();
    ASSERT_TRUE(sync_folders(dir / "t"));
    auto calls = test::durability_calls();
    // Sorted because only the set of folders matters here, unlike in sync_tree, whose order is
    // checked above.
    std::sort(calls.begin(), calls.end());
    const std::vector<std::string> expected = {"fsync " + dir / "t", "fsync " + dir / "t/sub",
                                               "fsync " + dir / "t/sub/deeper"};
    EXPECT_EQ(calls, expected) << "the link is not entered and no file is flushed";
    // Starting again empties the record; otherwise the three folder flushes above would still be
    // in it.
    hooks::start_recording();
    ASSERT_TRUE(sync_folders(dir / "t/f"));
    EXPECT_TRUE(test::durability_calls().empty()) << "a lone file is not flushed either";
}

TEST(Durable, SyncTreeRefusesAFolderSwappedForALinkAndFlushesNothingOutside) {
    TempDir dir;
    make_dirs(dir / "t/sub");
    make_dirs(dir / "outside");
    write_file(dir / "t/sub/f", "1");
    write_file(dir / "outside/g", "2");
    hooks::ScopedHooks scope;
    // The swap happens after "sub" was seen as a folder and just before it is opened, so the type
    // noted earlier is out of date by the time of the open.
    hooks::before_call({Call::openat, "/t/sub"}, 1, [&] {
        std::filesystem::rename(dir / "t/sub", dir / "moved");
        ::symlink((dir / "outside").c_str(), (dir / "t/sub").c_str());
    });
    hooks::start_recording();
    EXPECT_EQ(sync_tree(dir / "t").error().message(), kIdentityChangedMessage);
    for (const auto& call : test::durability_calls()) {
        EXPECT_FALSE(call.starts_with("fsync " + dir / "outside")) << call;
        // The original folder, now outside the tree, must not be flushed under its new place
        // either.
        EXPECT_FALSE(call.starts_with("fsync " + dir / "moved")) << call;
    }
}

TEST(Durable, SyncRenameFlushesOneFolderOnce) {
    TempDir dir;
    hooks::ScopedHooks scope;
    hooks::start_recording();
    // The parents are spelled differently, as the folder and as the folder with "/.", but are the
    // same one, so a single flush is enough. Neither "a" nor "b" exists: the function flushes
    // around a rename and does not perform it.
    ASSERT_TRUE(sync_rename(dir / "a", dir / "./b"));
    EXPECT_EQ(test::durability_calls(), std::vector<std::string>{"fsync " + dir.path()});
}

}  // namespace
}  // namespace quenmarrow::fsops
