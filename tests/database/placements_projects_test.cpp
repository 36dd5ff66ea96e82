// Placements, projects and folder names: the slug and safe-name tables, the
// name a skill is placed under and the names its copies may have, the stable
// id of a placement path, a legacy table without project ids, and projects.
#include "database/folder_names.h"
#include "database/placements.h"
#include "database/projects.h"
#include "library_rows.h"

namespace quenmarrow::database {
namespace {

TEST(Slugify, Table) {
    const std::string letters100(100, 'A');
    // A run of characters other than ASCII letters and digits becomes one dash, and dashes at
    // either end are dropped: in "Ünïcödé" the first and last letters vanish and the inner ones
    // turn into dashes, giving n-c-d. Text with nothing usable gives an empty slug, so callers
    // need a fallback.
    const std::pair<std::string, std::string> table[] = {
        {"Hello, World!", "hello-world"},
        {"Café Menu", "caf-menu"},
        {"  --Leading and trailing--  ", "leading-and-trailing"},
        {"Ünïcödé", "n-c-d"},
        {"Привет мир", ""},
        {"", ""},
        {"a__b..c", "a-b-c"},
        {letters100, std::string(80, 'a')},
        {std::string(79, 'x') + " y", std::string(79, 'x') + "-y"},
        {std::string(79, 'x') + " yz", std::string(79, 'x') + "-y"},
    };
    for (const auto& [text, slug] : table) EXPECT_EQ(slugify(text), slug) << text;
    // The limit of 80 can be passed by one. After 79 characters there is still room, so the dash
    // and the y go on together and make 81; the z of the row with "yz" is then dropped.
    EXPECT_EQ(slugify(std::string(79, 'x') + " y").size(), 81u);
}

TEST(IsSafeFolderName, Table) {
    // A safe name has 1 to 100 characters, does not start with a dot and holds more than
    // punctuation, which is why "---" fails although a dash is allowed inside a name. Unlike
    // slugify, this check changes nothing: it only accepts or refuses.
    const std::pair<std::string, bool> table[] = {
        {"a", true},
        {"my-skill_v1.2", true},
        {std::string(100, 'a'), true},
        {std::string(101, 'a'), false},
        {"", false},
        {".hidden", false},
        {"---", false},
        {"._-", false},
        {"a/b", false},
        {"..", false},
        {"caf\xc3\xa9", false},
        {"with space", false},
    };
    for (const auto& [name, safe] : table) EXPECT_EQ(is_safe_folder_name(name), safe) << name;
}

class Placements : public LibraryRows {
protected:
    // The placement always belongs to skill "s", which a test inserts first, and has no project
    // until the test sets one.
    models::Placement placement(std::string id, std::string path) {
        return {std::move(id), "s", "claude", "global", std::move(path), models::PlacementMode::ManagedCopy,
                models::PlacementStatus::Healthy, "h", std::nullopt};
    }
};

TEST_F(Placements, FolderNameTakesASafeSlugThenTheNameThenTheId) {
    struct Case {
        const char* title;
        const char* display_name;  // null: no metadata
        const char* cloud_slug;    // null: no link
        const char* expected;
    };
    // A cloud slug wins if it is a safe folder name as it stands; an unsafe one is skipped, not
    // repaired, so "evil/../x" gives way to the display name. The placeholder "Unidentified skill"
    // leads to the id and not to the title. "!!!" slugifies to nothing, so it too ends at the id.
    const Case table[] = {
        {"Title", nullptr, nullptr, "title"},
        {"Title", "Display Name", nullptr, "display-name"},
        {"Title", "Display", "cloud-slug", "cloud-slug"},
        {"Title", "Display", "evil/../x", "display"},
        {"Title", "Display", ".hidden", "display"},
        {"Title", "Unidentified skill", nullptr, "s"},
        {"!!!", nullptr, nullptr, "s"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.expected);
        // Each case uses the id "s" again, so the rows of the case before have to go first.
        sql("DELETE FROM skills; DELETE FROM publishers;"
            "INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'P', 't', 't')");
        ASSERT_TRUE(db->connection().execute(
            "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('s', ?1, 't', 't')", row.title));
        // A null means that the row does not exist at all, not that it holds an empty name.
        if (row.display_name) {
            ASSERT_TRUE(db->connection().execute(
                "INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, updated_at) "
                "VALUES ('s', ?1, 'pub', 't', 't')",
                row.display_name));
        }
        if (row.cloud_slug) {
            ASSERT_TRUE(db->connection().execute(
                "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                "cloud_skill_id, slug) VALUES ('s', 'o', 'O', 'team', 'c', ?1)",
                row.cloud_slug));
        }
        EXPECT_EQ(placement_folder_name(*db, "s").value(), row.expected);
    }
    // An unknown skill is no error here; its id is simply returned.
    EXPECT_EQ(placement_folder_name(*db, "nobody").value(), "nobody");
}

TEST_F(Placements, FolderNamesListEveryKnownNameOnceInARow) {
    sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'P', 't', 't');"
        "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('s', 'Review', 't', 't');"
        "INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, updated_at) "
        "VALUES ('s', 'review', 'pub', 't', 't');"
        "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, "
        "slug) VALUES ('s', 'o', 'O', 'team', 'c', 'review')");
    // Title, display name and cloud slug all come down to "review", which is listed once, after
    // the id.
    EXPECT_EQ(placement_folder_names(*db, "s"), (std::vector<std::string>{"s", "review"}));
    sql("UPDATE skills SET title = 'Other'; UPDATE skill_catalog_metadata SET display_name = 'Unidentified skill'");
    // The order is id, cloud slug, title, display name. The placeholder name does count here,
    // unlike in placement_folder_name, because this list covers the names a copy may already have.
    EXPECT_EQ(placement_folder_names(*db, "s"),
              (std::vector<std::string>{"s", "review", "other", "unidentified-skill"}));
    EXPECT_EQ(placement_folder_names(*db, "nobody"), (std::vector<std::string>{"nobody"}));
}

TEST_F(Placements, ARecordedPathKeepsItsIdAndCreationTime) {
    skill("s");
    // The path decides whether a placement is known. The second call brings another id for the
    // same path, so it updates status, project and time T2 on the existing row, while "first" and
    // T1 stay.
    ASSERT_TRUE(upsert_placement(*db, placement("first", "/agents/x"), "T1"));
    auto moved = placement("second", "/agents/x");
    moved.status = models::PlacementStatus::Drifted;
    moved.project_id = "proj";
    ASSERT_TRUE(upsert_placement(*db, moved, "T2"));
    EXPECT_EQ(one("SELECT id, status, project_id, created_at, updated_at FROM placements"),
              "first|drifted|proj|T1|T2");
    auto found = placement_at_path(*db, "/agents/x").value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "first");
    EXPECT_EQ(found->project_id, "proj");
    // An unknown path is a successful call with an empty optional; value() opens the result and
    // the check is on the optional inside.
    EXPECT_FALSE(placement_at_path(*db, "/agents/y").value());

    // Passing no hash clears the stored "h" to NULL; it does not mean "leave it as it is".
    ASSERT_TRUE(update_placement_observation(*db, "first", models::PlacementStatus::Missing, std::nullopt, "T3"));
    EXPECT_EQ(one("SELECT status, observed_hash, updated_at FROM placements"), "missing|NULL|T3");
    // An id without a row is accepted and changes nothing, so success does not prove that the
    // placement exists.
    ASSERT_TRUE(update_placement_observation(*db, "nobody", models::PlacementStatus::Broken, "h", "T4"));
}

TEST_F(Placements, UnknownTextsReadLenientlyAndListsAreOrdered) {
    skill("s");
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, created_at, updated_at) VALUES "
        "('p1', 's', 'cursor', 'global', '/b', 'weird', 'odd', 't', 't'),"
        "('p2', 's', 'claude', 'global', '/z', 'symlink', 'broken', 't', 't'),"
        "('p3', 's', 'claude', 'global', '/a', 'managed_copy', 'drifted', 't', 't')");
    // Sorted by agent and then by path: claude /a, claude /z, cursor /b, although p1 was inserted
    // first.
    auto listed = list_placements(*db, "s").value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "p3");
    EXPECT_EQ(listed[1].id, "p2");
    // A text that is not known does not fail the read: the mode "weird" becomes Unmanaged and the
    // status "odd" becomes Healthy.
    EXPECT_EQ(listed[2].mode, models::PlacementMode::Unmanaged);
    EXPECT_EQ(listed[2].status, models::PlacementStatus::Healthy);
    EXPECT_EQ(all_placements(*db).value().size(), 3u);
}

TEST(PlacementsLegacy, ATableWithoutProjectIdReadsNoProject) {
    testing::LibraryRoot root;
    auto db = LibraryDatabase::open(root.path()).value();
    // A table as version 3 left it; the schema rows say it is current.
    ASSERT_TRUE(db.connection().execute_batch(
        "DROP TABLE placements; CREATE TABLE placements (id TEXT PRIMARY KEY, skill_id TEXT NOT NULL, agent_id TEXT "
        "NOT NULL, scope TEXT NOT NULL, path TEXT NOT NULL UNIQUE, mode TEXT NOT NULL, status TEXT NOT NULL DEFAULT "
        "'healthy', observed_hash TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('s', 'S', 't', 't');"
        "INSERT INTO placements VALUES ('p', 's', 'claude', 'global', '/x', 'managed_copy', 'healthy', 'h', 't', 't')"));
    // The missing column is replaced by a literal NULL in the same position, so code that reads
    // columns by index works with both table shapes.
    EXPECT_EQ(placement_columns(db.connection()).value(), "id,skill_id,agent_id,scope,path,mode,status,observed_hash,NULL");
    auto found = placement_at_path(db, "/x").value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->project_id, std::nullopt);
}

class Projects : public LibraryRows {};

TEST_F(Projects, InsertListAgentsAndDeleteWithItsPlacements) {
    // p2 is inserted first, yet Alpha must be listed first below, so the list does not follow the
    // order of insertion.
    ASSERT_TRUE(insert_project(*db, {"p2", "beta", "/work/b", {"claude"}}, "T"));
    ASSERT_TRUE(insert_project(*db, {"p1", "Alpha", "/work/a", {"claude", "cursor"}}, "T"));
    // The id and the name are new and only the folder is the same, so it is the path that causes
    // the refusal. The existing project keeps its name.
    auto again = insert_project(*db, {"p3", "Gamma", "/work/a", {}}, "T");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "This project folder was already added");
    EXPECT_EQ(one("SELECT name FROM projects WHERE path = '/work/a'"), "Alpha");

    auto listed = list_projects(*db).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (models::Project{"p1", "Alpha", "/work/a", {"claude", "cursor"}}));
    // The given list replaces the old one: claude is gone afterwards, not joined by codex.
    ASSERT_TRUE(set_project_agents(*db, "p2", {"codex"}));
    EXPECT_EQ(project(*db, "p2").value()->agent_ids, std::vector<std::string>{"codex"});
    auto missing = set_project_agents(*db, "nobody", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Project not found");

    skill("s");
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, project_id, created_at, updated_at) VALUES "
        "('a', 's', 'claude', 'project', '/work/a/x', 'managed_copy', 'p1', 't', 't'),"
        "('b', 's', 'claude', 'project', '/work/b/x', 'managed_copy', 'p2', 't', 't'),"
        "('g', 's', 'claude', 'global', '/home/x', 'managed_copy', NULL, 't', 't')");
    // Deleting p1 also removes its placement "a", while that of p2 and the global one without a
    // project stay. An unknown id succeeds here, whereas set_project_agents reports it as an
    // error.
    ASSERT_TRUE(delete_project(*db, "p1"));
    ASSERT_TRUE(delete_project(*db, "nobody"));
    EXPECT_EQ(rows("SELECT id FROM placements ORDER BY id"), (std::vector<std::string>{"b", "g"}));
    EXPECT_FALSE(project(*db, "p1").value());

    // One number among the agent ids makes the whole listing fail; the element is not skipped.
    sql("UPDATE projects SET agent_ids_json = '[\"claude\", 2]'");
    EXPECT_FALSE(list_projects(*db));
}

}  // namespace
}  // namespace quenmarrow::database
