// The outbox members of the service: what each needs and validates first, the
// rows read and settled, the guarded delete, revision content checked again,
// favourites both ways, organization roles, and an upload without a version.
#include <gmock/gmock.h>

#include <cctype>

#include "cloud_fixture.h"
#include "support/temp_dir.h"

namespace quenmarrow::service {
namespace {

using ::testing::ElementsAre;
using models::OrganizationRole;

constexpr std::string_view kChoose = "Choose a Quenmarrow Library first";

// The temporary folder starts empty, so the service finds no saved settings and therefore no
// chosen library.
std::shared_ptr<QuenmarrowService> unconfigured(const testing::TempDir& dir) {
    return QuenmarrowService::create(dir / "settings.json",
                                     std::make_shared<FolderAccessManager>(
                                         false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
}

// Separates calls that have nothing to do without a library, and so succeed, from calls that must
// refuse. It also pins which check comes first when both the id and the library are wrong.
TEST(OutboxWithoutLibrary, ReadsAndEmptyListsSucceedTheRestNeedsALibrary) {
    testing::TempDir dir;
    auto service = unconfigured(dir);
    EXPECT_TRUE(service->cloud_outbox().value().empty());
    // Succeeds even with a role in the list: without a library there are no links to put it on.
    EXPECT_EQ(outcome(service->remember_organization_roles({{"o", OrganizationRole::Owner}})), "ok");
    EXPECT_EQ(service->apply_personal_favorites({}).value(), 0u);
    EXPECT_EQ(service->apply_cloud_metadata({}).value(), models::CloudMetadataApplyResult{});
    EXPECT_EQ(outcome(service->open_metadata_conflicts({})), "ok");

    database::CloudOutboxRow row{"r", "s", "h", std::nullopt, "x", "pending", 0, std::nullopt, 0};
    models::CloudMetadataUpdate update;
    // The space makes this id invalid. In the list calls below the answer is still the missing
    // library, since they look for it before they check the ids inside a list.
    update.skill_id = "bad id";
    models::MetadataConflict conflict;
    conflict.skill_id = "bad id";
    // Has the length and digits of a SHA-256 in hex, so it passes the format check and the call
    // gets as far as the missing library.
    const std::string hash(64, 'a');
    const std::vector<std::string> refused = {
        outcome(service->favorite_outbox()),
        outcome(service->verified_revision_content(hash)),
        outcome(service->update_cloud_outbox("r", "failed", std::nullopt, 1)),
        outcome(service->delete_cloud_outbox_if_generation(row)),
        outcome(service->record_cloud_upload({})),
        outcome(service->delete_favorite_outbox("s")),
        outcome(service->delete_favorite_outbox_generation("s", 1)),
        outcome(service->apply_personal_favorites({{"bad id", true}})),
        outcome(service->metadata_conflict("r")),
        outcome(service->metadata_conflict_open("s")),
        outcome(service->open_metadata_conflicts({conflict})),
        outcome(service->record_metadata_attempt("s", {})),
        outcome(service->adopt_own_cloud_metadata("s", 1, 1)),
        outcome(service->record_cloud_metadata_version("s", 1, 1)),
        outcome(service->apply_cloud_metadata({update})),
    };
    for (const auto& text : refused) EXPECT_EQ(text, kChoose);
    // Ids are validated before the library is looked for.
    row.skill_id = "bad id";
    // These calls check their argument first, so the bad id or the short hash "ab" is reported
    // even without a library. The exact texts are tested below, in BadIdsAreRefusedBeforeAnything.
    for (const auto& text :
         {outcome(service->delete_cloud_outbox_if_generation(row)), outcome(service->verified_revision_content("ab")),
          outcome(service->metadata_conflict("bad id")), outcome(service->metadata_conflict_open("bad id")),
          outcome(service->record_metadata_attempt("bad id", {})),
          outcome(service->adopt_own_cloud_metadata("bad id", 1, 1)),
          outcome(service->record_cloud_metadata_version("bad id", 1, 1))})
        EXPECT_NE(text, kChoose);
}

class OutboxState : public CloudFixture {};

// With a library in place the list calls reach their ids as well, so they now give the same
// refusal as the calls that take a single id.
TEST_F(OutboxState, BadIdsAreRefusedBeforeAnything) {
    database::CloudOutboxRow row{"r", "bad id", "h", std::nullopt, "x", "pending", 0, std::nullopt, 0};
    models::CloudMetadataUpdate update;
    update.skill_id = "bad id";
    models::MetadataConflict conflict;
    conflict.skill_id = "bad id";
    for (const auto& text :
         {outcome(service->delete_cloud_outbox_if_generation(row)), outcome(service->metadata_conflict("bad id")),
          outcome(service->metadata_conflict_open("bad id")), outcome(service->record_metadata_attempt("bad id", {})),
          outcome(service->adopt_own_cloud_metadata("bad id", 1, 1)),
          outcome(service->record_cloud_metadata_version("bad id", 1, 1)),
          outcome(service->apply_personal_favorites({{"bad id", true}})),
          outcome(service->open_metadata_conflicts({conflict})), outcome(service->apply_cloud_metadata({update}))})
        EXPECT_EQ(text, "Invalid identifier");
    EXPECT_EQ(outcome(service->verified_revision_content("ab")), "Invalid content hash");
}

TEST_F(OutboxState, RowsAreReadOldestFirstAndSettledByTheirOutcome) {
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"u1", "o9"}, {"l1", std::nullopt}}));
    auto rows = service->cloud_outbox().value();
    ASSERT_EQ(rows.size(), 2u);
    // The row queued first comes first, although "l1" sorts before "u1" by name.
    EXPECT_EQ(rows[0].skill_id, "u1");
    EXPECT_EQ(rows[0].metadata_generation, 0);
    EXPECT_EQ(rows[1].skill_id, "l1");
    // The two skills have different generations, 0 and 3, so a row that carried the wrong skill's
    // number would show.
    EXPECT_EQ(rows[1].metadata_generation, 3);

    ASSERT_TRUE(service->update_cloud_outbox(rows[0].id, "failed", std::string("boom"), 1));
    EXPECT_EQ(one("SELECT status, last_error, attempts, updated_at > created_at FROM cloud_outbox WHERE skill_id = 'u1'"),
              "failed|boom|1|1");
    // A row id that matches nothing is no error, and the comparison of the whole dump shows that
    // no other row was touched instead.
    const auto before = dump();
    EXPECT_EQ(outcome(service->update_cloud_outbox("nobody", "failed", std::nullopt, 1)), "ok");
    EXPECT_EQ(dump(), before);
    // The allowed states are enforced by the table itself, and the database's own message reaches
    // the caller unchanged.
    EXPECT_EQ(outcome(service->update_cloud_outbox(rows[0].id, "done", std::nullopt, 1)),
              "CHECK constraint failed: status IN ('pending','failed','conflict')");
}

// Between reading a row and deleting it, each step changes one thing: the generation, then the
// hash, then the slug. The delete reports success each time but leaves the row, so work queued in
// the meantime is not lost.
TEST_F(OutboxState, TheGuardedDeleteKeepsARowThatMoved) {
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"l1", std::nullopt}}));
    const auto read = service->cloud_outbox().value().at(0);

    ASSERT_TRUE(save_name("l1", "Edited"));  // a managed-field save raises the generation
    ASSERT_TRUE(service->delete_cloud_outbox_if_generation(read));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "1");

    // Read again, so that the earlier change of generation no longer counts and the new hash alone
    // must stop the delete.
    const auto again = service->cloud_outbox().value().at(0);
    testing::committed_skill(library, "l1", "Linked", "h4");
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"l1", std::nullopt}}));  // re-armed in place, another hash
    // The row keeps its id when it is queued again, which is why comparing ids would not be enough
    // to detect the change.
    EXPECT_EQ(service->cloud_outbox().value().at(0).id, again.id);
    ASSERT_TRUE(service->delete_cloud_outbox_if_generation(again));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "1");

    auto renamed = service->cloud_outbox().value().at(0);
    ASSERT_TRUE(service->set_cloud_upload_slug("l1", "other"));
    ASSERT_TRUE(service->delete_cloud_outbox_if_generation(renamed));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "1");

    // Nothing changes between this read and the delete, so the row goes at last.
    ASSERT_TRUE(service->delete_cloud_outbox_if_generation(service->cloud_outbox().value().at(0)));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "0");
}

TEST_F(OutboxState, RevisionContentIsHashedAgain) {
    const std::string source = dir / "sources/r";
    make_skill(source, "Rev");
    const std::string hash = store_revision("r", "Rev", source);
    const std::string content = library + "/Revisions/" + hash + "/content";
    EXPECT_EQ(service->verified_revision_content(hash).value(), content);
    std::string upper = hash;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The upper-case form is not refused as malformed, but it counts as a mismatch: the case of
    // the hex letters matters.
    EXPECT_EQ(outcome(service->verified_revision_content(upper)),
              "The committed revision no longer matches its content hash");
    testing::write_file(content + "/SKILL.md", "changed\n");
    EXPECT_EQ(outcome(service->verified_revision_content(hash)),
              "The committed revision no longer matches its content hash");
    std::filesystem::remove(content + "/SKILL.md");
    // The old file had to be removed first, since create_symlink fails on an existing path. With a
    // link inside, the folder cannot be hashed at all, and that error is passed on instead of the
    // mismatch text.
    std::filesystem::create_symlink("/etc/hostname", content + "/SKILL.md");
    const auto linked = outcome(service->verified_revision_content(hash));
    EXPECT_EQ(linked, outcome(fsops::hash_directory(content)));
    // The comparison above would also hold if both calls succeeded, so success is ruled out here.
    EXPECT_NE(linked, "ok");
}

TEST_F(OutboxState, FavouritesQueuedLocallyWinOverTheCloud) {
    sql("INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, favorite, created_at, updated_at) "
        "VALUES ('l1', 'Linked', 'p', 0, 't', 't'), ('u1', 'Unpublished', 'p', 0, 't', 't')");
    // Two requests for one skill fold into a single row that holds the last value, false, while
    // the generation counts both and becomes 2.
    ASSERT_TRUE(service->enqueue_cloud_favorite("l1", true));
    ASSERT_TRUE(service->enqueue_cloud_favorite("l1", false));
    auto queued = service->favorite_outbox().value();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_FALSE(queued[0].favorite);
    EXPECT_EQ(queued[0].generation, 2);
    // The cloud says true, but a local change is still waiting to be sent, so the skill is skipped
    // and counts as unchanged.
    EXPECT_EQ(service->apply_personal_favorites({{"l1", true}}).value(), 0u);
    models::CloudMetadataUpdate update;
    update.skill_id = "l1";
    update.title = "Linked";
    update.source.favorite = true;
    // The same rule must hold when the favourite arrives as part of a metadata update.
    ASSERT_TRUE(service->apply_cloud_metadata({update}));
    EXPECT_EQ(one("SELECT favorite FROM skill_catalog_metadata WHERE skill_id = 'l1'"), "0");

    // Generation 1 was replaced by the second request, so a sender that finished with the older
    // value must not remove the newer one.
    EXPECT_FALSE(service->delete_favorite_outbox_generation("l1", 1).value());
    EXPECT_EQ(testing::favorite_rows(library).size(), 1u);
    EXPECT_TRUE(service->delete_favorite_outbox_generation("l1", 2).value());
    EXPECT_TRUE(testing::favorite_rows(library).empty());
    EXPECT_EQ(outcome(service->delete_favorite_outbox("nobody")), "ok");

    // The first entry turns 0 into 1 and the repeat finds nothing to change, so the count is 1.
    EXPECT_EQ(service->apply_personal_favorites({{"u1", true}, {"u1", true}}).value(), 1u);
    // The entries are applied one by one without a rollback: u1 was 1, becomes 0, and stays so
    // although the next id is refused.
    auto refused = service->apply_personal_favorites({{"u1", false}, {"bad id", true}});
    EXPECT_EQ(outcome(refused), "Invalid identifier");
    EXPECT_EQ(one("SELECT favorite FROM skill_catalog_metadata WHERE skill_id = 'u1'"), "0");  // what came before stays
}

// A list long enough to read the states ahead counts and writes as a short one.
TEST_F(OutboxState, LongFavouriteListsWriteWhatChanges) {
    sql("INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, favorite, created_at, updated_at) "
        "VALUES ('l1', 'Linked', 'p', 0, 't', 't'), ('u1', 'Unpublished', 'p', 0, 't', 't')");
    ASSERT_TRUE(service->enqueue_cloud_favorite("l1", false));
    // With the loop below this makes 42 entries. The first has a queued local change and "nobody"
    // has no catalog row, so neither adds to the count.
    std::vector<std::pair<std::string, bool>> favorites = {{"l1", true}, {"nobody", true}};
    for (int i = 0; i < 20; ++i) {
        favorites.emplace_back("u1", true);
        // Each round changes u1 exactly once. It starts at 0: round 0 sets it by the first entry,
        // round 1 clears it by the second, round 2 sets it again. That gives 20 changes, and round
        // 19 leaves it at 0.
        favorites.emplace_back("u1", i % 2 == 0);  // a repeat changes nothing; every second flip does
    }
    EXPECT_EQ(service->apply_personal_favorites(favorites).value(), 20u);
    EXPECT_EQ(one("SELECT favorite FROM skill_catalog_metadata WHERE skill_id = 'u1'"), "0");
    EXPECT_EQ(one("SELECT favorite FROM skill_catalog_metadata WHERE skill_id = 'l1'"), "0");

    // The list is replayed from 0 and ends at 0 again, then this entry sets 1. The bad id stops
    // the run before the last entry could clear it, so 1 remains.
    favorites.emplace_back("u1", true);
    favorites.emplace_back("bad id", false);
    favorites.emplace_back("u1", false);
    EXPECT_EQ(outcome(service->apply_personal_favorites(favorites)), "Invalid identifier");
    EXPECT_EQ(one("SELECT favorite FROM skill_catalog_metadata WHERE skill_id = 'u1'"), "1");  // what came before stays
}

TEST_F(OutboxState, RolesGoOnTheOrganizationsLinksInOrder) {
    testing::committed_skill(library, "l2", "Two", "h5");
    testing::committed_skill(library, "l3", "Three", "h6");
    sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, "
        "slug) VALUES ('l2', 'o2', 'Org Two', 'team', 'c2', 'two'), ('l3', 'o3', 'Org Three', 'team', 'c3', 'three')");
    // Organization o1 appears twice, and the later role, owner, wins. o3 is not named, so the role
    // on its link stays NULL and the query shows a dash.
    ASSERT_TRUE(service->remember_organization_roles(
        {{"o1", OrganizationRole::Admin}, {"o2", OrganizationRole::Member}, {"o1", OrganizationRole::Owner}}));
    const auto roles = rows("SELECT skill_id || ':' || COALESCE(organization_role, '-') FROM cloud_links ORDER BY skill_id");
    EXPECT_THAT(roles, ElementsAre("l1:owner", "l2:member", "l3:-"));
    // The quote in this id would end a string pasted into SQL. Taken as a plain value it matches
    // no link, so the table and its roles stay as they were.
    ASSERT_TRUE(service->remember_organization_roles({{"o'); DROP TABLE cloud_links;--", OrganizationRole::Admin}}));
    EXPECT_EQ(rows("SELECT skill_id || ':' || COALESCE(organization_role, '-') FROM cloud_links ORDER BY skill_id"),
              roles);
    // The remembered role has an effect: a plain member may not rename a skill of the
    // organization, and the refusal names it.
    EXPECT_EQ(outcome(save_name("l2", "Renamed")), "Managed by Org Two. Ask an admin to change it.");
}

TEST_F(OutboxState, AnUploadWithoutVersionRecordsNone) {
    CloudLinkRecord record{"u1", "o1", "Org One", true, "cloud-u1", "unpublished", "rev-1", "h1", std::nullopt,
                           now(), std::nullopt, std::nullopt};
    ASSERT_TRUE(service->record_cloud_upload(record));
    // Both the link and the record of the installed revision must keep NULL, rather than a made-up
    // version such as 0.
    EXPECT_EQ(one("SELECT cloud_revision_version FROM cloud_links WHERE skill_id = 'u1'"), "NULL");
    EXPECT_EQ(one("SELECT cloud_revision_version FROM cloud_revision_installs WHERE skill_id = 'u1'"), "NULL");
    auto state = service->app_state();
    ASSERT_TRUE(state) << state.error().message();
    const auto text = json::write_text(*state);
    // The key is written with an explicit null instead of being left out, so a reader of the state
    // still finds the field.
    EXPECT_NE(text.find(R"("cloudRevisionVersion":null)"), std::string::npos);
}

}  // namespace
}  // namespace quenmarrow::service
