// The review refresh of placed copies: each way a copy can change outside the
// application, what stays untouched, and the lock-free review reads.
#include <filesystem>
#include <thread>

#include "fsops/tree_hash_memo.h"
#include "json/write.h"
#include "library_fixture.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::service {
namespace {

// Reviews are read straight from the database here, so these checks do not depend on the service's
// own review reads.
class ReviewRefresh : public LibraryFixture {
protected:
    // Gives the details of the first matching review, or a JSON null when there is none, which
    // callers test with is_null or is_object. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value.
    json::Value review_of(const std::string& kind, const std::string& placement) {
        auto db = open_db();
        auto reviews = db.list_reviews();
        EXPECT_TRUE(reviews);
        for (const auto& review : *reviews)
            if (review.kind == kind && review.placement_id == placement) return review.details;
        return nullptr;
    }
    std::size_t review_count() {
        auto db = open_db();
        return db.list_reviews()->size();
    }
    // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
    // checks.
    void refresh() {
        auto refreshed = service->refresh_review();
        ASSERT_TRUE(refreshed) << refreshed.error().message();
    }
};

TEST_F(ReviewRefresh, ManagedCopyEditedAndEditedBack) {
    const std::string copy = managed_copy("alpha");
    const std::string id = placement_id(copy);
    const std::string original = testing::read_file(copy + "/SKILL.md");
    // Changes the declared name from Alpha to Renamed. Together with the new notes.md this gives
    // one modified and one added file.
    testing::write_file(copy + "/SKILL.md", "---\nname: Renamed\n---\nBody\n");
    testing::write_file(copy + "/notes.md", "new\n");
    refresh();
    auto placement = placement_at(copy);
    EXPECT_EQ(placement.status, models::PlacementStatus::Drifted);
    auto details = review_of("external_change", id);
    ASSERT_TRUE(details.is_object()) << details;
    EXPECT_EQ(details["path"], copy);
    EXPECT_EQ(details["observedHash"], *placement.observed_hash);
    EXPECT_EQ(details["diff"]["modifiedCount"], 1);
    EXPECT_EQ(details["diff"]["addedCount"], 1);
    EXPECT_EQ(details["diff"]["entries"][0]["path"], "SKILL.md");
    EXPECT_EQ(details["declaredName"], (json::Value{{"installed", "Alpha"}, {"candidate", "Renamed"}}));

    // The same edit again keeps the review and its token.
    refresh();
    EXPECT_EQ(review_of("external_change", id), details);

    // Edited back: healthy, and the review has nothing left to decide.
    testing::write_file(copy + "/SKILL.md", original);
    // The added file has to go as well; with it left behind the copy would still differ from its
    // revision.
    std::filesystem::remove(copy + "/notes.md");
    refresh();
    EXPECT_EQ(placement_at(copy).status, models::PlacementStatus::Healthy);
    EXPECT_TRUE(review_of("external_change", id).is_null());
}

// A settled copy left alone since the last refresh is not read again; a copy
// edited since is, and its drift is seen.
TEST_F(ReviewRefresh, SettledUntouchedCopiesAreNotReadAgain) {
    namespace hooks = platform::sys::hooks;
    const std::string kept = managed_copy("alpha");
    const std::string edited = managed_copy("beta", "Beta");
    // Both copies must be older than the settling time when the next refresh reads them, with 300
    // ms to spare. A copy refreshed too soon would not count as settled and would be read again
    // later.
    std::this_thread::sleep_for(fsops::TreeHashMemo::kSettled + std::chrono::milliseconds(300));
    refresh();
    testing::write_file(edited + "/SKILL.md", "---\nname: Beta\n---\nEdited\n");
    hooks::ScopedHooks scope;
    // Recording begins after the setup, so the reads seen belong to the second refresh.
    hooks::start_recording();
    refresh();
    bool kept_read = false, edited_read = false;
    for (const auto& record : hooks::recorded_calls()) {
        if (record.call != platform::sys::Call::read) continue;
        // The trailing slash keeps the match to files inside this copy and off a neighbour whose
        // name starts the same way.
        kept_read = kept_read || record.detail.starts_with(kept + "/");
        edited_read = edited_read || record.detail.starts_with(edited + "/");
    }
    EXPECT_FALSE(kept_read);
    // Shows that the recording does catch reads; without this, an empty record would satisfy the
    // check above.
    EXPECT_TRUE(edited_read);
    EXPECT_EQ(placement_at(kept).status, models::PlacementStatus::Healthy);
    EXPECT_EQ(placement_at(edited).status, models::PlacementStatus::Drifted);
}

// SKILL.md is not touched, so the name stays the same and the key is absent altogether, not null.
TEST_F(ReviewRefresh, DriftWithoutDeclaredNameChange) {
    const std::string copy = managed_copy("alpha");
    testing::write_file(copy + "/extra.txt", "x");
    refresh();
    auto details = review_of("external_change", placement_id(copy));
    ASSERT_TRUE(details.is_object());
    EXPECT_FALSE(details.contains("declaredName"));
}

TEST_F(ReviewRefresh, BrokenAndMissingCopies) {
    const std::string deleted = managed_copy("alpha");
    const std::string replaced = managed_copy("beta", "Beta");
    const std::string linked = agent + "/gamma";
    const std::string source = dir / "sources/gamma";
    make_skill(source, "Gamma");
    store_revision("gamma", "Gamma", source);
    make_skill(library + "/Skills/gamma/content", "Gamma");
    std::filesystem::create_directory_symlink(library + "/Skills/gamma/content", linked);
    place("gamma", linked, models::PlacementMode::Symlink, std::nullopt);

    std::filesystem::remove_all(deleted);
    std::filesystem::remove_all(replaced);
    // The new target is a complete skill folder, yet a link where a managed copy should be a real
    // directory is Broken.
    std::filesystem::create_directory_symlink(source, replaced);
    std::filesystem::remove(linked);
    // This link also resolves, but to the source and not to the content in the library. Being a
    // link is right for this placement; the target is what is wrong.
    std::filesystem::create_directory_symlink(source, linked);
    refresh();

    // A copy's review lists the hash and the diff as null, while the symlink's review has just the
    // path. The details are compared whole, so an extra key would fail.
    struct Case {
        std::string path;
        models::PlacementStatus status;
        json::Value details;
    } cases[] = {
        {deleted, models::PlacementStatus::Missing,
         json::Value{{"path", deleted}, {"observedHash", nullptr}, {"diff", nullptr}}},
        {replaced, models::PlacementStatus::Broken,
         json::Value{{"path", replaced}, {"observedHash", nullptr}, {"diff", nullptr}}},
        {linked, models::PlacementStatus::Broken, json::Value{{"path", linked}}},
    };
    for (const auto& c : cases) {
        auto placement = placement_at(c.path);
        EXPECT_EQ(placement.status, c.status) << c.path;
        EXPECT_EQ(placement.observed_hash, std::nullopt) << c.path;
        EXPECT_EQ(review_of("broken_placement", placement.id), c.details) << c.path;
    }
}

TEST_F(ReviewRefresh, NoCurrentRevisionIsDriftWithoutDiff) {
    observed_skill("omega", "Omega");
    const std::string copy = agent + "/omega";
    make_skill(copy, "Omega");
    // No revision is stored for omega, so there is nothing to compare the copy with: it counts as
    // drifted, and the diff is null.
    place("omega", copy, models::PlacementMode::ManagedCopy, std::nullopt);
    refresh();
    EXPECT_EQ(placement_at(copy).status, models::PlacementStatus::Drifted);
    auto details = review_of("external_change", placement_id(copy));
    ASSERT_TRUE(details.is_object());
    EXPECT_TRUE(details["diff"].is_null());
    EXPECT_FALSE(details.contains("declaredName"));
}

TEST_F(ReviewRefresh, UnmanagedAndUnconfiguredPlacementsAreUntouched) {
    const std::string unmanaged = agent + "/loose";
    make_skill(unmanaged, "Loose");
    observed_skill("loose", "Loose");
    place("loose", unmanaged, models::PlacementMode::Unmanaged, std::nullopt);
    const std::string other_agent = dir / "agents/codex";
    testing::make_dirs(other_agent);
    ASSERT_TRUE(service->configure_agent_folder("codex", other_agent));
    ASSERT_TRUE(service->confirm_agent_folders());
    const std::string source = dir / "sources/alpha";
    make_skill(source, "Alpha");
    store_revision("alpha", "Alpha", source);
    const std::string elsewhere = other_agent + "/alpha";
    {
        // The row is written directly, and no line here makes the copy on disk. If the refresh
        // looked at this path, the status would change from Healthy to Missing.
        auto db = open_db();
        models::Placement placement{placement_id(elsewhere),
                                    "alpha",
                                    "codex",
                                    "global",
                                    elsewhere,
                                    models::PlacementMode::ManagedCopy,
                                    models::PlacementStatus::Healthy,
                                    std::nullopt,
                                    std::nullopt};
        ASSERT_TRUE(database::upsert_placement(db, placement, now()));
    }
    ASSERT_TRUE(service->remove_agent_folder("codex"));
    ASSERT_TRUE(service->confirm_agent_folders());
    refresh();
    EXPECT_EQ(placement_at(unmanaged).status, models::PlacementStatus::Healthy);
    EXPECT_EQ(placement_at(elsewhere).status, models::PlacementStatus::Healthy);
    // No review of any kind may appear, so untouched means more than an unchanged status.
    EXPECT_EQ(review_count(), 0u);
}

TEST_F(ReviewRefresh, ReviewReads) {
    const std::string copy = managed_copy("alpha");
    {
        auto db = open_db();
        // One review of another kind, one local change with a placement and one without. Three are
        // listed, and local_changes gives just the second.
        ASSERT_TRUE(
            db.open_review("external_change", "alpha", placement_id(copy), json::Value::object(), now()));
        ASSERT_TRUE(
            db.open_review("local_changes", "alpha", placement_id(copy), json::Value{{"path", copy}}, now()));
        ASSERT_TRUE(
            db.open_review("local_changes", "alpha", std::nullopt, json::Value{{"path", copy}}, now()));
    }
    auto reviews = service->reviews();
    ASSERT_TRUE(reviews);
    ASSERT_EQ(reviews->size(), 3u);
    auto changes = service->local_changes();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ((*changes)[0].path, copy);
    EXPECT_EQ((*changes)[0].placement_id, placement_id(copy));
    std::string other_kind;
    for (const auto& review : *reviews)
        if (review.kind == "external_change") other_kind = review.id;
    // An existing id of the wrong kind is answered as if there were no such review.
    EXPECT_EQ(outcome(service->local_change_target(other_kind)), "Review item not found");
    EXPECT_EQ(outcome(service->local_change_target((*changes)[0].review_id)),
              "Only downloaded skills can take the cloud version");
    // The slash fails the identifier check, so the answer differs from the one for a review that
    // is not found.
    EXPECT_EQ(outcome(service->local_change_target("no/such")), "Invalid identifier");
}

TEST(ReviewReadsWithoutLibrary, LocalChangesIsEmpty) {
    testing::TempDir dir;
    auto service = QuenmarrowService::create(
        dir / "settings.json", std::make_shared<FolderAccessManager>(
                                   false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    // Without a library this read gives an empty list, while the two calls below report the
    // missing library as an error.
    auto changes = service->local_changes();
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->empty());
    EXPECT_EQ(outcome(service->reviews()), "Choose a Quenmarrow Library first");
    EXPECT_EQ(outcome(service->refresh_review()), "Choose a Quenmarrow Library first");
}

}  // namespace
}  // namespace quenmarrow::service
