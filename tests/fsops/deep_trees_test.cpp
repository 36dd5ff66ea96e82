// Identity maps, bound removal, scratch discards and recorded copies on wide
// and deep trees: they stay under the default soft limit of 1,024 descriptors
// (and say so when descriptors truly run out), an evicted folder that was
// swapped is refused, and a chain past the depth bound ends in its error
// rather than a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fs_test_helpers.h"
#include "fsops/dir_stack.h"
#include "fsops/discard_scratch.h"
#include "fsops/durable.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/messages.h"
#include "fsops/recorded_hash.h"
#include "fsops/recorded_removal.h"
#include "fsops/remove_bound.h"
#include "fsops/tree_manifest.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

using testing::make_dirs;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;

std::string message_of(const auto& r) { return r ? std::string("<ok>") : r.error().message(); }

std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// `levels` nested folders "n" below a new folder `base`, and a file "f" in the
// last one when asked, made descriptor-relative so the chain may be longer
// than a path can name.
void make_chain(const std::string& base, std::size_t levels, bool with_file = false) {
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0) << base;
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "n", 0755), 0) << i;
        const int next = ::openat(fd, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    if (with_file) {
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(file, "deep", 4), 4);
        ::close(file);
    }
    ::close(fd);
}

// Removes the last folder of a chain made by make_chain.
void drop_chain_end(const std::string& base, std::size_t levels) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i + 1 < levels; ++i) {
        const int next = ::openat(fd, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    EXPECT_EQ(::unlinkat(fd, "n", AT_REMOVEDIR), 0);
    ::close(fd);
}

struct Shape {
    const char* name;
    std::function<void(const std::string&)> build;
    std::size_t entries;  // with the root
    std::string probe;    // an entry deep or late in the walk
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> table = {
        {"1,500 nested folders",
         [](const std::string& root) { make_chain(root, 1500, true); },
         1502, repeated("n/", 1500) + "f"},
        {"1,500 sibling folders",
         [](const std::string& root) {
             for (int i = 0; i < 1500; ++i) {
                 make_dirs(root + "/d" + std::to_string(i));
                 write_file(root + "/d" + std::to_string(i) + "/f", std::to_string(i));
             }
         },
         3001, "d1499/f"},
    };
    return table;
}

TEST(DeepTrees, MapRemovalAndDiscardStayUnderTheDefaultDescriptorLimit) {
    for (const auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        TempDir dir;
        test::SoftFdLimit limit(1024);
        shape.build(dir / "tree");
        EXPECT_EQ(message_of(sync_tree(dir / "tree")), "<ok>");

        const auto map = tree_manifest(dir / "tree");
        ASSERT_TRUE(map) << map.error().message();
        EXPECT_EQ(map->size(), shape.entries);
        ASSERT_TRUE(map->contains(shape.probe));
        EXPECT_EQ(map->at(shape.probe).identity, test::lidentity(dir / ("tree/" + shape.probe)));
        EXPECT_FALSE(map->at(shape.probe).is_dir);
        EXPECT_EQ(map->at("").identity, test::lidentity(dir / "tree"));
        ASSERT_EQ(message_of(remove_tree_bound(dir / "tree", *map)), "<ok>");
        EXPECT_FALSE(fs::exists(dir / "tree"));

        // A proven scratch tree of the same shape leaves neither itself nor a tomb.
        shape.build(dir / "scratch");
        const auto hashed = hash_directory(dir / "scratch");
        ASSERT_TRUE(hashed) << hashed.error().message();
        std::vector<fs::path> tombs;
        discard_scratch(dir / "scratch", test::lidentity(dir / "scratch"), hashed->content_hash,
                        [&](const fs::path& tomb) -> Result<void> {
                            tombs.push_back(tomb);
                            return {};
                        });
        ASSERT_EQ(tombs.size(), 1u);
        EXPECT_FALSE(fs::exists(tombs[0]));
        EXPECT_TRUE(test::names_in(dir.path()).empty());
    }
}

TEST(DeepTrees, ChainPastTheDepthBoundFailsClearlyAndOneAtTheBoundIsMapped) {
    TempDir dir;
    test::SoftFdLimit limit(1024);
    make_chain(dir / "tree", kMaxTreeDepth + 1);
    const std::string chain = repeated("/n", kMaxTreeDepth + 1);
    EXPECT_EQ(message_of(tree_manifest(dir / "tree")),
              "A folder tree is nested more than 4000 levels deep: " + (dir / "tree") + chain);

    // The path walker ends where a path can no longer name the chain, with an error;
    // the flush walks by descriptor and stops at the depth bound.
    EXPECT_NE(message_of(hash_directory(dir / "tree")).find("File name too long (os error 36)"), std::string::npos);
    EXPECT_EQ(message_of(sync_tree(dir / "tree")),
              "A folder tree is nested more than 4000 levels deep: " + (dir / "tree") + chain);

    drop_chain_end(dir / "tree", kMaxTreeDepth + 1);
    const auto map = tree_manifest(dir / "tree");
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_EQ(map->size(), kMaxTreeDepth + 1);
    EXPECT_TRUE(map->at(chain.substr(1, 2 * kMaxTreeDepth - 1)).is_dir);
    EXPECT_EQ(message_of(remove_tree_bound(dir / "tree", *map)), "<ok>");
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(DeepTrees, RecordedCopyOfElevenHundredLevelsIsHashedAndRemovedUnderTheDefaultLimit) {
    TempDir dir;
    make_chain(dir / "chain", 1100, true);
    make_dirs(dir / "held");
    auto held = HeldDir::from_verified(platform::sys::UniqueFd(::open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY)),
                                       dir / "held");
    ASSERT_TRUE(held);
    std::vector<CreatedEntry> created;
    ASSERT_EQ(message_of(held->copy_tree_as_recording("copy", dir / "chain", created)), "<ok>");
    ASSERT_EQ(created.size(), 1102u);
    {
        test::SoftFdLimit limit(1024);
        const auto fingerprint = hash_recorded_tree(dir / "held/copy", created);
        ASSERT_TRUE(fingerprint) << fingerprint.error().message();
        EXPECT_EQ(*fingerprint, hash_directory(dir / "chain")->content_hash);
    }
    {
        // Room for the root and a few folders, and no more.
        test::SoftFdLimit limit(open_descriptors() + 4);
        EXPECT_EQ(message_of(hash_recorded_tree(dir / "held/copy", created)), kTooManyOpenFiles);
    }
    std::vector<RecordedEntry> recorded;
    for (const auto& entry : created) recorded.push_back(RecordedEntry{entry.relative_path, {entry.identity}, entry.is_dir});
    test::SoftFdLimit limit(1024);
    EXPECT_EQ(message_of(remove_recorded_tree(dir / "held/copy", created[0].identity, recorded)), "<ok>");
    EXPECT_FALSE(fs::exists(dir / "held/copy"));
}

TEST(DeepTrees, EvictedFolderSwappedDuringTheMapIsRefused) {
    TempDir dir;
    hooks::ScopedHooks scope;
    make_dirs(dir / "tree/a/n");
    make_dirs(dir / "tree/a/m");
    make_dirs(dir / ("tree/a/n/" + repeated("n/", 99)));
    make_dirs(dir / ("tree/a/m/" + repeated("m/", 99)));
    // Listing order decides which chain is walked first; "a" is evicted while
    // inside it and must be reopened, and proven, for the second one.
    const std::string first = fs::directory_iterator(dir / "tree/a")->path().filename();
    hooks::before_call({platform::sys::Call::fstatat, "/a/" + repeated(first + "/", 90)}, 1, [&] {
        fs::rename(dir / "tree/a", dir / "tree/gone");
        make_dirs(dir / "tree/a/n");
        make_dirs(dir / "tree/a/m");
    });
    EXPECT_EQ(message_of(tree_manifest(dir / "tree")),
              std::string(kIdentityChangedMessage) + "\n" + (dir / "tree/a"));
}

}  // namespace
}  // namespace quenmarrow::fsops
