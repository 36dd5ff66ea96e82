// The bound unlink at its race points: whatever is swapped in at the name is put
// back and never deleted, and the message says where an entry was left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fs_test_helpers.h"
#include "fsops/unlink_bound.h"
#include "platform/sys/hooks.h"
#include "platform/sys/sys.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the bound unlink in a real temporary directory and checks both the message it returns and
// what is left on disk. Setup writes one file, records its identity and opens the directory, and
// the tests pass in that descriptor, a name and an identity. Races are made repeatable by hooks
// that change the directory just before a chosen system call, while the unlink is already running.
class UnlinkBound : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "victim", "mine");
        expected = test::lidentity(dir / "victim");
        fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    void TearDown() override { ::close(fd); }
    void swap_in_foreign() {
        // The original is renamed, not deleted, so its inode stays in use and the new file cannot
        // be given the same one. Deleting it could let both files share an identity.
        std::filesystem::rename(dir / "victim", dir / "original");
        write_file(dir / "victim", "foreign");
    }

    TempDir dir;
    hooks::ScopedHooks scope;
    PathIdentity expected;
    int fd = -1;
};

TEST_F(UnlinkBound, RemovesTheExpectedEntry) {
    ASSERT_TRUE(unlink_bound(fd, "victim", expected, false, dir / "victim"));
    EXPECT_TRUE(test::names_in(dir.path()).empty());
}

TEST_F(UnlinkBound, EntrySwappedInBeforeTheMoveIsPutBack) {
    hooks::before_call({Call::renameat2, "/victim"}, 1, [&] { swap_in_foreign(); });
    auto r = unlink_bound(fd, "victim", expected, false, dir / "victim");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kIdentityChangedMessage);
    EXPECT_EQ(read_file(dir / "victim"), "foreign");
    EXPECT_EQ(read_file(dir / "original"), "mine");
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"original", "victim"}));
}

TEST_F(UnlinkBound, NameRetakenAfterTheMoveLeavesTheEntryUnderTheSideName) {
    // Two hooks build the double race: the first puts a foreign file under the name before the
    // move, the second takes the freed name again while the moved entry is being looked at.
    // Putting it back would now overwrite "third", so three files must survive.
    hooks::before_call({Call::renameat2, "/victim"}, 1, [&] { swap_in_foreign(); });
    hooks::before_call({Call::fstatat, "/.quenmarrow-unlink-"}, 1, [&] { write_file(dir / "victim", "third"); });
    auto r = unlink_bound(fd, "victim", expected, false, dir / "victim");
    ASSERT_FALSE(r);
    const auto side = identity_changed_path(r.error().message());
    ASSERT_TRUE(side.has_value()) << r.error().message();
    EXPECT_EQ(std::filesystem::path(*side).parent_path(), dir.path());
    EXPECT_TRUE(std::filesystem::path(*side).filename().string().starts_with(".quenmarrow-unlink-"));
    EXPECT_EQ(read_file(*side), "foreign");
    EXPECT_EQ(read_file(dir / "victim"), "third");
}

TEST_F(UnlinkBound, FolderThatIsNotEmptyKeepsItsName) {
    testing::make_dirs(dir / "d/inner");
    // The identity matches here, so the refusal comes from the folder's content. The bare message,
    // with no path after it, means the folder is back under its own name.
    auto r = unlink_bound(fd, "d", test::lidentity(dir / "d"), true, dir / "d");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kIdentityChangedMessage);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "d/inner"));
}

TEST_F(UnlinkBound, MissingEntryOrNulNameChangesNothing) {
    EXPECT_EQ(unlink_bound(fd, "absent", expected, false, dir / "absent").error().message(),
              "No such file or directory (os error 2)");
    // The explicit length 7 keeps the NUL inside the name; built from the literal alone, the
    // string would end at "vic".
    EXPECT_EQ(unlink_bound(fd, std::string("vic\0tim", 7), expected, false, dir / "x").error().message(),
              "Invalid argument (os error 22)");
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"victim"});
}

TEST_F(UnlinkBound, DiscardTempReportsTheTempPathOnAnyFailure) {
    // "gone" was never created, so even a missing temp file is reported, and by its own path, not
    // the target's.
    auto r = discard_temp(fd, "gone", expected, dir / "target");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string(kIdentityChangedMessage) + "\n" + dir / "gone");
}

}  // namespace
}  // namespace quenmarrow::fsops
