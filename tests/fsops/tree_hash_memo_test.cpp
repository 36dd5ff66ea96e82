// Remembered tree hashes: a settled, untouched tree is not read again (and is
// vouched for by its metadata alone); every kind of change after the first hash
// is seen; unsettled trees and trees that cannot be vouched for by their
// metadata are never served from memory.
#include "fsops/tree_hash_memo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fs_test_helpers.h"
#include "fsops/hashing.h"
#include "fsops/skill_limits.h"
#include "fsops/tree_signature.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

using testing::make_dirs;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;

// Every tree counts as settled at once.
constexpr auto kAtOnce = -std::chrono::hours(1);

class Memo : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(dir / "tree/sub/deep");
        write_file(dir / "tree/SKILL.md", "skill");
        write_file(dir / "tree/sub/notes.md", "notes");
        write_file(dir / "tree/sub/deep/x.md", "x");
    }
    // The memo's answer, and whether it read any file of the tree to give it.
    std::pair<std::string, bool> hash_reading(TreeHashMemo& memo) {
        hooks::reset();
        hooks::start_recording();
        auto hash = memo.content_hash(dir / "tree");
        bool read = false;
        for (const auto& record : hooks::recorded_calls())
            read = read || (record.call == platform::sys::Call::read &&
                            record.detail.find("/tree/") != std::string::npos);
        hooks::reset();
        EXPECT_TRUE(hash) << hash.error().message();
        return {hash ? *hash : std::string(), read};
    }
    std::string fresh() { return hash_directory(dir / "tree")->content_hash; }

    hooks::ScopedHooks scope;
    TempDir dir;
};

TEST_F(Memo, SettledUntouchedTreeIsNotReadAgain) {
    TreeHashMemo memo(kAtOnce);
    const auto [first, first_read] = hash_reading(memo);
    EXPECT_EQ(first, fresh());
    EXPECT_TRUE(first_read);
    const auto [second, second_read] = hash_reading(memo);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(second_read);
    EXPECT_TRUE(memo.remembers(dir / "tree"));
    EXPECT_EQ(memo.vouched(dir / "tree"), first);
    EXPECT_FALSE(memo.remembers(dir / "tree/sub"));
    EXPECT_FALSE(memo.vouched(dir / "tree/sub"));
}

TEST_F(Memo, EveryChangeAfterTheHashIsSeen) {
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"same-size rewrite", [&] { write_file(dir / "tree/SKILL.md", "SKILL"); }},
        {"append", [&] { write_file(dir / "tree/sub/notes.md", "notes and more"); }},
        {"same-size rewrite two levels down", [&] { write_file(dir / "tree/sub/deep/x.md", "y"); }},
        {"new file", [&] { write_file(dir / "tree/sub/new.md", "new"); }},
        {"removed file", [&] { fs::remove(dir / "tree/sub/notes.md"); }},
        {"renamed file", [&] { fs::rename(dir / "tree/sub/notes.md", dir / "tree/sub/moved.md"); }},
        {"mode only", [&] { ::chmod((dir / "tree/SKILL.md").c_str(), 0755); }},
        {"folder swapped for a copy",
         [&] {
             fs::copy(dir / "tree", dir / "twin", fs::copy_options::recursive);
             fs::rename(dir / "tree", dir / "old");
             fs::rename(dir / "twin", dir / "tree");
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "tree");
        fs::remove_all(dir / "old");
        SetUp();
        TreeHashMemo memo(kAtOnce);
        hash_reading(memo);
        change();
        EXPECT_FALSE(memo.vouched(dir / "tree")) << "only metadata proves a tree unchanged";
        const auto [after, read] = hash_reading(memo);
        EXPECT_TRUE(read);
        EXPECT_EQ(after, fresh());
    }
}

TEST_F(Memo, TreesNotVouchedForAreAlwaysRead) {
    TreeHashMemo unsettled;  // the tree was written just now
    hash_reading(unsettled);
    EXPECT_TRUE(hash_reading(unsettled).second);
    EXPECT_FALSE(unsettled.remembers(dir / "tree"));
    EXPECT_FALSE(unsettled.vouched(dir / "tree"));

    // A link makes the hash fail every time, the same way as a plain hash.
    TreeHashMemo memo(kAtOnce);
    ASSERT_EQ(::symlink("SKILL.md", (dir / "tree/link").c_str()), 0);
    for (int round = 0; round < 2; ++round) {
        auto hash = memo.content_hash(dir / "tree");
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().message(), hash_directory(dir / "tree").error().message());
    }
    fs::remove(dir / "tree/link");
    EXPECT_EQ(hash_reading(memo).first, fresh());

    // Deeper than a signature walks: never vouched for, still hashed.
    fs::path deep = dir / "tree/sub";
    for (int level = 0; level < 200; ++level) deep /= "d";
    make_dirs(deep);
    write_file(deep / "leaf.md", "leaf");
    EXPECT_FALSE(tree_signature(dir / "tree"));
    EXPECT_EQ(hash_reading(memo).first, fresh());
    EXPECT_TRUE(hash_reading(memo).second);
}

// The entry limit holds for the whole tree, however its folders are walked.
TEST_F(Memo, ASignatureCountsEveryFolderTowardsOneLimit) {
    const std::uint64_t per_folder = kMaxSkillEntries / 4;
    for (int folder = 0; folder < 4; ++folder) {
        make_dirs(dir / ("tree/part" + std::to_string(folder)));
        for (std::uint64_t i = 0; i + 6 < per_folder; ++i)
            write_file(dir / ("tree/part" + std::to_string(folder) + "/f" + std::to_string(i)), "x");
    }
    const auto within = tree_signature(dir / "tree");
    ASSERT_TRUE(within);
    for (int extra = 0; extra < 30; ++extra)
        write_file(dir / ("tree/part3/extra" + std::to_string(extra)), "x");
    EXPECT_FALSE(tree_signature(dir / "tree")) << "more entries than a skill may hold";
    fs::remove_all(dir / "tree/part3");
    const auto fewer = tree_signature(dir / "tree");
    ASSERT_TRUE(fewer);
    EXPECT_NE(fewer->digest, within->digest);
}

}  // namespace
}  // namespace quenmarrow::fsops
