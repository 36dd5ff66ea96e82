// Local folder imports into a real library: where a folder may come from, the
// records and plan a preparation writes, prepare_import's choice of placement,
// and what races with the source or the staged copy leave behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sys/hooks.h"
#include "service/library_fixture.h"

namespace quenmarrow::service {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;

// The tests run the service's import preparation on folders on disk, then compare the returned
// plan or message with the database rows and staging folders that remain. Most share the fixture's
// service, library and agent folder; those that need an installed skill build it with known_skill
// and take their snapshots afterwards. Plan operations are read by position, so the order in which
// a preparation lists them matters here. Two tests hook a system call to change the source or the
// staged copy at a fixed moment, and check what is left behind as well as the message.
constexpr const char* kOutside = "Import source must be inside Incoming or a confirmed agent folder";

class LocalImportTest : public LibraryFixture {
protected:
    // This initialiser runs while the fixture is constructed, before SetUp, so library must
    // already have its value when the base class constructor ends.
    std::string incoming = library + "/Incoming";

    // Folds a result into one string for the tables: "ok" for a plan, otherwise the error text. A
    // success is not undone, so its plan and staged copy stay for the rest of the test.
    std::string import_message(const std::string& path) {
        return outcome(service->prepare_local_import(path));
    }
    // Skill "x" imported from Incoming once (its plan left prepared), with a current
    // revision and a library copy; answers its id, empty when the import failed.
    std::string known_skill() {
        // The import comes first because it creates the id under which the revision and the
        // library copy are then filed. It also leaves a manifest row behind, which later counts
        // must include.
        make_skill(incoming + "/x", "x");
        auto first = service->prepare_local_import(incoming + "/x");
        // ASSERT_TRUE expands to a plain return and cannot be used in a function that returns a
        // value. Hence the expectation with an explicit exit after it, and hence callers must
        // check for an empty id.
        EXPECT_TRUE(first) << first.error().message();
        if (!first) return {};
        const std::string skill = std::get<models::CommitImport>(first->operations[0]).skill_id;
        store_revision(skill, "Alpha", incoming + "/x");
        // fs::copy creates the "content" folder itself but not a missing parent.
        fs::create_directories(library + "/Skills/" + skill);
        fs::copy(incoming + "/x", library + "/Skills/" + skill + "/content", fs::copy_options::recursive);
        return skill;
    }
    std::vector<std::string> staging_folders() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(library + "/Staging")) {
            std::string name = entry.path().filename().string();
            // Three fixed names are skipped; any other entry counts, including one without a
            // manifest row. Directory order is unspecified, so comparing whole lists is dependable
            // only while they hold at most one name.
            if (name != "Transactions" && name != "Pending" && name != "Quarantine") names.push_back(name);
        }
        return names;
    }
};

// Paths are judged as written, not by where they lead: link-to-x points at an allowed folder and
// Incoming/../Incoming/x resolves to one, yet both are refused. A link as the last component and a
// link higher up give different messages. Incoming itself passes the location rule and fails only
// for want of SKILL.md.
TEST_F(LocalImportTest, WhereASourceMayComeFrom) {
    make_skill(incoming + "/x", "x");
    make_skill(library + "/Skills/x", "x");
    make_skill(library + "/Staging/x", "x");
    make_skill(agent + "/x", "x");
    make_skill(dir / "elsewhere/x", "x");
    make_skill(dir / "real/x", "x");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_directory_symlink(incoming + "/x", dir / "link-to-x");
    testing::write_file(incoming + "/file", "x");
    testing::make_dirs(incoming + "/empty");
    testing::make_dirs(incoming + "/many");
    testing::write_file(incoming + "/many/SKILL.md", "---\nname: many\n---\n");
    // Together with SKILL.md this makes 2001 files, one more than the limit named in the refusal.
    for (int i = 0; i < 2000; ++i) testing::write_file(incoming + "/many/f" + std::to_string(i), "");
    // The byte e9 opens a three-byte UTF-8 sequence and nothing follows it, so Linux takes the
    // name but it is not valid text.
    make_skill(incoming + "/caf\xe9", "cafe");

    const std::pair<std::string, std::string> cases[] = {
        {incoming + "/x", "ok"},
        {incoming, "A skill must contain SKILL.md"},
        {library + "/Skills/x", "Import source inside the library must be under Incoming"},
        {library + "/Staging/x", "Import source inside the library must be under Incoming"},
        {agent + "/x", "ok"},
        {dir / "elsewhere/x", kOutside},
        {incoming + "/../Incoming/x", "Import source must be an absolute directory without traversal"},
        {"Incoming/x", "Import source must be an absolute directory without traversal"},
        {dir / "link-to-x", "Import source must be an existing directory, not a symlink"},
        {incoming + "/file", "Import source must be an existing directory, not a symlink"},
        {dir / "linked/x", "Import source contains a symlink or non-canonical component"},
        {incoming + "/missing", "No such file or directory (os error 2)"},
        {incoming + "/empty", "A skill must contain SKILL.md"},
        {incoming + "/many", "Skill exceeds the 2000 file limit"},
        {incoming + "/caf\xe9", "Import source path is not valid UTF-8 text"},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(import_message(path), message) << path;
}

TEST_F(LocalImportTest, BeforeConfirmationOnlyIncomingIsAllowed) {
    // With the agent folder removed, agent/y gets the outside refusal, although agent/x was
    // accepted above while the folder was still confirmed.
    ASSERT_TRUE(service->remove_agent_folder("claude"));
    make_skill(incoming + "/x", "x");
    make_skill(agent + "/y", "y");
    EXPECT_EQ(import_message(incoming + "/x"), "ok");
    // Once it holds SKILL.md, Incoming is itself importable, even with the skill x lying inside
    // it.
    testing::write_file(incoming + "/SKILL.md", "---\nname: incoming\n---\n");
    auto plan = service->prepare_local_import(incoming);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "import");
    EXPECT_EQ(import_message(agent + "/y"), kOutside);
}

// This is a plain TEST because the fixture would supply a library. The folder exists and the id is
// well formed, so the absent library decides both answers.
TEST(LocalImportWithoutLibrary, AsksForALibrary) {
    testing::TempDir dir;
    auto service = QuenmarrowService::create(dir / "settings.json");
    EXPECT_EQ(outcome(service->prepare_local_import(dir.path())), "Choose a Quenmarrow Library first");
    EXPECT_EQ(outcome(service->prepare_import("skill")), "Choose a Quenmarrow Library first");
}

// The name x given to the skill does not become its title. Until metadata is added the row carries
// a placeholder title and publisher, and an open metadata_required item asks for the real ones.
TEST_F(LocalImportTest, RecordsAndPlanOfANewSkill) {
    make_skill(incoming + "/x", "x");
    auto plan = service->prepare_local_import(incoming + "/x");
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "import");
    ASSERT_EQ(plan->operations.size(), 1u);
    const auto& commit = std::get<models::CommitImport>(plan->operations[0]);
    // The source is hashed here independently of the plan, so equal hashes show that the plan
    // describes these very bytes.
    auto manifest = fsops::hash_directory(incoming + "/x");
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(commit.provisional_identity);
    EXPECT_EQ(commit.title, "Unidentified skill");
    EXPECT_EQ(commit.description, std::nullopt);
    EXPECT_EQ(commit.publisher_name, "Unknown Publisher");
    EXPECT_EQ(commit.content_hash, manifest->content_hash);
    EXPECT_EQ(commit.source_path, incoming + "/x");
    EXPECT_EQ(commit.file_count, 1u);
    EXPECT_EQ(commit.total_bytes, manifest->total_bytes);
    EXPECT_EQ(fs::path(commit.staged_content).filename(), "content");
    // From Staging/some-name/content, two steps up must reach Staging; the name in between is not
    // fixed.
    EXPECT_EQ(fs::path(commit.staged_content).parent_path().parent_path(), fs::path(library) / "Staging");
    // Each row comes back as one string, its columns joined by | and a null shown as NULL, so the
    // expected text depends on the column order of the SELECT.
    EXPECT_EQ(
        rows("SELECT title, description, publisher_name, source_kind, read_only, publisher_evidence_json, "
             "issue_kind FROM skills WHERE id='" +
             commit.skill_id + "'"),
        std::vector<std::string>{"Unidentified skill|NULL|Unknown Publisher|global|0|{\"kind\":\"none\","
                                 "\"source\":\"Local source coordinate\",\"value\":null}|NULL"});
    EXPECT_EQ(rows("SELECT skill_id, content_hash, source_kind, source_coordinate, observations_json FROM "
                   "artifact_sources"),
              std::vector<std::string>{commit.skill_id + "|" + manifest->content_hash + "|local_import|" +
                                       incoming + "/x|{\"presentationAuthority\":false}"});
    EXPECT_EQ(rows("SELECT kind, skill_id, placement_id, details_json FROM review_items WHERE status='open'"),
              std::vector<std::string>{"metadata_required|" + commit.skill_id +
                                       "|NULL|{\"summary\":\"Add Quenmarrow metadata before importing this "
                                       "artifact.\"}"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM staging_manifests"), std::vector<std::string>{"1"});

    // The same path again: the identity is reused, still one review.
    auto again = service->prepare_local_import(incoming + "/x");
    ASSERT_TRUE(again) << again.error().message();
    const auto& second = std::get<models::CommitImport>(again->operations[0]);
    EXPECT_EQ(second.skill_id, commit.skill_id);
    // The flag was true for the preparation that created the skill row. Now the row exists and it
    // is false, although no revision has been stored yet.
    EXPECT_FALSE(second.provisional_identity);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM review_items WHERE status='open'"), std::vector<std::string>{"1"});
}

// Once a skill has a current revision, the plan starts with a ConfirmReviewedUpdate and has two
// operations, where a new skill has a single CommitImport.
TEST_F(LocalImportTest, AKnownSkillWithARevisionIsBoundAndKeepsItsRow) {
    const std::string skill = known_skill();
    ASSERT_FALSE(skill.empty());
    const auto before = rows("SELECT * FROM skills WHERE id='" + skill + "'");

    // The source is rewritten after known_skill made its copies, so the installed name stays x
    // while the candidate becomes "renamed".
    make_skill(incoming + "/x", "renamed", "Changed\n");
    auto bound = service->prepare_local_import(incoming + "/x");
    ASSERT_TRUE(bound) << bound.error().message();
    ASSERT_EQ(bound->operations.size(), 2u);
    const auto& binding = std::get<models::ConfirmReviewedUpdate>(bound->operations[0]);
    EXPECT_EQ(binding.skill_id, skill);
    ASSERT_TRUE(binding.declared_name);
    EXPECT_EQ(binding.declared_name->installed, "x");
    EXPECT_EQ(binding.declared_name->candidate, "renamed");
    EXPECT_EQ(rows("SELECT * FROM skills WHERE id='" + skill + "'"), before) << "a preparation never demotes";

    // The installed revision's folder gone and no name declared: no name change is recorded.
    auto current = rows("SELECT current_revision_hash FROM skills WHERE id='" + skill + "'");
    // The revision hash doubles as the folder name under Revisions. If the query gave no row,
    // at(0) would throw rather than read past the end.
    fs::remove_all(library + "/Revisions/" + current.at(0));
    testing::write_file(incoming + "/x/SKILL.md", "No front matter\n");
    auto unnamed = service->prepare_local_import(incoming + "/x");
    ASSERT_TRUE(unnamed) << unnamed.error().message();
    EXPECT_FALSE(std::get<models::ConfirmReviewedUpdate>(unnamed->operations[0]).declared_name);
}

// Two conditions meet here: the incoming skill declares a new name, and the library copy holds a
// notes.md that the imported source never had.
TEST_F(LocalImportTest, ARenameThatMustWaitLeavesNothing) {
    const std::string skill = known_skill();
    ASSERT_FALSE(skill.empty());
    // The library copy was edited here and nobody decided it yet.
    testing::write_file(library + "/Skills/" + skill + "/content/notes.md", "mine\n");
    // The snapshots come after known_skill and the edit, so the first import's plan and folder
    // belong to the starting state. That is also why one manifest is expected below, not zero.
    const auto skills_before = rows("SELECT * FROM skills");
    const auto plans_before = rows("SELECT COUNT(*) FROM change_plans");
    const auto staged_before = staging_folders();

    make_skill(incoming + "/x", "renamed", "Changed\n");
    EXPECT_EQ(import_message(incoming + "/x"),
              "This update changes the skill's name, and a copy of it was changed here. Decide that copy in "
              "Review first (Keep mine or Take cloud version), then update.");
    EXPECT_EQ(staging_folders(), staged_before);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM staging_manifests"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT * FROM skills"), skills_before);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM change_plans"), plans_before);
}

TEST_F(LocalImportTest, PreparingAManagedCopyLeavesItsSkillRowAlone) {
    const std::string copy = managed_copy("cloud-skill");
    fs::create_directories(library + "/Skills/cloud-skill");
    fs::copy(dir / "sources/cloud-skill", library + "/Skills/cloud-skill/content",
             fs::copy_options::recursive);
    // The row is made managed and read-only before the snapshot, so a preparation that rewrote
    // either column would show as a difference.
    testing::run_sql_script(library + "/Library Data/quenmarrow.sqlite",
                            "UPDATE skills SET source_kind='managed', read_only=1 WHERE id='cloud-skill';");
    const auto before = rows("SELECT * FROM skills WHERE id='cloud-skill'");
    auto plan = service->prepare_local_import(copy);
    ASSERT_TRUE(plan) << plan.error().message();
    // The row is compared once, after both the preparation and the cancellation, so neither step
    // may leave it altered.
    ASSERT_TRUE(service->with_coordinated_library_mutation(
        library, [&] { return service->cancel_plan_locked(library, plan->id); }));
    EXPECT_EQ(rows("SELECT * FROM skills WHERE id='cloud-skill'"), before);
}

// The refusals appear one after another for lack of a valid id, of metadata and of a placement.
// Each piece of setup removes one obstacle, so the next message can come through.
TEST_F(LocalImportTest, PrepareImportTakesTheFirstUsableUnmanagedPlacement) {
    EXPECT_EQ(outcome(service->prepare_import("a.b")), "Invalid identifier");
    observed_skill("seen", "Seen");
    EXPECT_EQ(outcome(service->prepare_import("seen")),
              "Add Quenmarrow metadata before importing this artifact");
    testing::run_sql_script(
        library + "/Library Data/quenmarrow.sqlite",
        "INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('p', 'P', "
        "'2026-01-01', '2026-01-01'); INSERT INTO skill_catalog_metadata (skill_id, "
        "display_name, publisher_id, created_at, updated_at) VALUES ('seen', 'Seen', 'p', "
        "'2026-01-01', '2026-01-01');");
    EXPECT_EQ(outcome(service->prepare_import("seen")),
              "No discovered unmanaged placement is available to import");

    make_skill(dir / "a-outside/seen", "seen");
    make_skill(agent + "/b-seen", "seen");
    make_skill(agent + "/a-managed", "seen");
    // a-outside is unmanaged but lies outside the agent folder, a-managed lies inside but is a
    // managed copy, and b-seen meets both conditions. As b-seen is recorded last and sorts after
    // a-managed, taking simply the first placement would fail the test.
    place("seen", dir / "a-outside/seen", models::PlacementMode::Unmanaged, std::nullopt);
    place("seen", agent + "/a-managed", models::PlacementMode::ManagedCopy, std::nullopt);
    place("seen", agent + "/b-seen", models::PlacementMode::Unmanaged, std::nullopt);
    auto plan = service->prepare_import("seen");
    ASSERT_TRUE(plan) << plan.error().message();
    // The commit is read from the back because another operation may precede it, as in the update
    // of a known skill.
    EXPECT_EQ(std::get<models::CommitImport>(plan->operations.back()).source_path, agent + "/b-seen");
}

// The declared name stays x and only the body differs, so the refusal rests on the changed file
// and not on a rename.
TEST_F(LocalImportTest, ASourceRewrittenDuringTheCopyLeavesNothing) {
    make_skill(incoming + "/x", "x");
    hooks::ScopedHooks scoped;
    // Once "content" is named, before anything is copied into it.
    hooks::before_call({platform::sys::Call::renameat2, "/content"}, 1, [&] {
        testing::write_file(incoming + "/x/SKILL.md", "---\nname: x\n---\nRewritten\n");
    });
    EXPECT_EQ(import_message(incoming + "/x"), "Source changed while it was being staged");
    // No import came before this one, so what is left is measured against zero. Even the skill row
    // that a first preparation normally creates must be absent.
    EXPECT_EQ(staging_folders(), std::vector<std::string>{});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM staging_manifests"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM skills"), std::vector<std::string>{"0"});
}

// The swap puts identical bytes at the old path in a new directory, so comparing contents could
// not tell the two apart. The preparation fails and leaves the folder where it is, with its
// manifest and one open rollback_conflict item to account for it, but no skill row.
TEST_F(LocalImportTest, AStagedFolderSwappedAwayStaysWithItsRecord) {
    make_skill(incoming + "/x", "x");
    hooks::ScopedHooks scoped;
    // Filled inside the hook and read after the call. If the hook never ran it would stay empty
    // and the message comparison below would fail.
    std::string staged;
    // The second open of the staged SKILL.md is the hash that follows the copy.
    hooks::before_call({platform::sys::Call::openat, "/content/SKILL.md"}, 2, [&] {
        for (const auto& entry : fs::directory_iterator(library + "/Staging"))
            if (fs::exists(entry.path() / "content")) staged = entry.path() / "content";
        // The original moves to content-moved inside the same staging folder, so the count below
        // is still 1.
        fs::rename(staged, staged + "-moved");
        fs::copy(staged + "-moved", staged, fs::copy_options::recursive);
    });
    const std::string message = import_message(incoming + "/x");
    EXPECT_EQ(message,
              "A folder changed while it was being removed; what remains was left in place.\n" + staged);
    EXPECT_EQ(staging_folders().size(), 1u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM staging_manifests"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM review_items WHERE kind='rollback_conflict' AND status='open'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM skills"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace quenmarrow::service
