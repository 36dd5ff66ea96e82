// The inventory scan over one agent folder holding every kind of entry, what a
// second scan keeps, duplicates, a vanished confirmed folder, and that no write
// lock is held while folders are hashed.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "common/sha256.h"
#include "error/command_error.h"
#include "library_fixture.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::service {
namespace {

namespace hooks = platform::sys::hooks;

class InventoryScan : public LibraryFixture {
protected:
    std::string skills = library + "/Skills";

    // Skills/{id}/content as the library keeps it, with a current revision of `stored`.
    void library_skill(const std::string& id, const std::string& stored, const std::string& on_disk) {
        // The revision comes from a separate source folder, so the content the library shows on
        // disk can differ from what was stored. Equal bodies give a healthy link later, different
        // ones a drifted link.
        const std::string source = dir / ("sources/" + id);
        make_skill(source, id, stored);
        store_revision(id, id, source);
        make_skill(skills + "/" + id + "/content", id, on_disk);
    }

    // Takes a copy and sorts it, which makes a comparison independent of order while repeated
    // values still count.
    std::vector<std::string> sorted(std::vector<std::string> values) {
        std::sort(values.begin(), values.end());
        return values;
    }
};

// Fills one folder with entries that must be recorded, skipped with a warning or skipped silently,
// then checks the counts, the warnings and the rows of a single scan.
TEST_F(InventoryScan, EveryKindOfEntry) {
    make_skill(agent + "/plain", "plain");
    // A folder without SKILL.md and a plain file are passed over: neither appears in the exact
    // list of warnings or in the count of placements.
    testing::make_dirs(agent + "/no-skill");
    testing::write_file(agent + "/file.txt", "x");
    // Holds a valid skill, yet its scratch name alone must keep it out, without a warning.
    make_skill(agent + "/.quenmarrow-mkdir-0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f", "scratch");
    make_skill(agent + "/huge", "huge");
    // One byte over the limit of 10 MiB, so validation fails on size rather than on content.
    testing::write_file(agent + "/huge/SKILL.md", std::string(10 * 1024 * 1024 + 1, 'a'));
    library_skill("beta", "Same\n", "Same\n");
    library_skill("gamma", "Stored\n", "Edited\n");
    // Both links lead to content the library keeps itself, so the skill id can be taken from the
    // path between Skills and content.
    std::filesystem::create_directory_symlink(skills + "/beta/content", agent + "/linked-same");
    std::filesystem::create_directory_symlink(skills + "/gamma/content", agent + "/linked-diff");
    make_skill(dir / "outside", "outside");
    std::filesystem::create_directory_symlink(dir / "outside", agent + "/untrusted");
    // Creating a symlink does not need an existing target, so this one is broken from the start.
    std::filesystem::create_directory_symlink(dir / "nowhere", agent + "/dangling");
    // The link leads into the library, but "bad name" has a space and is no valid identifier, so
    // no skill can be derived from the path.
    make_skill(skills + "/bad name/content", "bad");
    std::filesystem::create_directory_symlink(skills + "/bad name/content", agent + "/odd");
    // The byte 0xFF never occurs in valid UTF-8. The warning shows it as the replacement
    // character, whose bytes are EF BF BD.
    make_skill(agent + "/bad\xff", "bad");
    const std::string managed = managed_copy("alpha");
    const auto managed_before = placement_at(managed);
    const std::string imported_source = dir / "sources/delta";
    make_skill(imported_source, "delta");
    const std::string delta_hash = store_revision("delta", "Delta", imported_source);
    std::filesystem::copy(imported_source, agent + "/delta-copy", std::filesystem::copy_options::recursive);
    {
        // Ties the copied folder's path to "delta", so the scan can recognize it rather than
        // create a new skill. The block closes this connection before the scan starts.
        auto db = open_db();
        ASSERT_TRUE(database::link_artifact_source(db, "delta", delta_hash, "local", agent + "/delta-copy",
                                                   json::Value::object(), now()));
    }

    ::testing::internal::CaptureStderr();
    auto scan = service->scan_inventory();
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(scan) << scan.error().message();

    EXPECT_EQ(scan->scanned_locations, 1u);
    // plain, the two links, the managed copy and the imported copy.
    EXPECT_EQ(scan->discovered_skills, 5u);
    // The log line has a prefix and the full reason, while the scan result carries the message
    // that command_error makes of the same error. The two texts are checked separately.
    const std::string invalid =
        "A discovered SKILL.md could not be validated: SKILL.md exceeds the per-file size limit";
    const std::string lossy =
        "Skipped an inventory entry whose name is not valid UTF-8: " + agent + "/bad\xEF\xBF\xBD";
    EXPECT_EQ(sorted(scan->warnings),
              sorted({command_error(CoreError("SKILL.md exceeds the per-file size limit")).message,
                      "Skipped an untrusted skill symlink", "Found a broken skill symlink",
                      "Skipped a skill symlink whose managed identity could not be derived", lossy}));
    EXPECT_NE(stderr_text.find(invalid + "\n"), std::string::npos) << stderr_text;
    EXPECT_NE(stderr_text.find(lossy + "\n"), std::string::npos) << stderr_text;
    // The symlink warnings are returned to the caller but not logged.
    EXPECT_EQ(stderr_text.find("symlink"), std::string::npos) << stderr_text;

    // The unmanaged folder: a new UUID skill with an unmanaged placement and a metadata review.
    const auto plain = placement_at(agent + "/plain");
    EXPECT_EQ(plain.mode, models::PlacementMode::Unmanaged);
    EXPECT_EQ(plain.status, models::PlacementStatus::Unmanaged);
    EXPECT_EQ(plain.scope, "configured");
    // A UUID in text form has 32 hex digits and 4 hyphens, hence 36 characters.
    EXPECT_EQ(plain.skill_id.size(), 36u);
    // The title is the placeholder, not the "plain" in the folder's front matter: a name found
    // there is not taken as confirmed metadata.
    EXPECT_EQ(rows("SELECT title, source_kind, publisher_name, issue_kind FROM skills WHERE id = '" +
                   plain.skill_id + "'"),
              std::vector<std::string>{"Unidentified skill|global|Unknown Publisher|NULL"});
    EXPECT_EQ(rows("SELECT kind, placement_id, details_json FROM review_items WHERE skill_id = '" +
                   plain.skill_id + "'"),
              std::vector<std::string>{
                  "metadata_required|NULL|{\"summary\":\"Unidentified skill — metadata required\"}"});

    // The oversized SKILL.md: a source issue keyed by its path.
    const std::string issue_id = "source-issue-" + common::sha256_hex(agent + "/huge").substr(0, 20);
    const auto huge = placement_at(agent + "/huge");
    EXPECT_EQ(huge.skill_id, issue_id);
    EXPECT_EQ(huge.status, models::PlacementStatus::Broken);
    // Content that could not be validated has no hash to compare later.
    EXPECT_EQ(huge.observed_hash, std::nullopt);
    EXPECT_EQ(rows("SELECT title, issue_kind, description FROM skills WHERE id = '" + issue_id + "'"),
              std::vector<std::string>{"huge|source_issue|This source could not be parsed or validated."});
    EXPECT_EQ(rows("SELECT kind FROM review_items WHERE skill_id = '" + issue_id + "'"),
              std::vector<std::string>{"source_issue"});

    // Links into the library.
    const auto same = placement_at(agent + "/linked-same");
    EXPECT_EQ(same.skill_id, "beta");
    EXPECT_EQ(same.mode, models::PlacementMode::Symlink);
    EXPECT_EQ(same.status, models::PlacementStatus::Healthy);
    const auto drifted = placement_at(agent + "/linked-diff");
    EXPECT_EQ(drifted.status, models::PlacementStatus::Drifted);
    EXPECT_EQ(rows("SELECT kind FROM review_items WHERE skill_id = 'gamma'"),
              std::vector<std::string>{"external_change"});
    EXPECT_EQ(rows("SELECT title, source_kind FROM skills WHERE id IN ('beta', 'gamma') ORDER BY id"),
              (std::vector<std::string>{"beta|managed", "gamma|managed"}));

    // Nothing of the skipped entries, the managed copy unchanged, the imported skill still managed.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM placements"), std::vector<std::string>{"6"});
    EXPECT_EQ(placement_at(managed), managed_before);
    EXPECT_EQ(rows("SELECT title, source_kind FROM skills WHERE id IN ('alpha', 'delta') ORDER BY id"),
              (std::vector<std::string>{"Alpha|managed", "Delta|managed"}));
    const auto copy = placement_at(agent + "/delta-copy");
    EXPECT_EQ(copy.skill_id, "delta");
    EXPECT_EQ(copy.mode, models::PlacementMode::Unmanaged);
    // Just "plain" needs metadata; the imported copy belongs to a skill that already has it.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM review_items WHERE kind = 'metadata_required'"),
              std::vector<std::string>{"1"});
}

TEST_F(InventoryScan, SecondScanKeepsIdentitiesAndTokensAndMarksDuplicates) {
    make_skill(agent + "/plain", "plain");
    make_skill(agent + "/broken", "broken");
    testing::write_file(agent + "/broken/SKILL.md", std::string(10 * 1024 * 1024 + 1, 'a'));
    library_skill("gamma", "Stored\n", "Edited\n");
    std::filesystem::create_directory_symlink(skills + "/gamma/content", agent + "/linked");
    ASSERT_TRUE(service->scan_inventory());
    // Ids are part of this query, so a second scan that deleted its rows and inserted equal ones
    // under new ids would not pass.
    const std::string stable =
        "SELECT 'skill', id, title, source_kind, issue_kind FROM skills UNION ALL "
        "SELECT 'placement', id, skill_id, mode, status || coalesce(observed_hash, '') FROM placements UNION "
        "ALL "
        "SELECT 'review', id, kind, details_json, status FROM review_items ORDER BY 1, 2";
    const auto first = rows(stable);
    ASSERT_TRUE(service->scan_inventory());
    EXPECT_EQ(rows(stable), first);

    const std::string second_agent = dir / "agents/codex";
    testing::make_dirs(second_agent);
    ASSERT_TRUE(service->configure_agent_folder("codex", second_agent));
    // The new folder has to be confirmed before it is scanned; the count of two locations below
    // shows that it was.
    ASSERT_TRUE(service->confirm_agent_folders());
    // The same library skill now appears in two agent folders, which is what marks it as a
    // duplicate.
    std::filesystem::create_directory_symlink(skills + "/gamma/content", second_agent + "/linked");
    auto scan = service->scan_inventory();
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_EQ(scan->scanned_locations, 2u);
    EXPECT_EQ(rows("SELECT issue_kind FROM skills WHERE id = 'gamma'"),
              std::vector<std::string>{"duplicate"});
}

// The scan refuses and also saves that refusal: folders_confirmed is read back from the settings
// afterwards, so the user has to confirm again.
TEST_F(InventoryScan, VanishedConfirmedFolderEndsTheConfirmation) {
    std::filesystem::remove_all(agent);
    EXPECT_EQ(outcome(service->scan_inventory()), "Confirm agent folders before scanning or placing skills");
    auto settings = service->read_settings();
    ASSERT_TRUE(settings && *settings);
    EXPECT_FALSE((*settings)->folders_confirmed);
}

// A write on a connection that does not wait at all.
bool write_elsewhere(const std::string& database) {
    sqlite3* handle = nullptr;
    // The handle is closed below even when opening fails, since SQLite may hand one out together
    // with the error; closing a null handle does nothing.
    bool ok = sqlite3_open(database.c_str(), &handle) == SQLITE_OK;
    // A fresh connection has no busy timeout, so a write lock held elsewhere fails at once with
    // SQLITE_BUSY instead of waiting. IF NOT EXISTS lets the second probe reuse the table.
    ok = ok && sqlite3_exec(handle, "CREATE TABLE IF NOT EXISTS probe(x); INSERT INTO probe VALUES (1);",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(handle);
    return ok;
}

TEST_F(InventoryScan, NoWriteLockWhileFoldersAreHashed) {
    make_skill(agent + "/plain", "plain");
    const std::string managed = managed_copy("alpha");
    const std::string database = library + "/Library Data/quenmarrow.sqlite";
    hooks::ScopedHooks scoped;
    int scan_writes = 0;
    int refresh_writes = 0;
    // Runs just before the first read of this file, in the middle of the scan. The true result
    // adds 1, so a final count of 1 proves both that the hook ran and that the write got through.
    hooks::before_call({platform::sys::Call::read, agent + "/plain/SKILL.md"}, 1,
                       [&] { scan_writes += write_elsewhere(database); });
    // The managed copy is also read during scan_inventory, when its state is refreshed, so one
    // call exercises both phases.
    hooks::before_call({platform::sys::Call::read, managed + "/SKILL.md"}, 1,
                       [&] { refresh_writes += write_elsewhere(database); });
    auto scan = service->scan_inventory();
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_EQ(scan_writes, 1);
    EXPECT_EQ(refresh_writes, 1);
}

}  // namespace
}  // namespace quenmarrow::service
