// Discarding staging folders: exactly the recorded entries go while they keep
// their identities; every other situation leaves the disk alone and reports
// the folder once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/uuid.h"
#include "fsops/skill_limits.h"
#include "staging_fixture.h"

namespace quenmarrow::staging {
namespace {

// Sets up two kinds of folder: areas that have a manifest row for what they hold, and foreign ones
// without. The tests then compare the disk, the row and the number of leftover reviews after a
// discard.
class DiscardStaging : public StagingFixture {
protected:
    // An area holding a copied skill, let go without discarding.
    fs::path staged_area() {
        auto area = new_area();
        // The counter gives each call its own source folder, so a test may stage more than one
        // area.
        EXPECT_TRUE(area.copy_tree_as("content", source_tree("source-" + std::to_string(++sources_))));
        return area.path();
    }
    // A folder with one file that no area recorded.
    fs::path foreign_folder(const fs::path& path) {
        // Returns the path so that it can be called inside a list of cases.
        testing::make_dirs(path);
        testing::write_file(path / "keep.txt", "mine");
        return path;
    }

private:
    int sources_ = 0;
};

TEST_F(DiscardStaging, StagedAreaGoesWithItsRow) {
    const auto area = staged_area();
    discard_staging(root, area);
    // Uses symlink_status so that even a dangling link in that place would count as something left
    // behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(area)));
    EXPECT_FALSE(has_row(area));
    EXPECT_EQ(leftover_reviews(), 0u);
}

// A row without its folder has nothing left to protect, so it is dropped and no review is opened.
TEST_F(DiscardStaging, GoneFolderLosesItsRowSilently) {
    const auto area = staged_area();
    fs::remove_all(area);
    discard_staging(root, area);
    EXPECT_FALSE(has_row(area));
    EXPECT_EQ(leftover_reviews(), 0u);

    // Also when the row itself no longer parses.
    const auto broken = root / "Staging" / common::new_uuid_v4();
    // The row names a folder that was never made. Its text is not valid JSON, so it can go only if
    // the missing folder is enough reason by itself.
    ASSERT_TRUE(
        db().connection().execute("INSERT INTO staging_manifests (name, manifest_json) VALUES (?1, ?2)",
                                  broken.filename().native(), std::string("[[")));
    discard_staging(root, broken);
    EXPECT_FALSE(has_row(broken));
    EXPECT_EQ(leftover_reviews(), 0u);
}

TEST_F(DiscardStaging, AddedFileKeepsFolderAndRowAndIsReportedOnce) {
    const auto area = staged_area();
    // Written after the area recorded its entries, so no row covers it.
    testing::write_file(area / "content/scripts/added.txt", "outside");
    discard_staging(root, area);

    // Every recorded file went; the folders on the way to the added file stay.
    EXPECT_EQ(tree_tokens(area),
              (std::map<std::string, std::string>{
                  {"content", token_of(area / "content")},
                  {"content/scripts", token_of(area / "content/scripts")},
                  {"content/scripts/added.txt", token_of(area / "content/scripts/added.txt")},
              }));
    EXPECT_TRUE(has_row(area));
    EXPECT_EQ(leftover_reviews(), 1u);
    // Folder and row were kept, so the discard can be tried again. The second try finds the same
    // leftover and must not open another review.
    discard_staging(root, area);
    EXPECT_EQ(leftover_reviews(), 1u);
    EXPECT_TRUE(fs::exists(area / "content/scripts/added.txt"));
}

TEST_F(DiscardStaging, ReplacedEntryIsLeftInPlace) {
    const auto area = staged_area();
    // Kept elsewhere, so its inode cannot come back under the new file.
    fs::rename(area / "content/notes.txt", fs::path(dir / "old-notes.txt"));
    // The recorded name exists again but with another identity, so it is not the file that was
    // staged.
    testing::write_file(area / "content/notes.txt", "another file of that name");
    discard_staging(root, area);
    EXPECT_EQ(testing::read_file(area / "content/notes.txt"), "another file of that name");
    // One entry that does not match does not stop the removal of the others.
    EXPECT_FALSE(fs::exists(area / "content/SKILL.md"));
    EXPECT_TRUE(has_row(area));
    EXPECT_EQ(leftover_reviews(), 1u);
}

TEST_F(DiscardStaging, PathsThatAreNoStagingAreaAreReportedAndKept) {
    const auto staged = staged_area();
    // The first two have the right parent but no UUID as name, and the third has a UUID but the
    // wrong parent. The fourth has the name of a recorded area, so a lookup by name alone would
    // find a row for it.
    const std::vector<fs::path> cases{
        root / "Staging" / "Quarantine",
        root / "Staging" / "not-a-uuid",
        foreign_folder(fs::path(dir / "elsewhere") / common::new_uuid_v4()),
        // A staged area reached through another parent than the library's "Staging".
        root / "Skills" / staged.filename(),
    };
    foreign_folder(root / "Staging" / "Quarantine");
    foreign_folder(root / "Staging" / "not-a-uuid");
    foreign_folder(root / "Skills" / staged.filename());
    std::size_t expected = 0;
    for (const auto& path : cases) {
        SCOPED_TRACE(path.native());
        const auto before = tree_tokens(path);
        discard_staging(root, path);
        EXPECT_EQ(tree_tokens(path), before);
        // Each path is a different folder and adds one review of its own.
        EXPECT_EQ(leftover_reviews(), ++expected);
    }
    // The last path shares this area's name, yet the row of the real area must survive.
    EXPECT_TRUE(has_row(staged));
}

// Without a manifest that can be read, nothing tells which entries were staged, so the folder
// stays and is reported.
TEST_F(DiscardStaging, FolderWithoutAReadableRowIsKept) {
    struct Case {
        const char* label;
        std::optional<std::string> row;
    };
    // The second row is not JSON at all; the third parses but has the wrong shape for a manifest.
    const std::vector<Case> cases{
        {"no row", std::nullopt},
        {"not JSON", "[[\"\""},
        {"not a manifest", "{\"path\":\"\"}"},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto area = foreign_folder(root / "Staging" / common::new_uuid_v4());
        if (c.row) {
            ASSERT_TRUE(db().connection().execute(
                "INSERT INTO staging_manifests (name, manifest_json) VALUES (?1, ?2)",
                area.filename().native(), *c.row));
        }
        discard_staging(root, area);
        EXPECT_TRUE(fs::exists(area / "keep.txt"));
        EXPECT_EQ(leftover_reviews(), ++expected);
        // The discard leaves the row as it found it: a bad one stays and a missing one is not
        // created.
        EXPECT_EQ(has_row(area), c.row.has_value());
    }
}

TEST_F(DiscardStaging, RowWhoseTokensDoNotParseRemovesNothing) {
    const auto area = staged_area();
    auto rows = manifest(area).value();
    const auto before = tree_tokens(area);
    // The first token has nothing after its colon, the second a letter where the number belongs.
    for (auto broken : {std::string("1:"), std::string("x:2")}) {
        auto changed = rows;
        // Only the last entry is spoiled. The tree must still be whole afterwards, so every token
        // has to be parsed before the first file is removed.
        changed.back().identity = broken;
        ASSERT_TRUE(db().put_staging_manifest(area.filename().native(), changed));
        // Tried directly first, then through discard_staging with the same manifest stored in the
        // database.
        EXPECT_FALSE(remove_recorded(area, changed));
        discard_staging(root, area);
        EXPECT_EQ(tree_tokens(area), before);
    }
    auto rootless = rows;
    // The first entry stands for the area folder itself. Without it there is no identity to hold
    // the folder against, so nothing below it may be removed.
    rootless.erase(rootless.begin());
    EXPECT_EQ(service::outcome(remove_recorded(area, rootless)), std::string(fsops::kIdentityChangedMessage));
    EXPECT_EQ(tree_tokens(area), before);
}

// If the manifest cannot be looked up, the disk is not touched.
TEST_F(DiscardStaging, UnopenableDatabaseLeavesEverything) {
    const auto area = staged_area();
    const auto before = tree_tokens(area);
    const auto database = root / "Library Data" / "quenmarrow.sqlite";
    // The write-ahead log and shared-memory files go as well, and a folder then takes the
    // database's name, so SQLite cannot open it.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.native() + suffix);
    fs::create_directory(database);
    discard_staging(root, area);
    EXPECT_EQ(tree_tokens(area), before);
    // Cleared away so that the count below can open a database again.
    fs::remove(database);
    EXPECT_EQ(leftover_reviews(), 0u);
}

// A service with no library chosen has no root to check the area against, so its call changes
// nothing. The same call on the fixture's service removes the area.
TEST_F(DiscardStaging, ServiceFormWithoutLibraryDoesNothing) {
    const auto area = staged_area();
    auto bare = service::QuenmarrowService::create(dir / "other/settings.json", manager);
    bare->discard_staging(area);
    EXPECT_TRUE(fs::exists(area / "content/SKILL.md"));
    EXPECT_TRUE(has_row(area));
    service->discard_staging(area);
    EXPECT_FALSE(fs::exists(fs::symlink_status(area)));
}

// As deep as a skill's entry limit allows (the root and 3,999 folders below it),
// made and recorded by descriptor since no path text reaches that far.
TEST_F(DiscardStaging, ADeepRecordedChainGoesWhole) {
    auto area = new_area();
    const fs::path path = area.path();
    // Starts from the rows the new area already has and adds the chain to them.
    auto rows = *manifest(path);
    std::vector<platform::sys::UniqueFd> open;
    int at = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    open.emplace_back(at);
    std::string relative = "content";
    for (std::size_t level = 0; level < fsops::kMaxSkillEntries; ++level) {
        const char* name = level == 0 ? "content" : "a";
        if (level > 0) relative += "/a";
        // Made relative to the parent's descriptor, so the length of the full path does not
        // matter.
        ASSERT_EQ(::mkdirat(at, name, 0700), 0) << level;
        at = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(at, 0) << level;
        struct stat st {};
        ASSERT_EQ(::fstat(at, &st), 0);
        // The identity comes from the open descriptor, since a lookup by path would fail at this
        // depth.
        rows.push_back({relative, fsops::path_identity_token_of(fsops::identity_of(st)), true});
        // Only the last few stay open: the chain is deeper than the descriptor limit.
        open.emplace_back(at);
        // Closes the oldest one. The newest stands at the end, so the parent of the next level is
        // always still open.
        if (open.size() > 4) open.erase(open.begin());
    }
    open.clear();
    ASSERT_TRUE(db().put_staging_manifest(path.filename().native(), rows));
    // Called on an rvalue, so the area is used up by it. The removal must also cope with a chain
    // too deep for full paths or one descriptor for each level.
    std::move(area).discard();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_FALSE(has_row(path));
    EXPECT_EQ(leftover_reviews(), 0u);
}

TEST_F(DiscardStaging, StagingNameTakesEveryHyphenatedUuidOnly) {
    // The last two bad names differ from a good one by single bytes. In the first, 0xff takes the
    // place of the final digit, so the length is still 36. The second is a full UUID followed by a
    // zero byte and "x"; its length of 38 is given because the string would otherwise end at the
    // zero and be valid.
    const std::vector<std::pair<std::string, bool>> cases{
        {"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b", true},
        {"3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B", true},
        {"3f2b8c1e-9a4d-1e6f-0b7a-1c2d3e4f5a6b", true},  // any version and variant
        {"3f2b8c1e9a4d4e6f8b7a1c2d3e4f5a6b", false},
        {"{3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b}", false},
        {"urn:uuid:3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b", false},
        {"Quarantine", false},
        {"Transactions", false},
        {"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6\xff", false},
        {std::string("3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b\0x", 38), false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        const auto found = staging_name(root / "Staging" / name);
        EXPECT_EQ(service::outcome(found), valid ? "ok" : std::string(kInvalidStagingPath));
        if (valid) {
            // The name comes back as written, so capitals are kept and not turned into small
            // letters.
            EXPECT_EQ(*found, name);
        }
    }
    EXPECT_EQ(service::outcome(staging_name("")), std::string(kInvalidStagingPath));
    // A trailing slash does not hide the name of the folder.
    EXPECT_EQ(staging_name(root / "Staging" / "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b/").value_or(""),
              "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b");
}

}  // namespace
}  // namespace quenmarrow::staging
