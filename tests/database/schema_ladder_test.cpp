// Opening library databases: the fresh schema, the open that runs no DDL, a
// root that is refused untouched, the legacy files built by SQL scripts (also
// in UTF-16 files), concurrent opens of an old file, and a ladder failure that
// must leave the old file untouched.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "database/cloud_outbox.h"
#include "database/library_database.h"
#include "database/placements.h"
#include "database/skills.h"
#include "support/database_fixture.h"
#include "support/metadata_records.h"

namespace quenmarrow::database {
namespace {

using testing::titled;

using testing::LibraryRoot;
using testing::query_rows;
using testing::run_sql_script;

// The expected tables with their columns in the order of a fresh file. Tests of fresh files
// compare the lists as they stand. Most migrated files are compared through column_sets, since a
// column added by ALTER TABLE goes to the end. A schema change has to be entered here too.
const std::map<std::string, std::vector<std::string>> kReferenceColumns = {
    {"schema_migrations", {"version", "applied_at"}},
    {"skills",
     {"id", "title", "description", "publisher_name", "current_revision_hash", "source_kind", "read_only",
      "publisher_evidence_json", "issue_kind", "created_at", "updated_at"}},
    {"skill_revisions", {"content_hash", "skill_id", "manifest_json", "file_count", "total_bytes", "created_at"}},
    {"placements",
     {"id", "skill_id", "agent_id", "scope", "path", "mode", "status", "observed_hash", "created_at", "updated_at",
      "project_id"}},
    {"change_plans", {"id", "kind", "operations_json", "status", "created_at", "confirmed_at", "completed_at"}},
    {"review_items",
     {"id", "kind", "skill_id", "placement_id", "details_json", "status", "created_at", "resolved_at"}},
    {"agent_locations", {"id", "agent_id", "path", "scope", "last_scanned_at"}},
    {"publishers",
     {"id", "display_name", "short_description", "artwork", "homepage", "verified", "provenance", "created_at",
      "updated_at"}},
    {"packs",
     {"id", "publisher_id", "display_name", "description", "artwork", "accent", "sort_order", "provenance",
      "created_at", "updated_at"}},
    {"skill_catalog_metadata",
     {"skill_id", "display_name", "short_description", "long_description", "publisher_id", "primary_pack_id",
      "artwork", "categories_json", "tags_json", "compatible_agents_json", "notes", "favorite", "provenance",
      "created_at", "updated_at"}},
    {"artifact_sources",
     {"id", "skill_id", "content_hash", "source_kind", "source_coordinate", "source_revision", "observations_json",
      "created_at", "updated_at"}},
    {"skill_pack_memberships", {"skill_id", "pack_id"}},
    {"cloud_links",
     {"skill_id", "organization_id", "organization_name", "organization_kind", "cloud_skill_id", "slug",
      "cloud_revision_id", "cloud_revision_hash", "cloud_revision_version", "downloaded_hash", "downloaded_at",
      "last_synced_at", "cloud_metadata_version", "metadata_dirty", "organization_role", "metadata_generation",
      "pinned_revision_id", "previous_revision_hash", "previous_revision_id", "previous_revision_version",
      "metadata_attempts_json"}},
    {"projects", {"id", "name", "path", "agent_ids_json", "created_at"}},
    {"cloud_outbox",
     {"id", "skill_id", "content_hash", "organization_id", "slug", "status", "attempts", "last_error", "created_at",
      "updated_at"}},
    {"cloud_favorite_outbox", {"skill_id", "favorite", "updated_at", "generation"}},
    {"cloud_revision_installs",
     {"skill_id", "content_hash", "cloud_revision_id", "cloud_revision_version", "installed_at"}},
    {"transaction_anchors",
     {"plan_id", "root_identity", "created_identity", "head_name", "head_identity", "database_restored",
      "backup_identity", "backup_hash", "recovery_journal", "started_operations", "applied", "retired",
      "rolling_back", "abandoned", "retiring_name", "snapshot_resolutions"}},
    {"transaction_created_entries", {"plan_id", "relative_path", "identity", "is_dir"}},
    {"transaction_swap_records", {"plan_id", "record_id", "record_json", "mirror_identity"}},
    {"staging_manifests", {"name", "manifest_json"}},
};

// The names of the indexes the schema creates itself. Those SQLite makes for PRIMARY KEY and
// UNIQUE are filtered out by indexes_of.
const std::set<std::string> kReferenceIndexes = {
    "idx_placements_skill", "idx_review_open",    "idx_packs_publisher",     "idx_metadata_publisher",
    "idx_artifact_skill",   "idx_membership_pack", "idx_placements_project", "idx_cloud_outbox_status"};

// The versions recorded in a file whose revision key needed no rebuild: 1 and then 3 to 26, so 25
// entries. Version 2 is recorded when skill_revisions is rebuilt, as in the test of the version 1
// file.
std::vector<std::string> all_versions() {
    std::vector<std::string> versions{"1"};
    for (int v = 3; v <= 26; ++v) versions.push_back(std::to_string(v));
    return versions;
}

// The column is an integer, so 3 sorts before 10 and the texts come out in the order of
// all_versions.
std::vector<std::string> versions_of(const std::string& db) {
    return query_rows(db, "SELECT version FROM schema_migrations ORDER BY version");
}

std::map<std::string, std::vector<std::string>> columns_of(const std::string& db) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& table :
         query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
        out[table] = query_rows(db, "SELECT name FROM pragma_table_info('" + table + "')");
    return out;
}

// Drops the column order but keeps the names, for files whose columns were added one after
// another.
std::map<std::string, std::set<std::string>> column_sets(const std::map<std::string, std::vector<std::string>>& m) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [table, columns] : m) out[table] = {columns.begin(), columns.end()};
    return out;
}

// SQLite's automatic indexes have names starting with "sqlite_autoindex_", so the name filter
// leaves them out.
std::set<std::string> indexes_of(const std::string& db) {
    auto rows = query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'");
    return {rows.begin(), rows.end()};
}

// ASSERT macros cannot be used in a function that returns a value, so the error text is recorded
// with ADD_FAILURE. Where a test drops the returned database at once, its connection is closed
// before the next step.
LibraryDatabase open_ok(const std::string& root) {
    auto db = LibraryDatabase::open(root);
    if (!db) ADD_FAILURE() << db.error().message();
    return std::move(db).value();
}

// Another connection holding the write lock: an open that tried any write would
// wait out its 5 s busy timeout and fail with "database is locked".
class WriteLockHolder {
public:
    // The file must already exist, since it is opened without SQLITE_OPEN_CREATE. BEGIN IMMEDIATE
    // takes the lock without writing anything.
    explicit WriteLockHolder(const std::string& path) {
        auto connection = Connection::open(path, SQLITE_OPEN_READWRITE);
        EXPECT_TRUE(connection);
        connection_.emplace(std::move(connection).value());
        EXPECT_TRUE(connection_->execute_batch("BEGIN IMMEDIATE"));
    }
    // Ends the transaction and with it the lock. The result is dropped because a destructor has no
    // caller to hand it to.
    ~WriteLockHolder() { (void)connection_->execute_batch("ROLLBACK"); }

private:
    std::optional<Connection> connection_;
};

TEST(LibraryDatabaseOpen, FreshFileHasTheReferenceSchema) {
    LibraryRoot root;
    auto db = open_ok(root.path());
    EXPECT_EQ(versions_of(root.database_path()), all_versions());
    EXPECT_EQ(columns_of(root.database_path()), kReferenceColumns);
    EXPECT_EQ(indexes_of(root.database_path()), kReferenceIndexes);
    // The journal mode is stored in the file, so another connection can ask for it.
    EXPECT_EQ(query_rows(root.database_path(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // Foreign key enforcement belongs to a connection, not to the file. It has to be asked on the
    // connection that was opened by the library.
    auto fk = db.connection().prepare("PRAGMA foreign_keys").value();
    ASSERT_TRUE(fk.step().value());
    EXPECT_EQ(fk.integer(0).value(), 1);
}

TEST(LibraryDatabaseOpen, FreshFileHasTheReferenceKeys) {
    LibraryRoot root;
    { open_ok(root.path()); }
    // Each entry reads: table, column, table referred to, column referred to, action on delete.
    // Removing a skill takes its dependent rows along, while a publisher that is still in use
    // cannot be removed.
    const std::set<std::string> foreign_keys = {
        "artifact_sources|skill_id|skills|id|CASCADE",
        "cloud_favorite_outbox|skill_id|skills|id|CASCADE",
        "cloud_links|skill_id|skills|id|CASCADE",
        "cloud_outbox|skill_id|skills|id|CASCADE",
        "cloud_revision_installs|skill_id|skills|id|CASCADE",
        "packs|publisher_id|publishers|id|RESTRICT",
        "placements|skill_id|skills|id|CASCADE",
        "review_items|placement_id|placements|id|CASCADE",
        "review_items|skill_id|skills|id|CASCADE",
        "skill_catalog_metadata|primary_pack_id|packs|id|SET NULL",
        "skill_catalog_metadata|publisher_id|publishers|id|RESTRICT",
        "skill_catalog_metadata|skill_id|skills|id|CASCADE",
        "skill_pack_memberships|pack_id|packs|id|CASCADE",
        "skill_pack_memberships|skill_id|skills|id|CASCADE",
        "skill_revisions|skill_id|skills|id|CASCADE",
    };
    // The filter keeps keys without an update action. A key that had one would drop out of the
    // rows and show up as missing.
    auto fk_rows = query_rows(root.database_path(),
                              "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_master m, "
                              "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' AND f.on_update = 'NO ACTION'");
    EXPECT_EQ(std::set<std::string>(fk_rows.begin(), fk_rows.end()), foreign_keys);
    // A set hides duplicates, so the row count is compared as well.
    EXPECT_EQ(fk_rows.size(), foreign_keys.size());

    // The keys SQLite indexes for PRIMARY KEY and UNIQUE (none for schema_migrations' INTEGER PRIMARY KEY).
    const std::set<std::string> keys = {
        "agent_locations|pk|id",
        "agent_locations|u|path",
        "artifact_sources|pk|id",
        "artifact_sources|u|source_coordinate",
        "change_plans|pk|id",
        "cloud_favorite_outbox|pk|skill_id",
        "cloud_links|pk|skill_id",
        "cloud_links|u|organization_id,cloud_skill_id",
        "cloud_outbox|pk|id",
        "cloud_outbox|u|skill_id",
        "cloud_revision_installs|pk|skill_id,content_hash",
        "packs|pk|id",
        "placements|pk|id",
        "placements|u|path",
        "projects|pk|id",
        "projects|u|path",
        "publishers|pk|id",
        "review_items|pk|id",
        "skill_catalog_metadata|pk|skill_id",
        "skill_pack_memberships|pk|skill_id,pack_id",
        "skill_revisions|pk|skill_id,content_hash",
        "skills|pk|id",
        "staging_manifests|pk|name",
        "transaction_anchors|pk|plan_id",
        "transaction_created_entries|pk|plan_id,relative_path,identity",
        "transaction_swap_records|pk|plan_id,record_id",
    };
    // The origin is 'pk' for a primary key, 'u' for a UNIQUE constraint and 'c' for CREATE INDEX.
    // Sorting by seqno keeps the columns in key order, so "skill_id,content_hash" differs from the
    // reverse.
    auto key_rows = query_rows(
        root.database_path(),
        "SELECT m.name, i.origin, (SELECT group_concat(name) FROM (SELECT name FROM pragma_index_info(i.name) "
        "ORDER BY seqno)) FROM sqlite_master m, pragma_index_list(m.name) i WHERE m.type = 'table' AND i.origin <> 'c'");
    EXPECT_EQ(std::set<std::string>(key_rows.begin(), key_rows.end()), keys);
    EXPECT_EQ(key_rows.size(), keys.size());
    // Our own indexes: their columns in order, none UNIQUE.
    const std::set<std::string> indexes = {
        "idx_artifact_skill|artifact_sources|skill_id,content_hash|0",
        "idx_cloud_outbox_status|cloud_outbox|status,created_at|0",
        "idx_membership_pack|skill_pack_memberships|pack_id,skill_id|0",
        "idx_metadata_publisher|skill_catalog_metadata|publisher_id,primary_pack_id|0",
        "idx_packs_publisher|packs|publisher_id,sort_order|0",
        "idx_placements_project|placements|project_id|0",
        "idx_placements_skill|placements|skill_id|0",
        "idx_review_open|review_items|status,created_at|0",
    };
    // Takes the indexes made with CREATE INDEX. The last field is the unique flag, 0 in all the
    // expected entries.
    auto index_rows = query_rows(
        root.database_path(),
        "SELECT i.name, m.name, (SELECT group_concat(name) FROM (SELECT name FROM pragma_index_info(i.name) "
        "ORDER BY seqno)), i.\"unique\" FROM sqlite_master m, pragma_index_list(m.name) i "
        "WHERE m.type = 'table' AND i.origin = 'c'");
    EXPECT_EQ(std::set<std::string>(index_rows.begin(), index_rows.end()), indexes);
}

// SQLite creates a missing file but not a missing folder. The open must pass that failure on and
// not create "Library Data" itself.
TEST(LibraryDatabaseOpen, MissingLibraryDataFolderFailsAndCreatesNothing) {
    testing::TempDir temp;
    auto db = LibraryDatabase::open(temp.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(temp / "Library Data"));
}

// Every entry below the folder with its size and bytes, so any change shows.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string line = entry.path().string();
        // Only regular files have contents to add. Folders are listed by path alone.
        if (entry.is_regular_file()) line += " " + testing::read_file(entry.path().string());
        out.push_back(line);
    }
    // A directory iterator gives no fixed order, so the lines are sorted to make two listings
    // comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// A C string ends at its first NUL byte. Passed on as it is, a root like "<folder>/other.db", NUL,
// "/elsewhere" would make SQLite work on other.db, so it must be refused before any file is
// opened.
TEST(LibraryDatabaseOpen, RootHoldingANulByteIsRefusedAndTouchesNothing) {
    struct Case {
        const char* what;
        std::string before_nul;  // what SQLite would have opened
        bool foreign_file;
    } cases[] = {
        {"another program's database", "other.db", true},
        {"nothing there yet", "absent", false},
        {"a library folder", "library", false},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.what);
        LibraryRoot root;
        const std::string folder = root.temp().path();
        // Puts a real database at the path before the NUL, so that any write to it would change
        // the bytes in the second listing.
        if (test_case.foreign_file) run_sql_script(folder + "/" + test_case.before_nul, "CREATE TABLE mine (a);");
        const auto before = listing(folder);
        std::string text = folder + "/" + test_case.before_nul;
        // The NUL is added as a single character, because appending it as part of a literal would
        // stop at that byte.
        text.push_back('\0');
        text += "/elsewhere";
        auto db = LibraryDatabase::open(std::filesystem::path(text));
        ASSERT_FALSE(db);
        // The text is the one for the system error EINVAL, not an SQLite message, as the path is
        // turned down before SQLite sees it.
        EXPECT_EQ(db.error().message(), "Invalid argument (os error 22)");
        // Compares names and contents, so both a changed file and a new one would show.
        EXPECT_EQ(listing(folder), before);
    }
}

// Texts in a UTF-16 file come back from SQLite as UTF-16 unless read as text.
constexpr const char* kUtf16 = "PRAGMA encoding = 'UTF-16le';";

TEST(LibraryDatabaseOpen, EmptyUtf16FileOpensAsANewLibrary) {
    LibraryRoot root;
    // A file keeps its encoding once it holds a page.
    run_sql_script(root.database_path(), std::string(kUtf16) + "CREATE TABLE t (a); DROP TABLE t;");
    // Checks the starting point: the file must really be UTF-16, or the rest would only repeat the
    // test of a fresh file.
    ASSERT_EQ(query_rows(root.database_path(), "PRAGMA encoding"), std::vector<std::string>{"UTF-16le"});
    { open_ok(root.path()); }
    EXPECT_EQ(versions_of(root.database_path()), all_versions());
    EXPECT_EQ(columns_of(root.database_path()), kReferenceColumns);
    EXPECT_EQ(indexes_of(root.database_path()), kReferenceIndexes);
    EXPECT_EQ(query_rows(root.database_path(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // The encoding of an existing database cannot be changed, so the new tables are stored as
    // UTF-16 too.
    EXPECT_EQ(query_rows(root.database_path(), "PRAGMA encoding"), std::vector<std::string>{"UTF-16le"});
}

// Runs the same script into a UTF-8 and a UTF-16 file, migrates both and expects equal rows. Text
// compared or copied as raw bytes during the migration would make the two differ.
TEST(LegacyMigration, Utf16CopyOfAVersion10LibraryMigratesAsTheUtf8OneDoes) {
    LibraryRoot utf8("utf8");
    LibraryRoot utf16("utf16");
    run_sql_script(utf8.database_path(), testing::fixture_sql("legacy_v10.sql"));
    run_sql_script(utf16.database_path(), kUtf16 + testing::fixture_sql("legacy_v10.sql"));
    const auto rows_before = testing::dump_tables(utf8.database_path());
    // The copies must agree before the migration, so that a later difference can only come from
    // it.
    ASSERT_EQ(testing::dump_tables(utf16.database_path()), rows_before);
    { open_ok(utf8.path()); }
    { open_ok(utf16.path()); }

    EXPECT_EQ(versions_of(utf16.database_path()), all_versions());  // no rebuild of the revision key (2)
    EXPECT_EQ(columns_of(utf16.database_path()), kReferenceColumns);
    EXPECT_EQ(indexes_of(utf16.database_path()), kReferenceIndexes);
    // Compares all the rows of both migrated files, beyond the few columns that are read below.
    EXPECT_EQ(testing::dump_tables(utf16.database_path()), testing::dump_tables(utf8.database_path()));
    // The letters outside ASCII show that the text was converted properly and not cut or doubled.
    EXPECT_EQ(query_rows(utf16.database_path(), "SELECT title, description FROM skills WHERE id = 'alpha'"),
              std::vector<std::string>{"Älpha ✓|Grüße"});
    EXPECT_EQ(query_rows(utf16.database_path(), "SELECT count(*) FROM placements"), std::vector<std::string>{"2"});
    EXPECT_EQ(query_rows(utf16.database_path(), "SELECT content_hash, cloud_revision_id FROM cloud_revision_installs"),
              std::vector<std::string>{"h1|r1"});

    // At version 26: placements keep their projects, and the attempts list survives being read back.
    auto db = open_ok(utf16.path());
    auto placements = all_placements(db).value();
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[0].project_id, "proj-1");
    EXPECT_EQ(placements[1].project_id, std::nullopt);
    // The second call has to read the stored list, add its attempt and write the list back. The
    // first attempt, with its title "Älpha", must survive that round trip.
    ASSERT_TRUE(update_metadata_attempts(db, "alpha", {1, 7, titled("Älpha"), false}));
    ASSERT_TRUE(update_metadata_attempts(db, "alpha", {2, 7, {}, true}));
    // Reads generation and title of the first attempt and then the length of the list, which gives
    // 1, "Älpha" and 2.
    EXPECT_EQ(query_rows(utf16.database_path(),
                         "SELECT json_extract(metadata_attempts_json, '$[0].generation'), "
                         "json_extract(metadata_attempts_json, '$[0].snapshot.title'), "
                         "json_array_length(metadata_attempts_json) FROM cloud_links"),
              std::vector<std::string>{"1|Älpha|2"});
    auto skills = list_skills(db);
    ASSERT_TRUE(skills) << skills.error().message();
    EXPECT_EQ(skills->size(), 2u);
}

// The file claims version 26 or 27 but holds nothing except the version table. Opening must trust
// that number: it neither creates the missing tables nor refuses the newer version.
TEST(LibraryDatabaseOpen, CurrentOrNewerVersionRunsNoWrite) {
    for (int version : {26, 27}) {
        SCOPED_TRACE(version);
        LibraryRoot root;
        // The file is put into WAL mode here, so that the open has no journal mode to switch,
        // which would be a write.
        run_sql_script(root.database_path(),
                       "PRAGMA journal_mode=WAL; CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, "
                       "applied_at TEXT NOT NULL); INSERT INTO schema_migrations VALUES (" +
                           std::to_string(version) + ", 'x');");
        // Taken before the open, so any attempt to write would end in "database is locked" and
        // fail the test.
        WriteLockHolder lock(root.database_path());
        auto db = LibraryDatabase::open(root.path());
        ASSERT_TRUE(db) << db.error().message();
        // In WAL mode readers are not blocked by a writer, so this query works while the lock is
        // held.
        EXPECT_EQ(columns_of(root.database_path()).size(), 1u);  // nothing was created
    }
}

TEST(LibraryDatabaseOpen, SecondOpenOfAFreshFileRunsNoWrite) {
    LibraryRoot root;
    { open_ok(root.path()); }
    // The first open has closed its connection by now. The second must find both the version and
    // the journal mode in place and need no write.
    WriteLockHolder lock(root.database_path());
    auto again = LibraryDatabase::open(root.path());
    EXPECT_TRUE(again) << again.error().message();
}

TEST(LibraryDatabaseOpen, NonWalJournalModeIsSwitchedToWal) {
    LibraryRoot root;
    { open_ok(root.path()); }
    // Leaving WAL mode needs the file without other connections, so the library opened above has
    // to be closed first.
    run_sql_script(root.database_path(), "PRAGMA journal_mode=DELETE;");
    // Confirms that the switch took effect. Otherwise the last check would pass without the open
    // doing anything.
    ASSERT_EQ(query_rows(root.database_path(), "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    { open_ok(root.path()); }
    EXPECT_EQ(query_rows(root.database_path(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// A version table without rows says nothing about what has been applied, so the file is treated
// like a new one and all the steps run.
TEST(LibraryDatabaseOpen, EmptyVersionTableRunsTheWholeLadder) {
    LibraryRoot root;
    run_sql_script(root.database_path(),
                   "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);");
    { open_ok(root.path()); }
    EXPECT_EQ(versions_of(root.database_path()), all_versions());
    EXPECT_EQ(columns_of(root.database_path()), kReferenceColumns);
}

TEST(LibraryDatabaseOpen, Version25RerunsTheLadderAndItsBackfills) {
    LibraryRoot root;
    { open_ok(root.path()); }
    const std::string path = root.database_path();
    // Takes the file back to version 25 by removing the last version and its column. The added
    // link has the downloaded hash 'h1', equal to its cloud revision hash, and the added review
    // has no token, so both backfills have work to do.
    run_sql_script(path, R"sql(
        DELETE FROM schema_migrations WHERE version = 26;
        ALTER TABLE cloud_links DROP COLUMN metadata_attempts_json;
        INSERT INTO skills (id, title, created_at, updated_at) VALUES ('s', 'S', 't', 't');
        INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id,
            slug, cloud_revision_id, cloud_revision_hash, cloud_revision_version, downloaded_hash, downloaded_at)
          VALUES ('s', 'o', 'O', 'team', 'c', 's', 'r1', 'h1', 2, 'h1', '2024-05-05T00:00:00+00:00');
        INSERT INTO review_items VALUES ('r', 'local_changes', 's', NULL, '{"a":1}', 'open', 't', NULL);
    )sql");
    // cloud_links is left out because dropping and adding a column rewrites its stored SQL. The
    // other tables and indexes must keep their text unchanged.
    auto schema_before = query_rows(path, "SELECT sql FROM sqlite_master WHERE name <> 'cloud_links' ORDER BY name");
    { open_ok(root.path()); }
    // Compares with the order included: metadata_attempts_json is the last column, so adding it
    // again puts it where it was.
    EXPECT_EQ(columns_of(path).at("cloud_links"), kReferenceColumns.at("cloud_links"));
    EXPECT_EQ(versions_of(path), all_versions());
    EXPECT_EQ(query_rows(path, "SELECT sql FROM sqlite_master WHERE name <> 'cloud_links' ORDER BY name"),
              schema_before);
    // The install row is taken from the link: hash h1, revision r1, version 2, and the download
    // time as installed_at.
    EXPECT_EQ(query_rows(path, "SELECT content_hash, cloud_revision_id, cloud_revision_version, installed_at "
                               "FROM cloud_revision_installs"),
              std::vector<std::string>{"h1|r1|2|2024-05-05T00:00:00+00:00"});
    // The backfill makes tokens in SQL, 32 lowercase hex digits, and not the UUID form that
    // open_review uses.
    auto token = query_rows(path, "SELECT json_extract(details_json, '$.reviewToken') FROM review_items");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].size(), 32u);
    EXPECT_EQ(token[0].find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The old table allowed a content hash only once. The rebuild makes skill and hash together the
// key, and the test follows the rows through it, through a second skill storing the same content,
// and through another open.
TEST(LegacyMigration, RevisionIdentityRebuildKeepsEveryRow) {
    LibraryRoot root;
    const std::string path = root.database_path();
    run_sql_script(path, testing::fixture_sql("legacy_v1.sql"));
    { open_ok(root.path()); }

    // Unlike all_versions this includes "2", the version recorded for the rebuild of the revision
    // key.
    std::vector<std::string> all{"1", "2"};
    for (int v = 3; v <= 26; ++v) all.push_back(std::to_string(v));
    EXPECT_EQ(versions_of(path), all);
    EXPECT_EQ(query_rows(path, "SELECT name FROM pragma_table_info('skill_revisions') WHERE pk > 0 ORDER BY pk"),
              (std::vector<std::string>{"skill_id", "content_hash"}));
    // The two zeros are file_count and total_bytes. They are not derived from the manifest, whose
    // fileCount is 1, 2 or 3 in these rows.
    EXPECT_EQ(query_rows(path, "SELECT skill_id, content_hash, manifest_json, file_count, total_bytes, created_at "
                               "FROM skill_revisions ORDER BY content_hash"),
              (std::vector<std::string>{
                  R"(alpha|aaaa|{"contentHash":"aaaa","fileCount":1}|0|0|2024-01-01T00:00:00+00:00)",
                  R"(alpha|aaab|{"contentHash":"aaab","fileCount":2}|0|0|2024-01-01T12:00:00+00:00)",
                  R"(beta|bbbb|{"contentHash":"bbbb","fileCount":3}|0|0|2024-01-03T00:00:00+00:00)"}));
    EXPECT_EQ(query_rows(path, "SELECT id, title, source_kind, read_only FROM skills ORDER BY id"),
              (std::vector<std::string>{"alpha|Alpha|global|0", "beta|Beta|global|0"}));
    EXPECT_EQ(query_rows(path, "SELECT id, status, project_id FROM placements"),
              std::vector<std::string>{"placement-1|healthy|NULL"});
    // Compared without order, since the columns added to the old tables stand at their ends.
    EXPECT_EQ(column_sets(columns_of(path)), column_sets(kReferenceColumns));
    EXPECT_EQ(indexes_of(path), kReferenceIndexes);

    // The rebuilt key holds: a second skill may now store the same content.
    run_sql_script(path, "INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) "
                         "VALUES ('aaaa', 'beta', '{}', 't');");
    auto dump = testing::dump_tables(path);
    { open_ok(root.path()); }
    // Opening the migrated file again must not repeat the rebuild or a backfill, so the rows stay
    // exactly as dumped.
    EXPECT_EQ(testing::dump_tables(path), dump);
}

// Follows one old file through two kinds of change: the workspace columns become organization
// columns, and the backfills add install rows and review tokens.
TEST(LegacyMigration, WorkspacesBecomeOrganizationsAndBackfillsRun) {
    LibraryRoot root;
    const std::string path = root.database_path();
    run_sql_script(path, testing::fixture_sql("legacy_v6_workspace.sql"));
    { open_ok(root.path()); }

    EXPECT_EQ(column_sets(columns_of(path)), column_sets(kReferenceColumns));
    EXPECT_EQ(versions_of(path), all_versions());
    // The ids and names are carried over. The kind ends as "personal" for one link and "team" for
    // the other three.
    EXPECT_EQ(query_rows(path, "SELECT skill_id, organization_id, organization_name, organization_kind FROM "
                               "cloud_links ORDER BY skill_id"),
              (std::vector<std::string>{"s-enterprise|w2|Crew|team", "s-moved|w2|Crew|team",
                                        "s-personal|w1|Mine|personal", "s-team|w2|Crew|team"}));
    // The outbox is a table of its own and its workspace column has to be renamed as well.
    EXPECT_EQ(query_rows(path, "SELECT id, organization_id FROM cloud_outbox"), std::vector<std::string>{"o1|w2"});
    // Two of the four links yield an install row. The link without a known version still gets one,
    // with NULL in that column.
    EXPECT_EQ(query_rows(path, "SELECT skill_id, content_hash, cloud_revision_id, cloud_revision_version, "
                               "installed_at FROM cloud_revision_installs ORDER BY skill_id"),
              (std::vector<std::string>{"s-moved|h4|r4|NULL|2024-02-05T00:00:00+00:00",
                                        "s-personal|h1|r1|3|2024-02-02T00:00:00+00:00"}));

    auto reviews = query_rows(path, "SELECT id, details_json FROM review_items ORDER BY id");
    std::map<std::string, std::string> details;
    // Splits at the first bar, so the details may contain that character themselves.
    for (const auto& row : reviews) details[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
    // json_extract fails on text that is not JSON, so such rows are filtered out and give no row.
    // A valid object without a token gives 'NONE', whose length of 4 fails the check for 32.
    auto token_of = [&](const std::string& id) {
        return query_rows(path, "SELECT ifnull(json_extract(details_json, '$.reviewToken'), 'NONE') FROM "
                                "review_items WHERE id = '" + id + "' AND json_valid(details_json)");
    };
    for (const std::string id : {"r-local", "r-null"}) {
        auto token = token_of(id);
        ASSERT_EQ(token.size(), 1u) << id;
        EXPECT_EQ(token[0].size(), 32u) << id;
    }
    // The token is added to the existing details, so the path must still be there.
    EXPECT_EQ(query_rows(path, "SELECT json_extract(details_json, '$.path') FROM review_items WHERE id = 'r-local'"),
              std::vector<std::string>{"/x"});
    // The next four rows must come through unchanged: one has its own token, one is not JSON, and
    // two are objects that stay without a token.
    EXPECT_EQ(details["r-kept"], R"({"reviewToken":"keep-me"})");
    EXPECT_EQ(details["r-bad"], "not json");
    EXPECT_EQ(details["r-resolved"], R"({"a":1})");
    EXPECT_EQ(details["r-other"], R"({"a":1})");

    // The renamed pair is still unique.
    auto db = open_ok(root.path());
    // Another skill id with the organization and cloud skill 'w2' and 'c2' must be refused.
    // Renaming the columns must not lose the constraint over the pair.
    auto dup = db.connection().execute(
        "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, "
        "slug) VALUES ('s-team2', 'w2', 'Crew', 'team', 'c2', 'x')");
    EXPECT_FALSE(dup);
}

// Here a rename of workspace_id would collide with the organization_id that already exists. The
// migration has to leave both columns and their values alone.
TEST(LegacyMigration, TableWithBothWorkspaceAndOrganizationKeepsBoth) {
    LibraryRoot root;
    const std::string path = root.database_path();
    // Apart from the versions the script makes just this one table, so the open also has to create
    // the others.
    run_sql_script(path, R"sql(
        CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
        INSERT INTO schema_migrations VALUES (6, 'x');
        CREATE TABLE cloud_links (skill_id TEXT PRIMARY KEY, workspace_id TEXT, organization_id TEXT NOT NULL,
          organization_name TEXT NOT NULL, organization_kind TEXT NOT NULL, cloud_skill_id TEXT NOT NULL,
          slug TEXT NOT NULL, cloud_revision_id TEXT, cloud_revision_hash TEXT, cloud_revision_version INTEGER,
          downloaded_hash TEXT, downloaded_at TEXT);
        INSERT INTO cloud_links (skill_id, workspace_id, organization_id, organization_name, organization_kind,
          cloud_skill_id, slug) VALUES ('s', 'old', 'new', 'N', 'team', 'c', 's');
    )sql");
    { open_ok(root.path()); }
    // The value "old" must not overwrite "new", nor be dropped.
    EXPECT_EQ(query_rows(path, "SELECT workspace_id, organization_id FROM cloud_links"),
              std::vector<std::string>{"old|new"});
}

// The old column allowed NULL. The migration must put "team" in its place and leave a kind that is
// present, such as "personal", as it is.
TEST(LegacyMigration, NullOrganizationKindBecomesTeam) {
    LibraryRoot root;
    const std::string path = root.database_path();
    run_sql_script(path, R"sql(
        CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
        INSERT INTO schema_migrations VALUES (6, 'x');
        CREATE TABLE skills (id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT, publisher_name TEXT,
          current_revision_hash TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
        CREATE TABLE cloud_links (skill_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, workspace_name TEXT NOT NULL,
          workspace_kind TEXT, cloud_skill_id TEXT NOT NULL, slug TEXT NOT NULL, cloud_revision_id TEXT,
          cloud_revision_hash TEXT, cloud_revision_version INTEGER, downloaded_hash TEXT, downloaded_at TEXT);
        INSERT INTO skills VALUES ('n', 'N', NULL, NULL, NULL, 't', 't'), ('p', 'P', NULL, NULL, NULL, 't', 't');
        INSERT INTO cloud_links (skill_id, workspace_id, workspace_name, workspace_kind, cloud_skill_id, slug)
          VALUES ('n', 'w', 'W', NULL, 'c1', 'n'), ('p', 'w', 'W', 'personal', 'c2', 'p');
    )sql");
    auto db = open_ok(root.path());
    EXPECT_EQ(query_rows(path, "SELECT skill_id, organization_kind FROM cloud_links ORDER BY skill_id"),
              (std::vector<std::string>{"n|team", "p|personal"}));
    // Reads the migrated rows through the library's own code as well, which would show a value
    // that SQL accepts but the reader cannot convert.
    auto skills = list_skills(db);
    ASSERT_TRUE(skills) << skills.error().message();
    EXPECT_EQ(skills->size(), 2u);
}

// The revision has no manifest, which the old table allows and the rebuilt one refuses. The ladder
// therefore fails while copying rows, after it has begun to change the schema, and everything done
// up to then must be undone.
TEST(LegacyMigration, FailedLadderRollsBackWholeAndTheNextOpenCompletesIt) {
    LibraryRoot root;
    const std::string path = root.database_path();
    run_sql_script(path, R"sql(
        CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
        INSERT INTO schema_migrations VALUES (1, 'x');
        CREATE TABLE skills (id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT, publisher_name TEXT,
          current_revision_hash TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
        CREATE TABLE skill_revisions (content_hash TEXT PRIMARY KEY, skill_id TEXT NOT NULL,
          manifest_json TEXT, created_at TEXT NOT NULL);
        INSERT INTO skills VALUES ('a', 'A', NULL, NULL, NULL, 't', 't');
        INSERT INTO skill_revisions VALUES ('h', 'a', NULL, 't');
    )sql");
    auto dump = testing::dump_tables(path);
    // The stored SQL of all tables and indexes is kept beside the rows, so a half-built table left
    // behind by the failure would show.
    auto schema = query_rows(path, "SELECT sql FROM sqlite_master ORDER BY name");

    auto failed = LibraryDatabase::open(root.path());
    ASSERT_FALSE(failed);
    // The name skill_revisions_v2 shows that the failure comes from the copy into the new table,
    // the point this test aims at.
    EXPECT_EQ(failed.error().message(), "NOT NULL constraint failed: skill_revisions_v2.manifest_json");
    // Still the one old version, so the next open starts the ladder from the same place.
    EXPECT_EQ(versions_of(path), std::vector<std::string>{"1"});
    EXPECT_EQ(query_rows(path, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(testing::dump_tables(path), dump);

    // With the missing manifest filled in, the same file must migrate without any other repair.
    run_sql_script(path, "UPDATE skill_revisions SET manifest_json = '{}';");
    { open_ok(root.path()); }
    EXPECT_EQ(query_rows(path, "SELECT skill_id, content_hash, manifest_json FROM skill_revisions"),
              std::vector<std::string>{"a|h|{}"});
    // Versions 1 to 26 make 26 rows, with 2 among them because the revision key was rebuilt.
    EXPECT_EQ(versions_of(path).size(), 26u);
}

// Six threads open the same file at once from three starting states. Whichever gets the lock first
// does the migration, and the others must wait and then accept its result, without an error of
// their own.
TEST(LegacyMigration, ConcurrentOpensOfAnOldOrNewFileAllSucceed) {
    struct Case {
        const char* what;
        std::string script;
    } cases[] = {
        {"old file in WAL mode", "PRAGMA journal_mode=WAL;" + testing::fixture_sql("legacy_v6_workspace.sql")},
        {"old file in rollback mode", testing::fixture_sql("legacy_v6_workspace.sql")},
        {"no file yet", ""},
    };
    for (const auto& test_case : cases) {
        // The outcome depends on timing, so each state is tried three times with a new folder.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(test_case.what);
            LibraryRoot root;
            // An empty script leaves the file out altogether, so the threads also compete to
            // create it.
            if (!test_case.script.empty()) run_sql_script(root.database_path(), test_case.script);
            constexpr int kThreads = 6;
            // Holds the threads until all six are ready. Without it the first could finish its
            // open before the last has started.
            std::latch start(kThreads);
            // Sized before the threads start, and each thread writes to its own element, so no
            // lock is needed.
            std::vector<std::string> errors(kThreads);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    auto db = LibraryDatabase::open(root.path());
                    // An element stays empty when its open succeeds, and this is what the loop
                    // after the joins expects.
                    if (!db) errors[i] = db.error().message();
                });
            }
            for (auto& thread : threads) thread.join();
            for (const auto& error : errors) EXPECT_EQ(error, "");
            // The list must match exactly, so no step may be missing because two opens got in each
            // other's way.
            EXPECT_EQ(versions_of(root.database_path()), all_versions());
        }
    }
}

// The columns and keys are listed in other tests. This one checks that SQLite enforces them on the
// library's own connection, where foreign keys are switched on.
TEST(SchemaConstraints, RefuseDuplicatesBadStatusesAndCascadeSkillRemoval) {
    LibraryRoot root;
    auto db = open_ok(root.path());
    auto& c = db.connection();
    // Skill 's' gets a row in each table that is checked after its removal. Skill 'u' gets none,
    // so it is free to carry the conflicting rows below.
    ASSERT_TRUE(c.execute_batch(R"sql(
        INSERT INTO skills (id, title, created_at, updated_at) VALUES ('s', 'S', 't', 't'), ('u', 'U', 't', 't');
        INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('h', 's', '{}', 't');
        INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at)
          VALUES ('p', 's', 'claude', 'global', '/a', 'managed_copy', 't', 't');
        INSERT INTO review_items VALUES ('r', 'local_changes', 's', 'p', '{}', 'open', 't', NULL);
        INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, slug)
          VALUES ('s', 'o', 'O', 'team', 'c', 's');
        INSERT INTO cloud_outbox (id, skill_id, content_hash, slug, status, created_at, updated_at)
          VALUES ('ob', 's', 'h', 's', 'pending', 't', 't');
        INSERT INTO change_plans VALUES ('plan', 'k', '[]', 'prepared', 't', NULL, NULL);
        INSERT INTO transaction_anchors (plan_id) VALUES ('plan');
    )sql"));
    struct Case {
        const char* what;
        const char* sql;
    } cases[] = {
        {"outbox status", "INSERT INTO cloud_outbox (id, skill_id, content_hash, slug, status, created_at, "
                          "updated_at) VALUES ('o2', 'u', 'h', 's', 'queued', 't', 't')"},
        {"placement path", "INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, "
                           "updated_at) VALUES ('p2', 'u', 'claude', 'global', '/a', 'managed_copy', 't', 't')"},
        {"project path", "INSERT INTO projects (id, name, path, created_at) VALUES ('a', 'A', '/p', 't'), "
                         "('b', 'B', '/p', 't')"},
        {"cloud skill", "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                        "cloud_skill_id, slug) VALUES ('u', 'o', 'O', 'team', 'c', 'u')"},
        {"source coordinate", "INSERT INTO artifact_sources (id, skill_id, content_hash, source_kind, "
                              "source_coordinate, created_at, updated_at) VALUES ('a1', 's', 'h', 'cloud', 'x', "
                              "'t', 't'), ('a2', 'u', 'h', 'cloud', 'x', 't', 't')"},
        {"unknown skill", "INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, "
                          "updated_at) VALUES ('p3', 'nobody', 'claude', 'global', '/b', 'managed_copy', 't', 't')"},
    };
    // Each statement breaks one rule and is otherwise acceptable. The outbox row, for example,
    // uses 'u', which has no entry yet, so the status 'queued' is what gets it refused.
    for (const auto& test_case : cases) EXPECT_FALSE(c.execute(test_case.sql)) << test_case.what;

    // One delete must clear five tables. The counts of 0 also show that the refused rows for 'u'
    // left nothing behind.
    ASSERT_TRUE(c.execute("DELETE FROM skills WHERE id = 's'"));
    for (const char* table : {"skill_revisions", "placements", "review_items", "cloud_links", "cloud_outbox"})
        EXPECT_EQ(query_rows(root.database_path(), std::string("SELECT count(*) FROM ") + table),
                  std::vector<std::string>{"0"})
            << table;
    // Plans and their anchors have no foreign key to skills, so they must outlive the removal.
    EXPECT_EQ(query_rows(root.database_path(), "SELECT count(*) FROM change_plans"), std::vector<std::string>{"1"});
    EXPECT_EQ(query_rows(root.database_path(), "SELECT count(*) FROM transaction_anchors"),
              std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace quenmarrow::database
