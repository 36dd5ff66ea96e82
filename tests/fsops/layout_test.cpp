// Library root validation (canonical result, registration before the probe, the
// renameat2 flags probed) and the fixed layout folders with their modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fs_test_helpers.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;
using testing::make_dirs;
using testing::TempDir;

// Compares whole strings, so the path has to be spelled as it was registered: dir/real/lib is
// found, the same folder written dir/via/lib is not.
bool registered(const std::string& path) {
    const auto roots = library_roots_snapshot();
    return std::find(roots.begin(), roots.end(), path) != roots.end();
}

TEST(ValidateLibraryRoot, RelativePathCreatesAndRegistersNothing) {
    // Sizes are compared because other tests in this process register roots too, so the registry
    // need not be empty here.
    const auto before = library_roots_snapshot().size();
    EXPECT_EQ(validate_library_root("relative/lib").error().message(), "Library path must be absolute");
    EXPECT_EQ(library_roots_snapshot().size(), before);
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST(ValidateLibraryRoot, ReturnsTheCanonicalPathAndLeavesNoProbe) {
    TempDir dir;
    // lib does not exist yet: it is created through the link, and only resolving "via" can turn
    // the argument into dir/real/lib.
    make_dirs(dir / "real");
    ::symlink((dir / "real").c_str(), (dir / "via").c_str());
    auto root = validate_library_root(dir / "via/lib");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->native(), dir / "real/lib");
    EXPECT_TRUE(registered(dir / "real/lib"));
    // The probe writes inside the new root itself, so an empty listing shows that it took its
    // entries away again.
    EXPECT_TRUE(test::names_in(dir / "real/lib").empty());
}

TEST(ValidateLibraryRoot, ReadOnlyVolumeFailsAfterRegistering) {
    TempDir dir;
    hooks::ScopedHooks scope;
    // Only the open of the probe file fails. The folder has been created and registered by then,
    // and the error does not take the registration back.
    hooks::fail_call({Call::openat, "/.quenmarrow-write-test-"}, 1, EROFS);
    auto root = validate_library_root(dir / "lib");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), "Read-only file system (os error 30)");
    EXPECT_TRUE(registered(dir / "lib"));
}

TEST(ValidateLibraryRoot, FileSystemWithoutFlaggedRenamesIsRefused) {
    // With 1 the very first flagged rename fails. With 2 the first one works, so a renamed probe
    // file already exists when the exchange fails and has to be removed all the same.
    for (int nth : {1, 2}) {  // RENAME_NOREPLACE, then RENAME_EXCHANGE
        // A new folder and hook scope for each round, so neither leftovers nor the call count of
        // round 1 reach round 2.
        TempDir dir;
        hooks::ScopedHooks scope;
        // From then on every flagged rename answers EINVAL, as on a file system without the flag.
        hooks::fail_call({Call::renameat2, "/.quenmarrow-write-test-"}, nth, EINVAL, 100);
        auto root = validate_library_root(dir / "lib");
        ASSERT_FALSE(root) << nth;
        // The injected EINVAL (22) is reported as ENOSYS (38): the caller learns that the
        // operation is not available, not that an argument was bad.
        EXPECT_EQ(root.error().message(), "Function not implemented (os error 38)");
        EXPECT_TRUE(test::names_in(dir / "lib").empty()) << "probe files left behind";
    }
}

TEST(ValidateLibraryRoot, FileInsteadOfAFolderFails) {
    TempDir dir;
    testing::write_file(dir / "file", "x");
    EXPECT_EQ(validate_library_root(dir / "file").error().message(), "File exists (os error 17)");
}

TEST(LibraryLayout, CreatesFoldersAndKeepsPrivateOnesPrivate) {
    TempDir dir;
    const std::string root = dir / "lib";
    ASSERT_TRUE(ensure_library_layout(root));
    // The listing is compared as a whole, so an extra folder in the root fails the test just as a
    // missing one does.
    EXPECT_EQ(test::names_in(root),
              (std::vector<std::string>{"Incoming", "Library Data", "Revisions", "Skills", "Staging"}));
    EXPECT_EQ(test::names_in(root + "/Staging"), std::vector<std::string>{"Quarantine"});
    for (const char* name : {"Staging", "Library Data", "Staging/Quarantine"})
        EXPECT_EQ(test::mode_of(root + "/" + name), 0700u) << name;
    // Taking 0022 from 0755 changes nothing, as group and others have no write bit there: the
    // expected mode is plain 0755.
    EXPECT_EQ(test::mode_of(root + "/Skills"), 0755u & ~0022u);
    ::chmod((root + "/Library Data").c_str(), 0755);
    ::chmod((root + "/Skills").c_str(), 0750);
    // The second run treats the two kinds of folder differently: a private one opened up to 0755
    // is set back to 0700, while the 0750 chosen for Skills is kept.
    ASSERT_TRUE(ensure_library_layout(root));
    EXPECT_EQ(test::mode_of(root + "/Library Data"), 0700u);
    EXPECT_EQ(test::mode_of(root + "/Skills"), 0750u);
}

TEST(LibraryLayout, PrivateFolderIsNeverWiderWhileBeingCreated) {
    TempDir dir;
    hooks::ScopedHooks scope;
    // Starts at 0, which is not the expected mode, so the check below also fails if the hook never
    // runs.
    unsigned mode_at_creation = 0;
    // Samples the mode before the first fsync of the folder, while the call is still at work. A
    // folder made wide and narrowed only after that point would show here.
    hooks::before_call({Call::fsync, "/Library Data"}, 1,
                       [&] { mode_at_creation = test::mode_of(dir / "lib/Library Data"); });
    ASSERT_TRUE(ensure_library_folder(dir / "lib", {"Library Data"}, 0700));
    EXPECT_EQ(mode_at_creation, 0700u);
    EXPECT_EQ(test::mode_of(dir / "lib/Library Data"), 0700u);
    // 0x10000 is the first value that no longer fits in 16 bits.
    EXPECT_EQ(open_library_folder(dir / "lib", {"x"}, 0x10000).error().message(), "Invalid folder mode");
}

TEST(LibraryLayout, LinkInPlaceOfStagingIsRefusedAndLeftAlone) {
    TempDir dir;
    const std::string root = dir / "lib";
    make_dirs(root);
    make_dirs(dir / "elsewhere");
    ::symlink((dir / "elsewhere").c_str(), (root + "/Staging").c_str());
    // One refused folder does not undo the layout: Skills and Revisions exist after the failure.
    auto r = ensure_library_layout(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Library folder is not a folder Quenmarrow can use: " + root +
                                       "/Staging (Too many levels of symbolic links (os error 40))");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/Skills"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/Revisions"));
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/Staging"));
    // Quarantine belongs below Staging, so an empty target shows that nothing was created through
    // the link.
    EXPECT_TRUE(test::names_in(dir / "elsewhere").empty());
}

}  // namespace
}  // namespace quenmarrow::fsops
