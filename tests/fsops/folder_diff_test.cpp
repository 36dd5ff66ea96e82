// Folder comparison: kinds and counts, the one-hunk diff text with its line
// rules, the binary rules, plain byte order of paths, and links refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fsops/folder_diff.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

using testing::make_dirs;
using testing::TempDir;
using testing::write_file;

// Builds a "before" and an "after" folder in a temporary directory, runs the folder comparison on
// them and checks the summary it returns. Tests write their files first and call diff()
// afterwards, because each call compares what is on disk at that moment. The link test calls
// diff_directories itself, since diff() would record a test failure for an error result.
class Diff : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(dir / "before");
        make_dirs(dir / "after");
    }
    // An error is reported as a non-fatal failure and replaced by an empty summary, so callers
    // that go on to index entries must check the size first or use at().
    DiffSummary diff() {
        auto summary = diff_directories(dir / "before", dir / "after");
        EXPECT_TRUE(summary) << summary.error().message();
        return summary.value_or(DiffSummary{});
    }
    TempDir dir;
};

// The empty subfolder exists on one side only, yet the summary must equal a default one: no
// entries and unchanged counts.
TEST_F(Diff, IdenticalFoldersAndEmptySubfoldersGiveNothing) {
    write_file(dir / "before/SKILL.md", "same");
    write_file(dir / "after/SKILL.md", "same");
    make_dirs(dir / "after/empty");
    EXPECT_EQ(diff(), DiffSummary{});
}

TEST_F(Diff, AddedRemovedAndLineRules) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: absent
        const char* after;
        const char* kind;
        const char* diff;
    };
    // A side without lines still starts at 1 in the hunk header, as in "-1,0". A carriage return
    // is dropped only directly before a line feed: "a\r\nb" is the two lines "a" and "b", while
    // "a\rb\r\n" is the single line "a\rb".
    const Case cases[] = {
        {"added", nullptr, "x\ny\n", "added", "--- /dev/null\n+++ b/f.txt\n@@ -1,0 +1,2 @@\n+x\n+y\n"},
        {"removed", "x\n", nullptr, "removed", "--- a/f.txt\n+++ /dev/null\n@@ -1,1 +1,0 @@\n-x\n"},
        {"empty added", nullptr, "", "added", "--- /dev/null\n+++ b/f.txt\n@@ -1,0 +1,0 @@\n"},
        {"final line feed", "a", "a\n", "modified", "--- a/f.txt\n+++ b/f.txt\n@@ -1,1 +1,1 @@\n-a\n+a\n"},
        {"crlf and lone cr", "a\r\nb", "a\rb\r\n", "modified", "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,1 @@\n-a\n-b\n+a\rb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; removing a file that is absent is not an error here.
        std::filesystem::remove(dir / "before/f.txt");
        std::filesystem::remove(dir / "after/f.txt");
        if (c.before) write_file(dir / "before/f.txt", c.before);
        if (c.after) write_file(dir / "after/f.txt", c.after);
        const auto summary = diff();
        ASSERT_EQ(summary.entries.size(), 1u);
        const FileDiff& entry = summary.entries[0];
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_FALSE(entry.binary);
        EXPECT_EQ(entry.unified_diff, std::optional<std::string>(c.diff));
        // Size is checked on one side and hash on the other: each is present exactly when that
        // side's file exists, even if it is empty.
        EXPECT_EQ(entry.before_size.has_value(), c.before != nullptr);
        EXPECT_EQ(entry.after_hash.has_value(), c.after != nullptr);
    }
}

TEST_F(Diff, BinaryRulesKeepTheOtherSidesText) {
    const std::string at_limit(65536, 'a');
    struct Case {
        const char* name;
        std::string after;
        bool binary;
    };
    // The explicit length 3 keeps the zero byte, which would otherwise end the string after "a".
    const Case cases[] = {
        {"exactly 65,536 bytes", at_limit, false},
        {"one byte more", at_limit + "a", true},
        {"a zero byte", std::string("a\0b", 3), true},
        {"not UTF-8", "\xff", true},
    };
    write_file(dir / "before/f.txt", "old\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "after/f.txt", c.after);
        // The entry is copied out of the temporary summary, so it stays valid after this
        // statement.
        const auto entry = diff().entries.at(0);
        EXPECT_EQ(entry.binary, c.binary);
        EXPECT_EQ(entry.unified_diff.has_value(), !c.binary);
        EXPECT_EQ(entry.after_text.has_value(), !c.binary);
        EXPECT_EQ(entry.before_text, std::optional<std::string>("old\n"));
        if (!c.binary) {
            EXPECT_EQ(entry.after_text->size(), 2000u) << "texts keep the first 2,000 characters";
        }
    }
}

// Paths are compared as whole byte strings: '.' (0x2E) is below '/' (0x2F), so "a.txt" comes
// before "a/b.txt". The manifest of hash_directory orders the same two the other way round.
TEST_F(Diff, PathsInPlainByteOrderAndJsonKeysSorted) {
    make_dirs(dir / "after/a");
    write_file(dir / "after/a/b.txt", "1");
    write_file(dir / "after/a.txt", "2");
    write_file(dir / "before/gone.txt", "3");
    const auto summary = diff();
    ASSERT_EQ(summary.entries.size(), 3u);
    EXPECT_EQ(summary.entries[0].path, "a.txt");
    EXPECT_EQ(summary.entries[1].path, "a/b.txt");
    EXPECT_EQ(summary.added_count, 2u);
    EXPECT_EQ(summary.removed_count, 1u);
    const std::string text = json::write_compact(json::to_value(summary)).value();
    EXPECT_TRUE(text.starts_with("{\"addedCount\":2,\"entries\":[{\"afterHash\":")) << text;
    // The missing side of an added file is written as explicit nulls rather than left out.
    EXPECT_NE(text.find("\"beforeHash\":null,\"beforeSize\":null,\"beforeText\":null,\"binary\":false,\"kind\":\"added\""),
              std::string::npos);
}

TEST_F(Diff, LinkInEitherFolderFailsTheComparison) {
    ::symlink("x", (dir / "after/link").c_str());
    const auto summary = diff_directories(dir / "before", dir / "after");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(), "Skill contains an unsafe symlink: link");
}

}  // namespace
}  // namespace quenmarrow::fsops
