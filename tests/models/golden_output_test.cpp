// Byte-exact JSON text of the records that cross to the front end or into
// storage: key order, null versus left-out keys, enumeration texts.
#include <gtest/gtest.h>

#include "models/cloud_import_source.h"
#include "models/documents.h"
#include "models/settings.h"

namespace quenmarrow::models {
namespace {

TEST(GoldenOutput, UnconfiguredAppState) {
    // reviewCount is written twice, once inside library and once at the top level. Unset texts of
    // the library are null, while the lists are empty arrays.
    EXPECT_EQ(
        json::write_text(AppState::unconfigured()),
        R"({"library":{"rootPath":null,"status":"unconfigured","skillCount":0,"placementCount":0,)"
        R"("reviewCount":0,"errorMessage":null},"skills":[],"publishers":[],"packs":[],"reviewCount":0})");
}

TEST(GoldenOutput, SkillSummaryWithoutMetadataWritesAllKeys) {
    // Only the id, the title, the publisher name and its evidence are set. The rest of the
    // expected text comes from the record's defaults, so changing a default such as unmanaged or
    // global fails here.
    SkillSummary skill;
    skill.id = "s1";
    skill.title = std::string(kUnidentifiedSkillTitle);
    skill.publisher_name = std::string(kMetadataRequiredPublisher);
    skill.publisher_evidence = {PublisherEvidenceKind::None, std::nullopt, std::string(kNoPublisherEvidence)};
    EXPECT_EQ(
        json::write_text(skill),
        R"({"id":"s1","title":"Unidentified skill","description":null,"publisherName":"Metadata required",)"
        R"("currentRevisionHash":null,"placementCount":0,"status":"unmanaged","sourceKind":"global",)"
        R"("readOnly":false,"publisherEvidence":{"kind":"none","value":null,)"
        R"("source":"No publisher evidence was found"},"issueKind":null,"compatibleAgents":[],)"
        R"("metadataStatus":"required","publisherId":null,"primaryPackId":null,"artwork":null,)"
        R"("categories":[],"tags":[],"favorite":false,"cloud":null,"uploadStatus":"none"})");
    // Counts the top-level keys of the value form, so publisherEvidence is one of the 21. A key
    // that only one of the two forms left out would show up as a difference from the text above.
    EXPECT_EQ(json::to_value(skill).size(), 21u);
}

TEST(GoldenOutput, CloudLinkWithEveryOptionalNull) {
    // The four texts are the only members set here; personal and downloaded in the expected text
    // are defaults of the two enumerations.
    CloudLink link;
    link.organization_id = "o1";
    // The name mixes non-ASCII letters with quotes: the letters are written as they are and only
    // the quotes gain a backslash. The expected text is a raw literal, so its backslashes are real
    // output characters.
    link.organization_name = "Ünïcode \"Org\"";
    link.cloud_skill_id = "c1";
    link.slug = "slug";
    EXPECT_EQ(json::write_text(link),
              R"({"organizationId":"o1","organizationName":"Ünïcode \"Org\"","organizationKind":"personal",)"
              R"("organizationRole":null,"cloudSkillId":"c1","slug":"slug","cloudRevisionId":null,)"
              R"("cloudRevisionHash":null,"cloudRevisionVersion":null,"cloudMetadataVersion":null,)"
              R"("downloadedHash":null,"localSkillId":null,"syncStatus":"downloaded","lastSyncedAt":null,)"
              R"("pinnedRevisionId":null,"previousRevision":null})");
    // The value form must hold the same 16 keys as the text, which shows that unset members stay
    // as null there too.
    EXPECT_EQ(json::to_value(link).size(), 16u);
}

// Sets each optional and list, so no null or empty array can hide a member that was mixed up with
// another. The two flags at the end differ for the same reason. Designated initialisers must
// follow the declaration order, so moving a member in the record means moving it here.
CloudImportSource full_source() {
    return CloudImportSource{.organization_id = "org",
                             .organization_name = "Team",
                             .organization_kind = OrganizationKind::Team,
                             .organization_role = OrganizationRole::Admin,
                             .cloud_skill_id = "cs",
                             .slug = "sl",
                             .cloud_revision_id = "r2",
                             .cloud_revision_version = -7,
                             .publisher = CloudImportPublisher{"p", "Pub"},
                             .pack = CloudImportPack{"k", "Pack", 3},
                             .categories = {"a"},
                             .compatible_agents = {"claude"},
                             .favorite = true,
                             .tags = {"t"},
                             .notes = "n",
                             .artwork = "art",
                             .metadata_version = 4,
                             .chosen_revision = true,
                             .current_target = false};
}

TEST(GoldenOutput, CloudImportSourceTextAndValue) {
    CloudImportSource source = full_source();
    // The negative revision version shows that the sign survives writing. Keys follow the
    // declaration order, also inside publisher and pack.
    EXPECT_EQ(json::write_text(source),
              R"({"organizationId":"org","organizationName":"Team","organizationKind":"team",)"
              R"("organizationRole":"admin","cloudSkillId":"cs","slug":"sl","cloudRevisionId":"r2",)"
              R"("cloudRevisionVersion":-7,"publisher":{"id":"p","displayName":"Pub"},)"
              R"("pack":{"id":"k","displayName":"Pack","sortOrder":3},"categories":["a"],)"
              R"("compatibleAgents":["claude"],"favorite":true,"tags":["t"],"notes":"n","artwork":"art",)"
              R"("metadataVersion":4,"chosenRevision":true,"currentTarget":false})");
    // Sorting reaches the nested records: pack goes from id, displayName, sortOrder to
    // displayName, id, sortOrder. The lists keep their own order.
    EXPECT_EQ(
        json::write_value_text(source),
        R"({"artwork":"art","categories":["a"],"chosenRevision":true,"cloudRevisionId":"r2",)"
        R"("cloudRevisionVersion":-7,"cloudSkillId":"cs","compatibleAgents":["claude"],)"
        R"("currentTarget":false,"favorite":true,"metadataVersion":4,"notes":"n","organizationId":"org",)"
        R"("organizationKind":"team","organizationName":"Team","organizationRole":"admin",)"
        R"("pack":{"displayName":"Pack","id":"k","sortOrder":3},"publisher":{"displayName":"Pub","id":"p"},)"
        R"("slug":"sl","tags":["t"]})");
}

// With five texts set and the rest left alone, unset optionals come out as null and empty lists as
// []. No key is dropped, unlike the projectId of a restore copy.
TEST(GoldenOutput, CloudImportSourceWithDefaultsWritesEveryKey) {
    CloudImportSource source;
    source.organization_id = "o";
    source.organization_name = "O";
    source.cloud_skill_id = "c";
    source.slug = "s";
    source.cloud_revision_id = "r";
    EXPECT_EQ(json::write_text(source),
              R"({"organizationId":"o","organizationName":"O","organizationKind":"personal",)"
              R"("organizationRole":null,"cloudSkillId":"c","slug":"s","cloudRevisionId":"r",)"
              R"("cloudRevisionVersion":null,"publisher":null,"pack":null,"categories":[],)"
              R"("compatibleAgents":[],"favorite":false,"tags":[],"notes":null,"artwork":null,)"
              R"("metadataVersion":null,"chosenRevision":false,"currentTarget":false})");
}

TEST(GoldenOutput, RestoreCopyLeavesOutAbsentProject) {
    // An unset project leaves no projectId key at all. A reader of this text must therefore take a
    // missing key as no project, not wait for null.
    RestoreCopy copy{"p1", "claude", std::nullopt, "/x", RestoreCopyAction::KeepLocalEdits};
    EXPECT_EQ(json::write_text(copy),
              R"({"placementId":"p1","agentId":"claude","path":"/x","action":"keep_local_edits"})");
    // Once set, the key appears between agentId and path, its place in the declaration order, and
    // not at the end.
    copy.project_id = "pr";
    EXPECT_EQ(
        json::write_text(copy),
        R"({"placementId":"p1","agentId":"claude","projectId":"pr","path":"/x","action":"keep_local_edits"})");
}

TEST(GoldenOutput, ImportFailedWithoutField) {
    // The text given to command_error is not repeated in the output: the record has the code
    // INTERNAL and a general message.
    ImportFailedDto failed{command_error("Drop exactly one local skill folder at a time"), "drop"};
    // Stops early if a field was set, since the comparison below expects no field key and would
    // otherwise fail with a less clear message.
    ASSERT_FALSE(failed.error.field);
    EXPECT_EQ(
        json::write_text(failed),
        R"({"error":{"code":"INTERNAL","message":"The native operation could not be completed safely.",)"
        R"("recoverable":true},"source":"drop"})");
}

TEST(GoldenOutput, SettingsWithoutConditionalKeys) {
    // Only the library root is set, so this also fixes the defaults: automatic updates on, 15
    // minutes apart, and onboarding completed. The two bookmark keys and projectFolders are left
    // out when unset or empty, but an empty agentFolders is still written as {}. The file text is
    // indented and ends with a newline.
    Settings settings;
    settings.library_root = "/lib";
    EXPECT_EQ(settings_file_text(settings),
              "{\n"
              "  \"libraryRoot\": \"/lib\",\n"
              "  \"agentFolders\": {},\n"
              "  \"foldersConfirmed\": false,\n"
              "  \"onboardingCompleted\": true,\n"
              "  \"autoUpdate\": true,\n"
              "  \"autoUpdateIntervalMinutes\": 15\n"
              "}\n");
}

TEST(GoldenOutput, SettingsWithConditionalKeysInKeyOrder) {
    Settings settings;
    settings.library_root = "/lib";
    settings.library_bookmark = "Ym0=";
    // The entries are given with codex before claude and p2 before p1, yet the file lists them
    // sorted. The text therefore does not depend on the order in which folders were added.
    settings.agent_folders = {{"codex", "/c"}, {"claude", "/a"}};
    settings.agent_bookmarks = {{"codex", "Yw=="}};
    settings.folders_confirmed = true;
    settings.onboarding_completed = false;
    // A project's bookmark follows the same rule as the library's: p1 has one and writes it, p2
    // has none and writes only its path.
    settings.project_folders = {{"p2", {"/p2", std::nullopt}}, {"p1", {"/p1", "YQ=="}}};
    settings.auto_update = false;
    // The interval is written as it stands in the record, so a large value such as 5000 reaches
    // the file unchanged.
    settings.auto_update_interval_minutes = 5000;
    EXPECT_EQ(settings_file_text(settings),
              "{\n"
              "  \"libraryRoot\": \"/lib\",\n"
              "  \"libraryBookmark\": \"Ym0=\",\n"
              "  \"agentFolders\": {\n"
              "    \"claude\": \"/a\",\n"
              "    \"codex\": \"/c\"\n"
              "  },\n"
              "  \"agentBookmarks\": {\n"
              "    \"codex\": \"Yw==\"\n"
              "  },\n"
              "  \"foldersConfirmed\": true,\n"
              "  \"onboardingCompleted\": false,\n"
              "  \"projectFolders\": {\n"
              "    \"p1\": {\n"
              "      \"path\": \"/p1\",\n"
              "      \"bookmark\": \"YQ==\"\n"
              "    },\n"
              "    \"p2\": {\n"
              "      \"path\": \"/p2\"\n"
              "    }\n"
              "  },\n"
              "  \"autoUpdate\": false,\n"
              "  \"autoUpdateIntervalMinutes\": 5000\n"
              "}\n");
}

TEST(GoldenOutput, CatalogRecordsWriteNullsAndEmptyLists) {
    // An unverified publisher of local provenance is what the defaults give. The three unset texts
    // are written as null instead of being left out.
    Publisher publisher;
    publisher.id = "p";
    publisher.display_name = "P";
    EXPECT_EQ(json::write_text(publisher),
              R"({"id":"p","displayName":"P","shortDescription":null,"artwork":null,"homepage":null,)"
              R"("verified":false,"provenance":"local"})");
    // Sets the required texts and one enumeration; the unset optionals become null and the four
    // lists become []. VerifiedCloud is written in lower case with an underscore, which readers of
    // the text depend on.
    SkillCatalogMetadata metadata;
    metadata.skill_id = "s";
    metadata.display_name = "S";
    metadata.publisher_id = "p";
    metadata.provenance = CatalogProvenance::VerifiedCloud;
    metadata.created_at = "c";
    metadata.updated_at = "u";
    EXPECT_EQ(
        json::write_text(metadata),
        R"({"skillId":"s","displayName":"S","shortDescription":null,"longDescription":null,)"
        R"("publisherId":"p","primaryPackId":null,"packIds":[],"artwork":null,"categories":[],"tags":[],)"
        R"("compatibleAgents":[],"notes":null,"favorite":false,"provenance":"verified_cloud",)"
        R"("createdAt":"c","updatedAt":"u"})");
}

TEST(GoldenOutput, OrganizationHasPersonalFlagAndNoKind) {
    // The values are given by position: id, name, slug, role and the personal flag. The two rows
    // differ in each of them, so a swapped member changes the text.
    std::vector<Organization> organizations{{"o1", "Mine", "mine", OrganizationRole::Owner, true},
                                            {"o2", "Team", "team", OrganizationRole::Member, false}};
    EXPECT_EQ(json::write_text(organizations),
              R"([{"id":"o1","name":"Mine","slug":"mine","role":"owner","personal":true},)"
              R"({"id":"o2","name":"Team","slug":"team","role":"member","personal":false}])");
}

TEST(GoldenOutput, ReviewItemNullsAndSortedDetails) {
    // The path is given first and declaredName second, but the generic value sorts its keys, so
    // the expected details are the other way round. The null inside is content and is kept. The
    // surrounding record still follows its declaration order.
    auto details = json::parse_value(R"({"path":"/p","declaredName":null})");
    ASSERT_TRUE(details);
    ReviewItem review{"r1", "local_changes", std::nullopt, std::nullopt, *details, "open", "t"};
    EXPECT_EQ(json::write_text(review),
              R"({"id":"r1","kind":"local_changes","skillId":null,"placementId":null,)"
              R"("details":{"declaredName":null,"path":"/p"},"status":"open","createdAt":"t"})");
    // An empty list of items must give a count of 0 and still write both keys.
    EXPECT_EQ(json::write_text(review_changed({})), R"({"items":[],"reviewCount":0})");
}

TEST(GoldenOutput, UpdateDestinationValueIsSorted) {
    // The same record in both forms: in the text placementId comes first and the unset hash is
    // null; in the value placementId moves to the end because the keys are sorted.
    UpdateDestination destination{"p", "a", "/x", std::nullopt, false};
    EXPECT_EQ(json::write_text(destination),
              R"({"placementId":"p","agentId":"a","path":"/x","hash":null,"localEdits":false})");
    EXPECT_EQ(json::write_value_text(destination),
              R"({"agentId":"a","hash":null,"localEdits":false,"path":"/x","placementId":"p"})");
}

TEST(GoldenOutput, SkillEntrypointStates) {
    // The status key tells the states apart and comes first. A missing entry point has no content
    // of its own, so the tag is all that is written.
    EXPECT_EQ(json::write_text(SkillEntrypoint{EntrypointMissing{}}), R"({"status":"missing"})");
    EXPECT_EQ(json::write_text(SkillEntrypoint{EntrypointReady{"# Hi"}}),
              R"({"status":"ready","markdown":"# Hi"})");
    // Only the reason is passed in, and the matching message comes from unreadable_entrypoint.
    // These reasons are written with a hyphen, as in invalid-text, while other enumerations here
    // use an underscore, as in needs_review.
    EXPECT_EQ(json::write_text(unreadable_entrypoint(UnreadableReason::InvalidText)),
              R"({"status":"unreadable","message":"SKILL.md is not valid UTF-8.","reason":"invalid-text"})");
    EXPECT_EQ(json::write_text(unreadable_entrypoint(UnreadableReason::TooLarge)),
              R"({"status":"unreadable","message":"SKILL.md is too large to preview (limit: 1 MiB).",)"
              R"("reason":"too-large"})");
}

TEST(GoldenOutput, CommandResultsAndEvents) {
    // An unset optional at the top level is written as the bare word null, so the text is valid
    // JSON even without a result.
    EXPECT_EQ(json::write_text(std::optional<ConfirmResult>{}), "null");

    // Apart from one agent, this shows the defaults. onboardingCompleted is false here although a
    // default Settings has it true, so the two records must not be taken to share their defaults.
    FolderConfiguration configuration;
    configuration.agents = {{"claude", "Claude Code", std::nullopt}};
    EXPECT_EQ(json::write_text(configuration),
              R"({"libraryRoot":null,"confirmed":false,"onboardingCompleted":false,)"
              R"("agents":[{"id":"claude","label":"Claude Code","path":null}],"autoUpdate":true,)"
              R"("autoUpdateIntervalMinutes":15})");

    // The plan has no operations and is wrapped whole under the plan key, with source beside it
    // and not inside it.
    ChangePlan plan{"id1", "import", ChangePlanStatus::NeedsReview, {}, "t"};
    EXPECT_EQ(
        json::write_text(ImportPreparedDto{plan, "drop"}),
        R"({"plan":{"id":"id1","kind":"import","status":"needs_review","operations":[],"createdAt":"t"},)"
        R"("source":"drop"})");

    // Only the two ends are compared, because the full text of an unconfigured state is fixed by
    // the first test. The ending shows that the state closes before reason is written.
    InventoryChangedDto changed{AppState::unconfigured(), InventoryChangeReason::CloudDownloadPrepared};
    std::string text = json::write_text(changed);
    EXPECT_TRUE(text.starts_with(R"({"state":{"library":)")) << text;
    EXPECT_TRUE(text.ends_with(R"("reviewCount":0},"reason":"cloud_download_prepared"})")) << text;
}

TEST(GoldenOutput, InventoryReasonsInTheirOrder) {
    // The position in this list is the enumerator's numeric value. Inserting or moving an
    // enumerator shifts the later ones and fails the loop, but one added at the end needs its text
    // here too, since the loop stops at the array's size.
    const char* texts[] = {"library_configured",        "scan_completed",        "change_plan_completed",
                           "filesystem_reconciled",     "cloud_upload",          "metadata_changed",
                           "cloud_update_available",    "cloud_update_applied",  "cloud_update_needs_review",
                           "cloud_update_held",         "cloud_update_renamed",  "cloud_update_failed",
                           "cloud_pin_released",        "cloud_download_prepared"};
    // The cast relies on the enumerators being numbered from 0 without gaps; index 0 must give
    // library_configured and index 13 cloud_download_prepared.
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(json::write_text(static_cast<InventoryChangeReason>(i)), "\"" + std::string(texts[i]) + "\"") << i;
    // Checks the way back from text to enumerator, for the last entry only.
    EXPECT_EQ(json::enum_from_text<InventoryChangeReason>("cloud_download_prepared"),
              InventoryChangeReason::CloudDownloadPrepared);
}

}  // namespace
}  // namespace quenmarrow::models
