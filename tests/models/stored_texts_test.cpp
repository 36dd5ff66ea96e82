// Lenient readers of stored column texts, publisher evidence, snapshot and
// review-list comparison, and the settings file's reader.
#include <gtest/gtest.h>

#include "models/library_state.h"
#include "models/reviews.h"
#include "models/settings.h"

namespace quenmarrow::models {
namespace {

// These readers take an unknown text without an error and fall back to a fixed value, or to
// nullopt for the issue kind and the role. Matching is by exact case, so a wrongly capitalised
// name falls back as well.
TEST(StoredTexts, LenientColumnReadersFallBack) {
    EXPECT_EQ(placement_mode_from_stored("managed_copy"), PlacementMode::ManagedCopy);
    EXPECT_EQ(placement_mode_from_stored("symlink"), PlacementMode::Symlink);
    // The capital S makes this an unknown text, which reads as Unmanaged and not as the mode it
    // resembles.
    EXPECT_EQ(placement_mode_from_stored("Symlink"), PlacementMode::Unmanaged);
    EXPECT_EQ(placement_status_from_stored("missing"), PlacementStatus::Missing);
    // An unknown status reads as Healthy, so a new status has to be added to the reader or its
    // rows will look fine.
    EXPECT_EQ(placement_status_from_stored("gone"), PlacementStatus::Healthy);
    EXPECT_EQ(skill_source_kind_from_stored("plugin"), SkillSourceKind::Plugin);
    EXPECT_EQ(skill_source_kind_from_stored("Managed"), SkillSourceKind::Global);
    EXPECT_EQ(skill_source_kind_from_stored(std::nullopt), SkillSourceKind::Global);
    EXPECT_EQ(skill_issue_kind_from_stored("source_issue"), SkillIssueKind::SourceIssue);
    EXPECT_EQ(skill_issue_kind_from_stored("other"), std::nullopt);
    EXPECT_EQ(upload_status_from_stored(std::nullopt, false), UploadStatus::None);
    EXPECT_EQ(upload_status_from_stored("pending", false), UploadStatus::Pending);
    // The second argument turns a pending upload into a failed one. It does not touch a conflict,
    // and without a stored status the result is None.
    EXPECT_EQ(upload_status_from_stored("pending", true), UploadStatus::Failed);
    EXPECT_EQ(upload_status_from_stored("conflict", true), UploadStatus::Conflict);
    EXPECT_EQ(upload_status_from_stored("sent", false), UploadStatus::None);
    EXPECT_EQ(organization_kind_from_stored("Team"), OrganizationKind::Personal);
    EXPECT_EQ(organization_role_from_stored("boss"), std::nullopt);
    EXPECT_EQ(catalog_provenance_from_stored("cloud"), CatalogProvenance::Local);
}

TEST(StoredTexts, PublisherEvidence) {
    // The value that stands for no evidence: the None kind, no value and the fixed explanation.
    // The fallback rows compare with all three parts.
    const PublisherEvidence none{PublisherEvidenceKind::None, std::nullopt,
                                 std::string(kNoPublisherEvidence)};
    EXPECT_EQ(publisher_evidence_from_stored(std::nullopt), none);
    // The kind is wrong in case and the value is a number, yet the text is valid JSON, so the
    // result is the fallback. The same goes for an array.
    EXPECT_EQ(publisher_evidence_from_stored(R"({"kind":"Frontmatter","value":5})"), none);
    EXPECT_EQ(publisher_evidence_from_stored("[1]"), none);
    // Text that does not parse is the one case here that fails instead of falling back, so callers
    // have to handle it.
    EXPECT_FALSE(publisher_evidence_from_stored("{not json"));

    PublisherEvidence found{PublisherEvidenceKind::PluginManifest, "Acme", "Found in plugin.json"};
    std::string stored = publisher_evidence_stored_text(found);
    // The stored keys are in alphabetical order, with `source` before `value`, although the struct
    // takes the value first. The comparison is with the exact text, so reordering the keys fails
    // here.
    EXPECT_EQ(stored, R"({"kind":"plugin_manifest","source":"Found in plugin.json","value":"Acme"})");
    EXPECT_EQ(publisher_evidence_from_stored(stored), found);
}

// The worst placement decides: Broken or Missing gives Broken, then Drifted gives Drifted. The
// flag matters when no placement is in trouble, where true gives Managed and false Unmanaged. That
// is why a drifted skill stays Drifted even with false.
TEST(StoredTexts, SkillStatusFromPlacements) {
    using P = PlacementStatus;
    EXPECT_EQ(skill_status_for(std::vector{P::Drifted, P::Broken}, true), SkillStatus::Broken);
    EXPECT_EQ(skill_status_for(std::vector{P::Missing}, true), SkillStatus::Broken);
    EXPECT_EQ(skill_status_for(std::vector{P::Healthy, P::Drifted}, false), SkillStatus::Drifted);
    EXPECT_EQ(skill_status_for(std::vector{P::Healthy}, false), SkillStatus::Unmanaged);
    // With no placements there is nothing wrong to report, so the flag alone decides.
    EXPECT_EQ(skill_status_for({}, true), SkillStatus::Managed);
}

TEST(StoredTexts, SnapshotsCompareAsValues) {
    AppState state;
    state.library.status = LibraryStatus::Ready;
    state.skills.resize(2);
    state.skills[0].id = "a";
    state.skills[1].id = "b";
    AppState copy = state;
    EXPECT_TRUE(same_snapshot(state, copy));
    // The same two skills in another order make a different snapshot, so callers need a stable
    // order to avoid false changes.
    std::swap(copy.skills[0], copy.skills[1]);
    EXPECT_FALSE(same_snapshot(state, copy));
    copy = state;
    // A link with default contents still differs from having no link.
    copy.skills[1].cloud = CloudLink{};
    EXPECT_FALSE(same_snapshot(state, copy));

    std::vector<ReviewItem> reviews(1);
    reviews[0].details = json::Value::object();
    std::vector<ReviewItem> other = reviews;
    EXPECT_TRUE(same_reviews(reviews, other));
    // The comparison reaches into the free-form details: one added key is enough.
    other[0].details["path"] = "/p";
    EXPECT_FALSE(same_reviews(reviews, other));
}

// A summary needs three things: the kind `local_changes`, a placement id and a `path` in the
// details that is a string. Each copy below breaks one of them and gets nullopt, without an error.
TEST(StoredTexts, LocalChangeSummaries) {
    ReviewItem review{"r", "local_changes", "s", "p", json::Value{{"path", "/copy"}}, "open", "t"};
    EXPECT_EQ(local_change_summary_of(review), (LocalChangeSummary{"r", "s", "p", "/copy"}));
    ReviewItem no_path = review;
    no_path.details = json::Value{{"path", 3}};
    EXPECT_EQ(local_change_summary_of(no_path), std::nullopt);
    ReviewItem no_placement = review;
    no_placement.placement_id.reset();
    EXPECT_EQ(local_change_summary_of(no_placement), std::nullopt);
    ReviewItem other_kind = review;
    other_kind.kind = "external_change";
    EXPECT_EQ(local_change_summary_of(other_kind), std::nullopt);
}

TEST(SettingsFile, ReadsDefaultsAndTellsWhetherOnboardingWasStored) {
    auto bare = read_settings_text(R"({"libraryRoot":"/lib","extra":true})");
    ASSERT_TRUE(bare) << bare.error().message();
    // The flag is how a caller tells a stored answer from a default. `onboarding_completed` is
    // true below although the file does not mention it.
    EXPECT_FALSE(bare->onboarding_completed_present);
    Settings expected;
    expected.library_root = "/lib";
    // Comparing with a fresh Settings that has just the root set shows that each absent key kept
    // its default and that `extra` left no trace.
    EXPECT_EQ(bare->settings, expected);
    EXPECT_TRUE(bare->settings.onboarding_completed);
    EXPECT_TRUE(bare->settings.auto_update);
    EXPECT_EQ(bare->settings.auto_update_interval_minutes, 15u);

    auto stored = read_settings_text(R"({"libraryRoot":"/lib","onboardingCompleted":false})");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->onboarding_completed_present);
    EXPECT_FALSE(stored->settings.onboarding_completed);
}

TEST(SettingsFile, WrittenFileReadsBackEqual) {
    Settings settings;
    settings.library_root = "/lib";
    settings.library_bookmark = "bm";
    settings.agent_folders = {{"claude", "/c"}};
    settings.project_folders = {{"p", {"/p", std::nullopt}}, {"q", {"/q", "b"}}};
    // Zero lies below the range that clamped_interval_minutes allows. It has to come back as 0,
    // because neither writing nor reading clamps it.
    settings.auto_update_interval_minutes = 0;
    auto back = read_settings_text(settings_file_text(settings));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->settings, settings);
    // The writer stores the onboarding answer even when it is the default, so a file written once
    // counts as answered.
    EXPECT_TRUE(back->onboarding_completed_present);
}

// Values outside the range move to the nearer end: 0 becomes 1 and 5000 becomes 1440.
TEST(SettingsFile, IntervalIsClampedWhereUsed) {
    EXPECT_EQ(clamped_interval_minutes(0), 1u);
    EXPECT_EQ(clamped_interval_minutes(15), 15u);
    EXPECT_EQ(clamped_interval_minutes(5000), 1440u);
}

}  // namespace
}  // namespace quenmarrow::models
