// Writes sample native records with the core's own JSON writers, one file per
// record, for the page's contract test (tests/contract). Every optional value
// is filled where the record allows it, so every key a writer can emit shows.
// Write the samples again after a record changes (ctest "contract_samples"
// fails until then):
//   cmake --build <build> --target contract_samples &&
//   <build>/contract_samples web/tests/contract/samples
#include <cstdio>
#include <fstream>
#include <string>

#include "cloud/catalog/library_view.h"
#include "models/automatic_install.h"
#include "models/change_plan.h"
#include "models/cloud_links.h"
#include "models/cloud_metadata.h"
#include "models/cloud_import_source.h"
#include "models/cloud_session.h"
#include "models/documents.h"
#include "models/library_state.h"
#include "models/reviews.h"
#include "models/sync_bridge.h"
#include "reviews/library_local_changes.h"
#include "reviews/review_details.h"
#include "reviews/update_reviews.h"

using namespace quenmarrow;
using namespace quenmarrow::models;

namespace {

// The parentheses matter: with braces, std::string would take 64 and 'a' as a list of two
// characters instead of 64 repeated ones. This hash and hash_b must differ, so a record that holds
// both shows which key got which.
const std::string hash_a(64, 'a');
const std::string hash_b(64, 'b');

// Gives the link used both alone, as the CloudLink sample, and inside the skill of app_state(), so
// an edit here changes the AppState and InventoryCloudUpdateAvailable samples too.
CloudLink full_link() {
    // The values agree with each other: the downloaded hash_a is not the cloud's hash_b, which
    // fits the status UpdateAvailable, while the pinned and the previous revision are both rev-1.
    // Designated initializers must keep the order in which the struct declares its fields.
    return CloudLink{.organization_id = "org-1",
                     .organization_name = "Team",
                     .organization_kind = OrganizationKind::Team,
                     .organization_role = OrganizationRole::Admin,
                     .cloud_skill_id = "cloud-1",
                     .slug = "writer",
                     .cloud_revision_id = "rev-2",
                     .cloud_revision_hash = hash_b,
                     .cloud_revision_version = 2,
                     .cloud_metadata_version = 3,
                     .downloaded_hash = hash_a,
                     .local_skill_id = "skill-1",
                     .sync_status = CloudSyncStatus::UpdateAvailable,
                     .last_synced_at = "2025-01-01T00:00:00+00:00",
                     .pinned_revision_id = "rev-1",
                     .previous_revision = PreviousCloudRevision{hash_a, "rev-1", 1}};
}

// Builds a library with one skill, one publisher and one pack that refer to each other by id. main
// writes it twice, as AppState and as the state inside InventoryCloudUpdateAvailable.
AppState app_state() {
    SkillSummary skill;
    skill.id = "skill-1";
    skill.title = "Writer";
    skill.description = "Writes";
    skill.publisher_name = "Acme";
    skill.current_revision_hash = hash_a;
    skill.placement_count = 1;
    skill.status = SkillStatus::Managed;
    skill.source_kind = SkillSourceKind::Managed;
    skill.publisher_evidence = {PublisherEvidenceKind::Frontmatter, "Acme", "SKILL.md front matter"};
    skill.issue_kind = SkillIssueKind::Duplicate;
    skill.compatible_agents = {"claude"};
    skill.metadata_status = MetadataStatus::Ready;
    // This id and the pack id below must match the entries of state.publishers and state.packs
    // further down, or the sample would show a skill that points at nothing.
    skill.publisher_id = "pub-1";
    skill.primary_pack_id = "pack-1";
    skill.artwork = "spark";
    skill.categories = {"writing"};
    skill.tags = {"docs"};
    skill.favorite = true;
    skill.cloud = full_link();
    skill.upload_status = UploadStatus::Pending;

    AppState state;
    // Filled by position, so a field added in the middle of LibraryState would shift the values
    // after it. The last value stays empty, which shows what the writer does when it is absent.
    state.library = LibraryState{"/home/user/Library", LibraryStatus::Ready, 1, 1, 0, std::nullopt};
    state.skills = {skill};
    state.publishers = {Publisher{"pub-1", "Acme", "Tools", "spark", "https://acme.test", true,
                                  CatalogProvenance::VerifiedCloud}};
    // The second value is the id of the publisher above, so skill, pack and publisher form one
    // closed set.
    state.packs = {Pack{"pack-1", "pub-1", "Docs", "Writing", "spark", "navy", 2, CatalogProvenance::Local}};
    return state;
}

// Describes one skill folder with two files, with SKILL.md as the document on display. The path
// must be among the listed documents, and the text, its length and the entrypoint must agree.
SkillDocument skill_document() {
    SkillDocument document;
    document.skill_id = "skill-1";
    document.content_hash = hash_a;
    document.source = DocumentSource::Revision;
    document.is_current = true;
    document.path = "SKILL.md";
    document.documents = {"SKILL.md", "notes.md"};
    document.files = {"SKILL.md", "notes.md"};
    document.markdown = "# Writer\n";
    // Counts the bytes of the markdown above: eight for "# Writer" and one for the newline. Change
    // the two together.
    document.byte_length = 9;
    // Carries the same text as markdown, because the path shown is the entrypoint itself.
    document.entrypoint = EntrypointReady{"# Writer\n"};
    return document;
}

// Used twice: by the CommitImport operation of the plan and by the cloud_apply value of the
// metadata conflict. An edit here changes both the ChangePlan and the MetadataConflictReview
// samples.
CloudImportSource import_source() {
    return CloudImportSource{.organization_id = "org-1",
                             .organization_name = "Team",
                             .organization_kind = OrganizationKind::Team,
                             .organization_role = OrganizationRole::Member,
                             .cloud_skill_id = "cloud-1",
                             .slug = "writer",
                             .cloud_revision_id = "rev-2",
                             .cloud_revision_version = 2,
                             .publisher = CloudImportPublisher{"pub-1", "Acme"},
                             .pack = CloudImportPack{"pack-1", "Docs", 1},
                             .categories = {"writing"},
                             .compatible_agents = {"claude"},
                             .favorite = false,
                             .tags = {"docs"},
                             .notes = "n",
                             .artwork = "spark",
                             .metadata_version = 3,
                             .chosen_revision = true,
                             .current_target = true};
}

// Puts one operation of each kind used here into a single plan, so one file shows their different
// shapes. The list is about shape, not a sequence to run: it imports, refreshes and restores the
// same skill in one go.
ChangePlan plan_of_every_operation() {
    // The two preconditions cover both forms: nothing at the target, hence no fingerprint value,
    // and an existing directory with one. PlaceSkill takes the first, RefreshPlacement the second.
    const PathPrecondition absent{"absent", std::nullopt};
    const PathPrecondition directory{"directory", "fp"};
    // The local state that ConfirmReviewedUpdate carries: hash_a at rev-1, version 1, with one
    // destination. The operation itself moves to rev-2 with hash_b, so old and new values stay
    // distinct in the output.
    const LocalUpdateState reviewed{hash_a, hash_a, {UpdateDestination{"placement-1", "claude", "/home/user/.claude/skills/writer", hash_a, false}},
                                    "rev-1", "rev-1", 1};
    // The two declared name changes differ on purpose of coverage: RestoreRevision has an earlier
    // name, "writer", and ConfirmReviewedUpdate has none. The initializers are positional, so a
    // new field in any of these structs must be matched here in its declared place.
    std::vector<PlanOperation> operations = {
        CommitImport{"skill-1", true, "Writer", "Writes", "Acme", hash_a, "Staging/s/content", "/home/user/writer", 2, 20,
                     import_source()},
        PlaceSkill{"skill-1", "claude", "/home/user/.claude/skills/writer", PlacementMode::ManagedCopy, absent, hash_a,
                   hash_a, "project-1"},
        RefreshPlacement{"skill-1", "placement-1", "claude", "project-1", "/home/user/site/.claude/skills/writer",
                         directory, hash_a, hash_b, "review-1"},
        CommitExternalChange{"review-1", "skill-1", hash_b, "Staging/e/content", 2, 20},
        RestoreRevision{"skill-1", hash_a, hash_b, hash_b,
                        CloudRestoreTarget{"rev-1", 1, 2,
                                           {RestoreCopy{"placement-1", "claude", "project-1", "/home/user/x",
                                                        RestoreCopyAction::KeepLocalEdits}}},
                        DeclaredNameChange{"writer", "author"}},
        ConfirmReviewedUpdate{"skill-1", "review-1", "0123456789abcdef0123456789abcdef", "rev-2", hash_b, 2, reviewed,
                              DeclaredNameChange{std::nullopt, "author"}, PinOutcome{PinOutcomePin{"rev-2", 2}}},
    };
    return ChangePlan{"plan-1", "import", ChangePlanStatus::Prepared, operations, "2025-01-01T00:00:00+00:00"};
}

// The common base of the review samples. It is written by itself as ReviewItem, without details
// set, and review_of() starts from it, so a changed id or time here shows in each review built
// that way.
ReviewItem review_item() {
    ReviewItem item;
    item.id = "review-1";
    item.kind = "drift";
    item.skill_id = "skill-1";
    item.placement_id = "placement-1";
    item.status = "open";
    item.created_at = "2025-01-01T00:00:00+00:00";
    return item;
}

// The review item of these details, as the database stores and lists it.
ReviewItem review_of(std::string kind, std::optional<std::string> placement_id, json::Value details,
                     bool token) {
    // Id, skill, status and creation time come from the base item. The placement is always
    // overwritten, so passing std::nullopt removes the base's "placement-1" instead of keeping it.
    ReviewItem item = review_item();
    item.kind = std::move(kind);
    item.placement_id = std::move(placement_id);
    // The token is added to the JSON here, after the details writer has run, and must go in before
    // details is moved into the item. It is a fixed text, so repeated runs give the same file.
    if (token) details["reviewToken"] = "0b3c4f1e-8a7d-4c2b-9e6f-5a4d3c2b1a09";
    item.details = std::move(details);
    return item;
}

// One modified file from hash_a to hash_b, shared by the copy, library and update reviews. The
// counts 0, 0, 1 must match the list, which holds a single entry of kind "modified".
fsops::DiffSummary diff_summary() {
    fsops::FileDiff modified;
    modified.path = "SKILL.md";
    modified.kind = "modified";
    modified.before_size = 9;
    // "# Writer v2" and its newline make 12 bytes, against 9 for the text before. Sizes, texts and
    // the unified diff describe the same edit and need changing together.
    modified.after_size = 12;
    modified.before_hash = hash_a;
    modified.after_hash = hash_b;
    modified.before_text = "# Writer\n";
    modified.after_text = "# Writer v2\n";
    modified.unified_diff = "@@ -1 +1 @@\n-# Writer\n+# Writer v2\n";
    return fsops::DiffSummary{0, 0, 1, {modified}};
}

// A placed copy edited on this computer: the copied revision is hash_a and the local content
// hash_b, in line with the before and after sides of diff_summary(). The placement id appears in
// the item and in the details, and the two must agree.
ReviewItem copy_local_change() {
    return review_of(
        "local_changes", "placement-1",
        reviews::copy_local_change_details({.cloud_revision_hash = hash_b,
                                            .copied_revision_hash = hash_a,
                                            .declared_name = DeclaredNameChange{"writer", "author"},
                                            .diff = diff_summary(),
                                            .local_hash = hash_b,
                                            .path = "/home/user/.claude/skills/writer",
                                            .placement_id = "placement-1",
                                            .skill_id = "skill-1"}),
        true);
}

// Holds what both library samples share. Diff, local hash and summary are left alone, because
// those are where the readable and the unreadable case part.
reviews::LibraryLocalChange library_change() {
    reviews::LibraryLocalChange change;
    change.candidate_revision_id = "rev-2";
    change.candidate_revision_version = 2;
    change.cloud_revision_hash = hash_b;
    change.path = "/home/user/Library/Skills/skill-1/content";
    change.skill_id = "skill-1";
    return change;
}

// The readable case: the library copy could be compared, so it has a diff and a local hash. There
// is no placement, since the change is in the library's own folder.
ReviewItem library_local_change() {
    auto change = library_change();
    change.diff = diff_summary();
    change.local_hash = hash_a;
    return review_of("local_changes", std::nullopt, reviews::library_local_change_details(change), true);
}

// The unreadable case: without a diff or a local hash, only the summary tells what happened. Its
// text comes from the core's constant, so a new wording there reaches the sample without an edit
// here.
ReviewItem unreadable_library_local_change() {
    auto change = library_change();
    change.summary = std::string(reviews::kUnreadableLibraryCopy);
    return review_of("local_changes", std::nullopt, reviews::library_local_change_details(change), true);
}

// The path in copy_states must equal the one in copies, as it is the key that ties a state to its
// copy. This review gets no token, unlike the local change and update reviews.
ReviewItem update_failed() {
    return review_of(
        "update_failed", std::nullopt,
        reviews::update_failed_details(
            {.copies = {"/home/user/.claude/skills/writer"},
             .copy_states = {{"/home/user/.claude/skills/writer", "kept_concurrent_change"}},
             .message = "The native operation could not be completed safely.",
             .plan_id = "plan-1",
             .plan_kind = "cloud_update",
             .reason = "failed",
             .skill_id = "skill-1",
             .summary =
                 "The update of Writer did not finish. Quenmarrow put back what it could; anything that "
                 "changed meanwhile was left as it is and its earlier state was kept aside.",
             .working_state = "restored"}),
        false);
}

// A chosen revision's review that renames the skill: every optional value set.
reviews::UpdateReviewDetails chosen_update_details() {
    // Goes from installed rev-1, version 1, hash_a to candidate rev-2, version 2, hash_b.
    // pinned_update_review() starts from this record too, so a value changed here also appears
    // there unless that function overwrites it.
    return {.candidate = {"rev-2", hash_b, 2},
            .chosen_revision = true,
            .cloud_skill_id = "cloud-1",
            .declared_name = DeclaredNameChange{"writer", "author"},
            .destinations = {UpdateDestination{"placement-1", "claude", "/home/user/.claude/skills/writer", hash_a,
                                               true}},
            .diff = diff_summary(),
            .installed_hash = hash_a,
            .installed_revision_id = "rev-1",
            .installed_revision_version = 1,
            .installed_version = 1,
            .local_hash = hash_a,
            .organization_id = "org-1",
            .pinned_revision_id = "rev-1",
            .reason = "content",
            .skill_id = "skill-1",
            .slug = "writer",
            .summary = "You kept v1 on this computer, so Quenmarrow waits for your decision."};
}

ReviewItem update_review() {
    return review_of("update_review", std::nullopt, reviews::update_review_details(chosen_update_details()), true);
}

// A pinned skill's update review as the check opens it: same name, not chosen.
ReviewChangedDto pinned_update_review() {
    // Takes the full record and clears what a chosen, renaming update has. Fields not touched
    // below, such as the installed revision and the diff, stay as they were.
    auto details = chosen_update_details();
    details.candidate = {"rev-3", hash_b, 3};
    details.chosen_revision = false;
    details.declared_name.reset();
    details.destinations[0].local_edits = false;
    details.reason = "pinned";
    LocalUpdateState state;
    // Must follow the change to local_edits above, since the summary is worked out from this copy
    // of the destinations.
    state.destinations = details.destinations;
    // Lets the core word the summary rather than fixing the text here, so candidate, diff and
    // destinations must have their final values by now. The candidate is version 3, and the 1
    // passed beside it matches the installed version.
    details.summary = reviews::update_summary("Writer", details.candidate, 1, details.diff, state);
    // Wraps a list of one review in the event record, so this sample shows the event's shape
    // around a review, while UpdateReviewReview shows a review alone.
    return review_changed(
        {review_of("update_review", std::nullopt, reviews::update_review_details(details), true)});
}

// One update with every value, one first downloaded without versions.
CloudUpdateSummary cloud_update_summary() {
    // The first update goes from hash_a, version 1, to hash_b, version 2; the second has neither
    // an installed hash nor versions. The time has milliseconds, unlike the other fixed times
    // here, so the page meets that form too.
    return CloudUpdateSummary{
        "2025-01-01T00:00:00.123+00:00",
        {CloudUpdateItem{"cloud-1", "writer", "skill-1", hash_a, hash_b, 1, 2},
         CloudUpdateItem{"cloud-2", "reader", "skill-2", std::nullopt, hash_b, std::nullopt, std::nullopt}},
        {LocalChangeSummary{"review-2", "skill-1", "placement-1", "/home/user/.claude/skills/writer"}}};
}

// Characters outside the Basic Multilingual Plane: one each, two UTF-16 units.
std::string wide(std::size_t count) {
    // Tells apart three ways to count length: wide(120) is 120 characters, 240 UTF-16 units as
    // JavaScript's length counts them, and 480 UTF-8 bytes. A page that checked limits by length
    // would see twice the intended number.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "\xF0\x9D\x84\x9E";  // U+1D11E
    return text;
}

// The local side at every limit, the cloud side nearly empty.
ReviewItem metadata_conflict() {
    // Local and cloud values sit side by side for the same skill, so the sample shows a long and a
    // short form of the same keys.
    MetadataConflict conflict;
    conflict.skill_id = "skill-1";
    conflict.cloud_metadata_version = 3;
    conflict.local.title = wide(120);
    // Fifty equal tags of 80 characters each, which is 16,000 bytes of UTF-8 before JSON adds its
    // own marks. Only number and length count here, not distinct names.
    conflict.local.tags.assign(50, wide(80));
    conflict.local.notes = wide(5000);
    conflict.local.artwork = wide(40);
    conflict.local.publisher = wide(200);
    conflict.local.pack = wide(200);
    conflict.local.category = wide(80);
    conflict.cloud.title = "Writer";
    // Empty but set, which is a different case from a description that is absent.
    conflict.cloud.description = "";
    conflict.cloud_apply = CloudMetadataUpdate{"skill-1", "Writer", "", import_source(), std::nullopt};
    // value() unwraps the result of details() without a check of its own, so the conflict above
    // must stay one that details() can turn into JSON.
    return review_of("metadata_conflict", std::nullopt, conflict.details().value(), false);
}

std::vector<Organization> organizations() {
    // The two entries differ in role and in the final flag, so both values of that flag appear.
    // The first name is at 120 wide characters, 240 units in JavaScript.
    return {Organization{"org-p", wide(120), "mine", OrganizationRole::Owner, true},
            Organization{"org-1", "Team", "team", OrganizationRole::Admin, false}};
}

// Fills the cloud's own records and lets library_from_catalog() turn them into an AppState, so the
// sample shows what that conversion gives rather than a state put together by hand.
AppState cloud_library() {
    using namespace cloud::catalog;
    CloudSkill skill;
    skill.id = "cloud-1";
    skill.slug = "writer";
    skill.title = "Writer";
    skill.description = "Writes";
    skill.publisher = CloudPublisher{"pub-1", wide(120)};
    skill.pack = CloudPack{"pack-1", wide(120), "pub-1", 1};
    skill.category = "writing";
    skill.favorite = true;
    skill.sources = {CloudSource{"claude"}};
    skill.current_revision = CloudRevision{"0a1b2c3d-4e5f-6789-abcd-ef0123456789", 2, hash_b};
    skill.tags = {"docs"};
    skill.notes = "n";
    skill.artwork = "spark";
    skill.metadata_version = 3;
    // The copy must come after every shared field is set. Only id, slug and title then change, so
    // both skills have the same publisher, pack and revision.
    CloudSkill other = skill;
    other.id = "cloud-2";
    other.slug = "reader";
    other.title = "Reader";
    const CloudOrganization organization{"org-1", "Team", "team", OrganizationKind::Team, OrganizationRole::Admin};
    const OrganizationCatalog catalog{"https://api.test", "token", {OrganizationSkills{organization, {skill, other}}}};
    // Links only cloud-1 to a local skill, which leaves cloud-2 without a link, so one catalog
    // covers both cases. The downloaded hash_a also differs from the current revision's hash_b.
    database::LocalCloudLink link;
    link.skill_id = "skill-1";
    link.organization_id = "org-1";
    link.cloud_skill_id = "cloud-1";
    link.downloaded_hash = hash_a;
    link.placement_count = 1;
    return library_from_catalog(catalog, {link});
}

// Writes one record as <name>.json in the folder, which must already exist as it is not created
// here. If the file cannot be opened, the stream is in a failed state, the output does nothing and
// the result is false.
bool write(const std::string& folder, const char* name, const std::string& text) {
    // Binary mode keeps the final newline a single byte on Windows as well, so the samples match
    // across platforms. Truncation drops the rest of a longer earlier file.
    std::ofstream out(folder + "/" + name + ".json", std::ios::binary | std::ios::trunc);
    out << text << '\n';
    return static_cast<bool>(out);
}

}  // namespace

// Builds each record in memory, turns it into JSON text and writes it under a fixed name in the
// given folder. It returns 0 when the writes succeed, 1 when one fails and 2 when called with the
// wrong number of arguments.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_samples <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The && chain stops at the first failed write: later records are not even built, while files
    // written before it stay. Each name becomes a file name, so two equal names would overwrite
    // each other. SyncFetchResponse repeats the header x-a to show that shape, and the held plan
    // has an empty operation list, in contrast to ChangePlan.
    bool ok = write(folder, "AppState", json::write_text(app_state())) &&
              write(folder, "SkillDocument", json::write_text(skill_document())) &&
              write(folder, "CloudLink", json::write_text(full_link())) &&
              write(folder, "ChangePlan", json::write_text(plan_of_every_operation())) &&
              write(folder, "ReviewItem", json::write_text(review_item())) &&
              write(folder, "CopyLocalChangeReview", json::write_text(copy_local_change())) &&
              write(folder, "LibraryLocalChangeReview", json::write_text(library_local_change())) &&
              write(folder, "UnreadableLibraryLocalChangeReview",
                    json::write_text(unreadable_library_local_change())) &&
              write(folder, "UpdateFailedReview", json::write_text(update_failed())) &&
              write(folder, "UpdateReviewReview", json::write_text(update_review())) &&
              write(folder, "MetadataConflictReview", json::write_text(metadata_conflict())) &&
              write(folder, "Organizations", json::write_text(organizations())) &&
              write(folder, "CloudLibrary", json::write_text(cloud_library())) &&
              write(folder, "CloudSession", json::write_text(CloudSession::signed_in_now())) &&
              write(folder, "CloudAccessToken",
                    json::write_text(CloudAccessToken{"access-token", "2025-01-01T00:00:00Z"})) &&
              write(folder, "SyncFetchResponse",
                    json::write_text(SyncFetchResponse{
                        200, {{"content-type", "application/json"}, {"x-a", "1"}, {"x-a", "2"}}, R"({"rows":[]})"})) &&
              write(folder, "CloudUpdateSummary", json::write_text(cloud_update_summary())) &&
              write(folder, "HeldCloudUpdatePlan",
                    json::write_text(ChangePlan{"plan-2", "cloud_update", ChangePlanStatus::Held, {},
                                                "2025-01-01T00:00:00+00:00"})) &&
              write(folder, "InventoryCloudUpdateAvailable",
                    json::write_text(InventoryChangedDto{app_state(), InventoryChangeReason::CloudUpdateAvailable})) &&
              write(folder, "ReviewChangedPinnedUpdate", json::write_text(pinned_update_review())) &&
              write(folder, "CloudSyncAccount",
                    json::write_text(CloudSyncAccount{"https://api.example.test", "user-1",
                                                      "sqlite:catalog-822265611578eb69f8f5a1118d5a3dd0.sqlite"})) &&
              write(folder, "AutomaticInstallApplied", json::write_text(AutomaticInstallOutcome::Applied)) &&
              write(folder, "AutomaticInstallSkipped", json::write_text(AutomaticInstallOutcome::Skipped)) &&
              write(folder, "AutomaticInstallHeld", json::write_text(AutomaticInstallOutcome::Held)) &&
              write(folder, "AutomaticInstallNeedsReview", json::write_text(AutomaticInstallOutcome::NeedsReview));
    return ok ? 0 : 1;
}
