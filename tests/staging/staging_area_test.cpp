// Staging areas over real folders and a real library database: what the
// manifest records, what a failed writer leaves, the proof of a staged entry,
// and the guard that discards an area nobody kept.
#include <gtest/gtest.h>

#include "fsops/identity.h"
#include "fsops/tree_sink.h"
#include "staging_fixture.h"

namespace quenmarrow::staging {
namespace {

// The tests create an area with new_area, fill it through copy_tree_as or write_folder, and then
// compare what lies on disk, what the database row named after the folder lists, and the identity
// tokens read at that moment. The fixture's helpers open the database afresh on each call, so the
// checks see what was persisted and not what the area object remembers. Discarding consumes the
// area, so a test that looks afterwards copies the path first.
class StagingAreas : public StagingFixture {};

TEST_F(StagingAreas, NewAreaRecordsOnlyItself) {
    auto area = new_area();
    EXPECT_EQ(area.path().parent_path(), root / "Staging");
    EXPECT_TRUE(staging_name(area.path()));
    EXPECT_TRUE(fs::is_empty(area.path()));
    // The area itself is the entry with the empty relative path, and it is recorded before any
    // content is written.
    const std::vector<StagingManifestEntry> expected{{"", token_of(area.path()), true}};
    EXPECT_EQ(manifest(area.path()), expected);
}

TEST_F(StagingAreas, CopiedTreeIsRecordedEntryByEntry) {
    const auto source = source_tree();
    auto area = new_area();
    ASSERT_EQ(service::outcome(area.copy_tree_as("content", source)), "ok");

    const auto rows = manifest(area.path()).value();
    // This must stop the test, since rows 0 and 1 are indexed right after it.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (StagingManifestEntry{"", token_of(area.path()), true}));
    EXPECT_EQ(rows[1], (StagingManifestEntry{"content", token_of(area.path() / "content"), true}));
    std::map<std::string, std::string> recorded;
    for (std::size_t i = 2; i < rows.size(); ++i) {
        // An assertion rather than an expectation, because substr(8) below cuts off exactly the
        // eight characters of "content/" and throws on a shorter path.
        ASSERT_TRUE(rows[i].path.starts_with("content/")) << rows[i].path;
        const auto on_disk = area.path() / rows[i].path;
        // symlink_status does not follow links, so a link to a folder would not pass as a recorded
        // folder.
        EXPECT_EQ(rows[i].is_dir, fs::is_directory(fs::symlink_status(on_disk))) << rows[i].path;
        recorded[rows[i].path.substr(8)] = rows[i].identity;
    }
    // Every copied entry, files and folders, with the token it has now.
    EXPECT_EQ(recorded, tree_tokens(area.path() / "content"));
    // SKILL.md, notes.txt, scripts, scripts/deep and scripts/deep/run.sh; without this count two
    // equally empty maps would pass the comparison above.
    EXPECT_EQ(recorded.size(), 5u);
    EXPECT_EQ(testing::read_file(area.path() / "content/scripts/deep/run.sh"), "echo run");
}

// Yields a single 'x' and then 0 for the end of the content. A used reader stays exhausted, so
// each file created in a test needs its own.
class OneByte final : public fsops::ByteReader {
public:
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        // A read of size 0 returns before done_ is set, so it does not use up the byte.
        if (done_ || size == 0) return 0;
        done_ = true;
        buffer[0] = 'x';
        return 1;
    }

private:
    bool done_ = false;
};

TEST_F(StagingAreas, FailedWriterLeavesItsFilesRecordedForTheDiscard) {
    auto area = new_area();
    const auto path = area.path();
    // The failure comes after a folder and two files have been created, so the manifest has to
    // list them although the write as a whole did not succeed.
    auto written = area.write_folder("content", [](fsops::TreeSink& sink) -> Result<int> {
        OneByte first;
        OneByte second;
        QM_TRY(sink.create_dir("lib"));
        QM_TRY(sink.create_file("lib/a.txt", first, false));
        QM_TRY(sink.create_file("b.txt", second, true));
        return fail("archive entry is damaged");
    });
    EXPECT_EQ(service::outcome(written), "archive entry is damaged");

    const auto rows = manifest(path).value();
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(row.path);
    // The order is that of creation: sorted, "content/b.txt" would stand before "content/lib".
    EXPECT_EQ(paths,
              (std::vector<std::string>{"", "content", "content/lib", "content/lib/a.txt", "content/b.txt"}));
    EXPECT_EQ(rows[3].identity, token_of(path / "content/lib/a.txt"));

    std::move(area).discard();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_FALSE(has_row(path));
    // Everything in the folder was recorded with its current identity, so the discard has nothing
    // to leave behind for a person to review.
    EXPECT_EQ(leftover_reviews(), 0u);
}

TEST_F(StagingAreas, WriterValuePassesThrough) {
    auto area = new_area();
    auto written = area.write_folder("content", [](fsops::TreeSink& sink) -> Result<std::string> {
        // One call creates both levels, which gives four rows: the area, content, content/a and
        // content/a/b.
        QM_TRY(sink.create_dir("a/b"));
        return std::string("manifest");
    });
    EXPECT_EQ(written.value_or("failed"), "manifest");
    EXPECT_EQ(manifest(area.path())->size(), 4u);
}

TEST_F(StagingAreas, FolderThatCannotBeCreatedRecordsNothing) {
    auto area = new_area();
    // A folder made behind the area's back already has the name, so the copy fails at its first
    // step and the one remaining row is the area's own.
    testing::make_dirs(area.path() / "content");
    auto copied = area.copy_tree_as("content", source_tree());
    EXPECT_FALSE(copied);
    EXPECT_EQ(manifest(area.path())->size(), 1u);
}

TEST_F(StagingAreas, StillHoldsProvesOnlyTheEntryItCreated) {
    const auto source = source_tree();
    const std::string changed_prefix = std::string(fsops::kIdentityChangedMessage) + "\n";
    {
        auto area = new_area();
        // Nothing was written under this name, so there is no recorded identity to compare and the
        // answer is a refusal, worded like a changed entry.
        const auto never = area.still_holds("content");
        EXPECT_EQ(service::outcome(never), changed_prefix + (area.path() / "content").native());
    }
    auto area = new_area();
    ASSERT_TRUE(area.copy_tree_as("content", source));
    EXPECT_EQ(service::outcome(area.still_holds("content")), "ok");
    // The rename takes the identity along to "moved". The new folder at the old name has another
    // one, so a check by name or by existence alone would wrongly accept it.
    fs::rename(area.path() / "content", area.path() / "moved");
    testing::make_dirs(area.path() / "content");
    EXPECT_EQ(service::outcome(area.still_holds("content")),
              changed_prefix + (area.path() / "content").native());
    // The held folder moved away: its own check speaks first.
    fs::rename(area.path(), root / "Staging" / "elsewhere");
    // path() still gives the place where the area was created, and the message ends with that path
    // instead of the content folder's.
    EXPECT_EQ(service::outcome(area.still_holds("content")), changed_prefix + area.path().native());
}

TEST_F(StagingAreas, FirstManifestThatCannotBeStoredLeavesTheEmptyFolderUnrecorded) {
    const auto database = root / "Library Data" / "quenmarrow.sqlite";
    // The write-ahead log and shared-memory files go too, and a directory then takes the
    // database's name so that it cannot be opened. Removing a file that does not exist is no error
    // here.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.native() + suffix);
    fs::create_directory(database);
    const auto expected = database::LibraryDatabase::open(root);
    ASSERT_FALSE(expected);

    auto area = StagingArea::create(root);
    ASSERT_FALSE(area);
    // Opening the database directly gave the expected text, so this checks that create passes the
    // database's error on unchanged.
    EXPECT_EQ(area.error().message(), expected.error().message());
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(root / "Staging"))
        if (staging_name(entry.path())) made.push_back(entry.path());
    // No area was returned to ask for its path, so the folder has to be found by its name on disk.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(fs::is_empty(made[0]));

    // has_row opens the database itself, so the blocking directory has to go first.
    fs::remove(database);
    EXPECT_FALSE(has_row(made[0]));
}

TEST_F(StagingAreas, ServiceNeedsALibrary) {
    auto bare = service::QuenmarrowService::create(dir / "other/settings.json", manager);
    // This service has its own settings file in which no library was chosen, so the request is
    // refused before any folder could be made.
    EXPECT_EQ(service::outcome(bare->new_staging_area()), "Choose a Quenmarrow Library first");
    auto area = service->new_staging_area();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->library_root(), root);
}

TEST_F(StagingAreas, CleanupDiscardsWhatNobodyKept) {
    const auto source = source_tree();
    fs::path dropped;
    {
        StagingCleanup cleanup(new_area());
        ASSERT_TRUE(cleanup.area()->copy_tree_as("content", source));
        dropped = cleanup.area()->path();
        // A moved guard discards once, from where it ended up.
        StagingCleanup moved(std::move(cleanup));
        // Asking the moved-from guard is intended: it must report that it holds nothing, or both
        // guards would discard the same area at the end of the block.
        EXPECT_FALSE(cleanup.holds());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dropped)));
    EXPECT_FALSE(has_row(dropped));

    fs::path kept;
    {
        StagingCleanup cleanup(new_area());
        ASSERT_TRUE(cleanup.area()->copy_tree_as("content", source));
        kept = cleanup.area()->path();
        // take hands the area out and empties the guard, whose destructor then has nothing to
        // discard.
        auto area = cleanup.take();
        ASSERT_TRUE(area);
        EXPECT_FALSE(cleanup.holds());
    }
    // The taken area has been destroyed as well by now, so destroying an area does not remove its
    // folder; that takes a discard or a guard that still holds it.
    EXPECT_TRUE(fs::exists(kept / "content/SKILL.md"));
    // The area, its content folder and the five entries of the source tree.
    EXPECT_EQ(manifest(kept)->size(), 7u);
}

}  // namespace
}  // namespace quenmarrow::staging
