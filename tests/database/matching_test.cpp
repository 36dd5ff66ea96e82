// Matching an unidentified skill end to end, and every refusal leaving the
// database exactly as it was.
#include "database/matching.h"
#include "library_rows.h"

namespace quenmarrow::database {
namespace {

// "found" has neither a revision nor metadata, which makes it matchable, and "target" has both.
// The three copies of "found" differ in their observed hash: equal to the target's hT, different
// (hX), and not known (NULL). One open review asks for the missing metadata, the other belongs to
// the differing copy.
constexpr const char* kFixture = R"sql(
            INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'P', 't', 't');
            INSERT INTO skills (id, title, current_revision_hash, created_at, updated_at) VALUES
              ('found', 'Found', NULL, 't', 't'), ('target', 'Target', 'hT', 't', 't');
            INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, updated_at)
              VALUES ('target', 'Target', 'pub', 't', 't');
            INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, observed_hash, created_at, updated_at) VALUES
              ('same', 'found', 'claude', 'global', '/a/same', 'unmanaged', 'unmanaged', 'hT', 't', 't'),
              ('diff', 'found', 'claude', 'global', '/a/diff', 'unmanaged', 'unmanaged', 'hX', 't', 't'),
              ('unknown', 'found', 'claude', 'global', '/a/unknown', 'unmanaged', 'unmanaged', NULL, 't', 't');
            INSERT INTO artifact_sources (id, skill_id, content_hash, source_kind, source_coordinate, created_at, updated_at)
              VALUES ('src', 'found', 'hX', 'local', '/a/diff', 't', 't');
            INSERT INTO review_items (id, kind, skill_id, placement_id, details_json, status, created_at) VALUES
              ('required', 'metadata_required', 'found', NULL, '{}', 'open', 't'),
              ('existing', 'external_change', 'found', 'diff', '{"old":true}', 'open', 'tOld');
        )sql";

class Matching : public LibraryRows {
protected:
    void SetUp() override {
        // The base class opens the database that sql() writes to, so it has to run before the
        // fixture is inserted.
        LibraryRows::SetUp();
        sql(kFixture);
    }
};

// All three copies move to "target", but only "diff" becomes drifted, because hX is not hT. "same"
// matches, and "unknown" has no hash to compare, so both stay unmanaged.
TEST_F(Matching, MovesCopiesAndHoldsTheDifferentOneForReview) {
    ASSERT_TRUE(match_unidentified_skill(*db, "found", "target", "NOW"));
    EXPECT_EQ(rows("SELECT id, skill_id, status, updated_at FROM placements ORDER BY id"),
              (std::vector<std::string>{"diff|target|drifted|NOW", "same|target|unmanaged|NOW",
                                        "unknown|target|unmanaged|NOW"}));
    // The source record moves along even though its content hash hX is not the target's revision.
    EXPECT_EQ(one("SELECT skill_id, updated_at FROM artifact_sources"), "target|NOW");
    EXPECT_EQ(one("SELECT COUNT(*) FROM skills WHERE id = 'found'"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM review_items WHERE id = 'required'"), "0");

    // The copy's open review keeps its id and creation time; its details are replaced.
    auto review = one("SELECT id, skill_id, placement_id, status, created_at, details_json FROM review_items");
    const std::string prefix = "existing|target|diff|open|tOld|";
    ASSERT_TRUE(review.starts_with(prefix)) << review;
    auto details = json::parse_value(review.substr(prefix.size())).value();
    EXPECT_EQ(details["expectedHash"], "hT");
    EXPECT_EQ(details["observedHash"], "hX");
    EXPECT_EQ(details["path"], "/a/diff");
    EXPECT_EQ(details["reviewToken"].get<std::string>().size(), 36u);
}

TEST_F(Matching, ANewReviewIsOpenedWhenTheCopyHadNone) {
    sql("DELETE FROM review_items WHERE id = 'existing'");
    ASSERT_TRUE(match_unidentified_skill(*db, "found", "target", "NOW"));
    // The id is left out of the query because the new review makes its own. The creation time is
    // NOW, in contrast to the reused review, which kept tOld.
    EXPECT_EQ(one("SELECT kind, skill_id, placement_id, status, created_at FROM review_items"),
              "external_change|target|diff|open|NOW");
}

// With no revision on the target there is no expected hash, so even the copy with hX is not called
// drifted.
TEST_F(Matching, ATargetWithoutRevisionTakesTheCopiesUnchanged) {
    sql("UPDATE skills SET current_revision_hash = NULL WHERE id = 'target'");
    ASSERT_TRUE(match_unidentified_skill(*db, "found", "target", "NOW"));
    // DISTINCT folds the three copies into one row, so a single differing status would show up as
    // a second one.
    EXPECT_EQ(rows("SELECT DISTINCT status FROM placements"), std::vector<std::string>{"unmanaged"});
    // Nothing differs, so the existing review is not rewritten and keeps its old details.
    EXPECT_EQ(one("SELECT details_json FROM review_items"), "{\"old\":true}");
}

TEST_F(Matching, RefusalsLeaveTheDatabaseUnchanged) {
    struct Case {
        const char* setup;
        const char* source;
        const char* target;
        const char* message;
    };
    // Each setup script changes the fixture just enough to reach one refusal; an empty one means
    // the ids alone cause it. "Revisionless" is tested three ways: by a current hash, by a stored
    // revision and by catalog metadata, each of which is enough to refuse.
    const Case table[] = {
        {"", "found", "found", "Choose a different cataloged skill to match"},
        {"", "ghost", "target", "Unidentified skill not found"},
        {"UPDATE skills SET current_revision_hash = 'h' WHERE id = 'found'", "found", "target",
         "Only an unidentified, revisionless discovery can be matched"},
        {"INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('h', 'found', '{}', 't')",
         "found", "target", "Only an unidentified, revisionless discovery can be matched"},
        {"INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, updated_at) "
         "VALUES ('found', 'F', 'pub', 't', 't')",
         "found", "target", "Only an unidentified, revisionless discovery can be matched"},
        {"DELETE FROM skill_catalog_metadata", "found", "target", "Cataloged target skill not found"},
        {"", "found", "nobody", "Cataloged target skill not found"},
        {"DELETE FROM placements", "found", "target", "Only a discovered unmanaged skill can be matched"},
        {"UPDATE placements SET mode = 'symlink' WHERE id = 'same'", "found", "target",
         "Managed placements cannot be reassigned by metadata matching"},
        {"INSERT INTO change_plans (id, kind, operations_json, status, created_at) "
         "VALUES ('plan', 'placement', '[{\"skillId\":\"found\"}]', 'prepared', 't')",
         "found", "target", "Cancel the prepared change plan before matching this skill"},
        // The last check comes after the moves: they must be undone with it.
        {"CREATE TRIGGER keep_source BEFORE DELETE ON skills BEGIN SELECT RAISE(IGNORE); END", "found", "target",
         "Unidentified skill could not be matched"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.message);
        // Every case gets its own library, so the setup of one, such as a dropped row or a
        // trigger, cannot decide the outcome of the next.
        testing::LibraryRoot fresh;
        auto opened = LibraryDatabase::open(fresh.path()).value();
        ASSERT_TRUE(opened.connection().execute_batch(kFixture));
        if (*row.setup) {
            ASSERT_TRUE(opened.connection().execute_batch(row.setup));
        }
        // Taken after the setup script, so that only changes made by the match itself can show up
        // as a difference.
        const auto before = testing::dump_tables(fresh.database_path());
        auto refused = match_unidentified_skill(opened, row.source, row.target, "NOW");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), row.message);
        // The trigger case matters most here. RAISE(IGNORE) skips the deletion without an error,
        // so the match has to notice that no skill was deleted and then undo the copies it had
        // already moved.
        EXPECT_EQ(testing::dump_tables(fresh.database_path()), before);
    }
}

TEST_F(Matching, APlanNamingAnIdThatMerelyStartsWithTheSourceDoesNotBlock) {
    // Two near misses at once: p1 is prepared but names found-2, which a plain prefix search for
    // "found" would hit, and p2 names the right skill but is cancelled. Neither may block the
    // match.
    sql("INSERT INTO change_plans (id, kind, operations_json, status, created_at) VALUES "
        "('p1', 'placement', '[{\"skillId\":\"found-2\"}]', 'prepared', 't'),"
        "('p2', 'placement', '[{\"skillId\":\"found\"}]', 'cancelled', 't')");
    EXPECT_TRUE(match_unidentified_skill(*db, "found", "target", "NOW"));
}

}  // namespace
}  // namespace quenmarrow::database
