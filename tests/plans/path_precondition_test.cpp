// Preconditions of paths and the binding of a destination to the entry whose
// precondition was compared, with entries swapped in through the syscall seam.
#include "plans/path_precondition.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "common/sha256.h"
#include "fsops/hashing.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::plans {
namespace {

namespace hooks = platform::sys::hooks;
using testing::write_file;

// Folds success and failure into one text so that a table can expect either. A missing fingerprint
// is written as "null", so an absent path reads "absent:null", and a failure reads as its bare
// message.
std::string described(const Result<models::PathPrecondition>& result) {
    if (!result) return result.error().message();
    return result->kind + ":" + result->fingerprint.value_or("null");
}

TEST(PathPrecondition, EachKindOfEntry) {
    testing::TempDir dir;
    write_file(dir / "empty", "");
    write_file(dir / "file", "content");
    testing::make_dirs(dir / "skill");
    write_file(dir / "skill/SKILL.md", "# skill\n");
    ::symlink((dir / "skill").c_str(), (dir / "link").c_str());
    ::mkfifo((dir / "fifo").c_str(), 0600);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = dir / "sock";
    // The copy is bounded by the size of sun_path and stays terminated. A temporary path too long
    // for it would be cut, and the socket would then be bound under another name.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Binding is what creates the socket entry on disk, so the row for it depends on this call.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    testing::make_dirs(dir / "linked");
    ::symlink("/etc", (dir / "linked/inner").c_str());

    auto tree = fsops::hash_directory(dir / "skill");
    ASSERT_TRUE(tree);
    // A folder with a symlink inside cannot be hashed. The message is kept, since
    // path_precondition must pass on the same one.
    auto linked = fsops::hash_directory(dir / "linked");
    ASSERT_FALSE(linked);
    // A link is described by its own target text and is not followed: the link to the skill folder
    // gives "symlink:" and the folder's path, not the folder's hash.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "absent", "absent:null"},
        {dir / "empty", "file:" + common::sha256_hex("")},
        {dir / "file", "file:" + common::sha256_hex("content")},
        {dir / "skill", "directory:" + tree->content_hash},
        {dir / "link", "symlink:" + (dir / "skill")},
        {dir / "fifo", "Unsupported placement destination type"},
        {dir / "sock", "Unsupported placement destination type"},
        {dir / "linked", linked.error().message()},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(described(path_precondition(path)), expected);
    }
    ::close(sock);

    models::PathPrecondition file{"file", common::sha256_hex("content")};
    EXPECT_TRUE(ensure_destination_precondition(dir / "file", file));
    EXPECT_EQ(ensure_destination_precondition(dir / "empty", file).error().message(), kDestinationChanged);
    // An entry that cannot be hashed reports why, instead of being folded into the message for a
    // changed destination.
    EXPECT_EQ(ensure_destination_precondition(dir / "linked", file).error().message(),
              linked.error().message());
}

TEST(PathPrecondition, SkillLimitsRefuseAFolder) {
    testing::TempDir dir;
    testing::make_dirs(dir / "many");
    // The bound is inclusive, so this makes 2001 files. They are empty, so it is their number and
    // not their size that brings the refusal.
    for (int i = 0; i <= 2000; ++i) write_file(dir / ("many/" + std::to_string(i)), "");
    auto limits = fsops::hash_directory(dir / "many");
    ASSERT_FALSE(limits);
    EXPECT_EQ(described(path_precondition(dir / "many")), limits.error().message());
}

int open_descriptors() {
    int count = 0;
    // The iterator holds a descriptor of its own and counts it. Comparisons between two results
    // still hold, because both include it.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The fstatat calls on `path` (nth, 1-based) in the order a successful bind makes them.
struct BindCalls {
    int guard_open = 0;         // nth openat of the path: the guard's
    int guard_second_look = 0;  // nth fstatat: the guard's look by name after its open
    int final_look = 0;         // nth fstatat: the bind's last look by name
};

// Runs one undisturbed bind under recording and finds which calls matter. The swaps are then aimed
// by measured numbers, not fixed ones, so an extra look added to the bind does not shift them onto
// the wrong call.
BindCalls record_bind(const std::string& path, const models::PathPrecondition& expected) {
    // Limits the recording to this function, so the binds that follow start without it.
    hooks::ScopedHooks scoped;
    hooks::start_recording();
    auto bound = bind_destination_identity(path, expected);
    EXPECT_TRUE(bound) << bound.error().message();
    BindCalls calls;
    int opens = 0, looks = 0;
    for (const auto& record : hooks::recorded_calls()) {
        if (record.detail != path) continue;
        // The second open of the path is taken as the guard's. If there is none, guard_open stays
        // 0 and the caller's assertion stops the test.
        if (record.call == platform::sys::Call::openat && ++opens == 2) calls.guard_open = opens;
        if (record.call == platform::sys::Call::fstatat) {
            ++looks;
            // Takes the first look after the guard's open, while final_look keeps moving to the
            // latest. For the calls open, look, open, look, look the result is guard_open 2,
            // guard_second_look 2 and final_look 3.
            if (calls.guard_open && !calls.guard_second_look) calls.guard_second_look = looks;
            calls.final_look = looks;
        }
    }
    return calls;
}

TEST(BindDestination, EntrySwappedInAroundTheGuardIsRefused) {
    testing::TempDir dir;
    const std::string dest = dir / "dest";
    write_file(dest, "original");
    const models::PathPrecondition expected{"file", common::sha256_hex("original")};
    const BindCalls calls = record_bind(dest, expected);
    ASSERT_EQ(calls.guard_open, 2);
    // The two looks must be different calls, or the last two cases would test the same moment.
    ASSERT_GT(calls.final_look, calls.guard_second_look);

    // Builds the action to run at the chosen call. It copies content, since the action runs after
    // this lambda has returned; dir and dest outlive it and are held by reference.
    auto swap_in = [&](const std::string& content) {
        return [&, content] {
            write_file(dir / "other", content);
            // The rename puts a different file under the same name in one step, so the bind never
            // finds the name empty.
            std::filesystem::rename(dir / "other", dest);
        };
    };
    // Two of the cases swap in the same content, so comparing hashes alone would miss them. They
    // are refused because the entry behind the name is no longer the one that was opened.
    const struct {
        std::string name;
        platform::sys::Call call;
        int nth;
        std::string content;
        std::string message;
    } cases[] = {
        {"before the guard's open", platform::sys::Call::openat, calls.guard_open, "changed",
         std::string(kDestinationChanged)},
        {"between the guard's open and its look", platform::sys::Call::fstatat, calls.guard_second_look,
         "original", "Filesystem path changed while acquiring its identity"},
        {"before the last look, same content", platform::sys::Call::fstatat, calls.final_look, "original",
         std::string(kDestinationChanged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the expected content, which the first case replaces with "changed".
        write_file(dest, "original");
        const int before = open_descriptors();
        hooks::ScopedHooks scoped;
        hooks::before_call({c.call, dest}, c.nth, swap_in(c.content));
        auto bound = bind_destination_identity(dest, expected);
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error().message(), c.message);
        // A refused bind must close whatever it opened on the way; a higher count would be a
        // leaked descriptor.
        EXPECT_EQ(open_descriptors(), before);
    }

    // The last case left a file with the original content, so with the hooks gone the same
    // precondition binds again.
    auto bound = bind_destination_identity(dest, expected);
    ASSERT_TRUE(bound);
    struct stat st {};
    ASSERT_EQ(::fstat(bound->fd.get(), &st), 0);
    // The descriptor and the reported identity must belong to the same entry, since callers may
    // use either.
    EXPECT_EQ(st.st_ino, bound->identity.ino);
    EXPECT_EQ(bind_destination_identity(dir / "absent", expected).error().message(), kDestinationChanged);
}

// The conflict is recognised by the error text, in any letter case, and only if the destination
// did not exist before. When it did, or when the error is of another kind, the message passes
// through unchanged.
TEST(AbsentCreateConflict, OnlyAnEntryThatAppearedIsAStalePlan) {
    const struct {
        bool existed;
        std::string message;
        std::string result;
    } cases[] = {
        {false, "File exists (os error 17)", std::string(kDestinationChanged)},
        {false, "Recovery file destination ALREADY EXISTS", std::string(kDestinationChanged)},
        {false, "Permission denied (os error 13)", "Permission denied (os error 13)"},
        {true, "File exists (os error 17)", "File exists (os error 17)"},
        {true, "Permission denied (os error 13)", "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(map_absent_create_conflict(c.existed, CoreError(c.message)).message(), c.result);
    }
}

}  // namespace
}  // namespace quenmarrow::plans
