// The four keep-or-take decisions, bound as the cloud sync binds them: the
// plans they store, what confirming them does, and every road by which a
// stale or refused decision stores nothing.
#include <gtest/gtest.h>

#include "database/skills.h"
#include "decision_fixture.h"
#include "platform/sys/hooks.h"
#include "reviews/rename_pause.h"

namespace quenmarrow::reviews {
namespace {

using service::outcome;
namespace hooks = platform::sys::hooks;

// Fixture for decisions that are prepared, stored as plans and then confirmed. The helpers read a
// plan's operations and look for the traces a decision leaves: review rows, the current revision
// and displaced files.
class KeepOrTake : public DecisionFixture {
protected:
    // Type names in plan order. The order matters to the tests, which expect the confirmation of
    // the reviewed state ahead of the operation that changes anything.
    std::vector<std::string> kinds(const models::ChangePlan& plan) {
        std::vector<std::string> names;
        for (const auto& operation : plan.operations) names.emplace_back(models::operation_type(operation));
        return names;
    }
    // Returns a reference into the plan, so the plan must outlive it. A first operation of another
    // type makes std::get throw and fails the test.
    const models::ConfirmReviewedUpdate& binding(const models::ChangePlan& plan) {
        return std::get<models::ConfirmReviewedUpdate>(plan.operations.at(0));
    }
    // Some file below the temporary folder still holds these bytes.
    bool kept_somewhere(const std::string& name, const std::string& bytes) {
        // Searches the whole temporary folder, so a test can ask that displaced bytes survive
        // without fixing where they are kept.
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(dir.path())))
            if (entry.is_regular_file() && entry.path().filename() == name &&
                testing::read_file(entry.path()) == bytes)
                return true;
        return false;
    }
    bool open(const std::string& id) { return review(id).has_value(); }
    std::optional<std::string> current() { return database::current_revision(db(), "pdf").value(); }
};

TEST_F(KeepOrTake, KeepMineCommitsTheEditedCopyAndTheOthersFollow) {
    const auto id = copy_review();
    // Hashed before the decision, so the later checks compare the plan and the copies with the
    // content the user saw.
    const auto kept = hash_of(edited);
    const auto decision = decide(id);
    auto plan = service->prepare_keep_mine(decision);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "save_external_change");
    EXPECT_EQ(kinds(*plan), (std::vector<std::string>{"confirm_reviewed_update", "commit_external_change"}));
    const auto& bound = binding(*plan);
    EXPECT_EQ(bound.review_id, id);
    EXPECT_EQ(bound.review_token, token_of(id));
    EXPECT_EQ(bound.candidate_hash, kept);
    // The candidate is a local edit and not a cloud revision, so it has neither a revision id nor
    // a version. Taking the cloud version, by contrast, binds rev-2 and version 2.
    EXPECT_EQ(bound.candidate_revision_id, std::nullopt);
    EXPECT_EQ(bound.candidate_version, std::nullopt);
    EXPECT_EQ(bound.reviewed, decision.state);
    auto database = db();
    // The expected name is computed again from the plan's own operations and the same review
    // state, so the binding has to agree with what a later check would find.
    EXPECT_EQ(bound.declared_name, service
                                       ->kept_naming(root, database, plan->operations, id, token_of(id),
                                                     decision.state.installed_hash)
                                       .value());
    const auto& commit = std::get<models::CommitExternalChange>(plan->operations[1]);
    EXPECT_EQ(commit.content_hash, kept);
    // Hashes the staged files themselves, since the hash written in the operation alone would not
    // show that the right bytes were staged.
    EXPECT_EQ(hash_of(commit.staged_content), kept);

    auto confirmed = service->confirm_plan(plan->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(current(), kept);
    // The copy nobody edited now follows the kept content, because that content became the current
    // revision.
    EXPECT_EQ(hash_of(second), kept);
    EXPECT_EQ(hash_of(edited), kept);
    EXPECT_EQ(placement_row("p-1").status, models::PlacementStatus::Healthy);
    EXPECT_FALSE(open(id));
}

TEST_F(KeepOrTake, TakeTheCloudVersionRefreshesOnlyTheReviewedCopy) {
    const auto id = copy_review();
    const auto decision = decide(id);
    auto plan = service->prepare_take_cloud(decision);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "take_cloud");
    EXPECT_EQ(kinds(*plan), (std::vector<std::string>{"confirm_reviewed_update", "refresh_placement"}));
    const auto& bound = binding(*plan);
    EXPECT_EQ(bound.candidate_hash, new_hash);
    EXPECT_EQ(bound.candidate_revision_id, "rev-2");
    EXPECT_EQ(bound.candidate_version, 2);
    // The name change is measured from the revision the copy was installed from to the library
    // copy, leaving the edited files out of it.
    EXPECT_EQ(bound.declared_name, naming_change(root, old_hash, library_copy("pdf")));
    const auto& refresh = std::get<models::RefreshPlacement>(plan->operations[1]);
    EXPECT_EQ(refresh.placement_id, "p-1");
    // The refresh names the review as well as the placement, which ties it to the copy that was
    // decided on.
    EXPECT_EQ(refresh.review_id, id);

    auto confirmed = service->confirm_plan(plan->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(hash_of(edited), new_hash);
    // The refresh overwrote the edited copy, so the user's own notes must still exist somewhere
    // below the temporary folder.
    EXPECT_TRUE(kept_somewhere("notes.md", "mine\n"));
    EXPECT_FALSE(open(id));
}

TEST_F(KeepOrTake, TheLibraryEditIsKeptOrTheInstalledRevisionTaken) {
    const auto id = library_review();
    const auto edit = hash_of(library_copy("pdf"));
    // One decision serves both plans below. That is possible because preparing a plan does not
    // resolve the review.
    const auto decision = decide(id);
    ASSERT_TRUE(decision.library_copy);

    auto keep = service->prepare_keep_library(decision);
    ASSERT_TRUE(keep) << keep.error().message();
    EXPECT_EQ(keep->kind, "save_external_change");
    EXPECT_EQ(kinds(*keep), (std::vector<std::string>{"confirm_reviewed_update", "commit_external_change"}));
    EXPECT_EQ(binding(*keep).candidate_hash, edit);
    EXPECT_EQ(binding(*keep).candidate_revision_id, std::nullopt);
    const auto& commit = std::get<models::CommitExternalChange>(keep->operations[1]);
    EXPECT_EQ(commit.review_id, id);
    EXPECT_EQ(commit.content_hash, edit);
    EXPECT_EQ(commit.file_count, 2u);
    EXPECT_EQ(hash_of(commit.staged_content), edit);

    auto take = service->prepare_take_installed_library(decision);
    ASSERT_TRUE(take) << take.error().message();
    EXPECT_EQ(take->kind, "take_cloud");
    EXPECT_EQ(kinds(*take), (std::vector<std::string>{"confirm_reviewed_update", "restore_revision"}));
    EXPECT_EQ(binding(*take).candidate_hash, new_hash);
    EXPECT_EQ(binding(*take).candidate_revision_id, "rev-2");
    EXPECT_EQ(binding(*take).declared_name, std::nullopt);
    const auto& restore = std::get<models::RestoreRevision>(take->operations[1]);
    EXPECT_EQ(restore.content_hash, new_hash);
    // The installed revision is already the current one, so the content to restore and the
    // expected current hash are equal; just the working files differ.
    EXPECT_EQ(restore.expected_current_hash, new_hash);
    // Binds the edit that was reviewed, so a library copy that is edited once more no longer
    // matches the plan.
    EXPECT_EQ(restore.expected_working_hash, edit);
    EXPECT_EQ(restore.declared_name, std::nullopt);
    EXPECT_EQ(restore.cloud, std::nullopt);

    // Confirming the first plan makes the edit current and resolves the review, and that is what
    // leaves the second plan without a review to act on.
    auto confirmed = service->confirm_plan(keep->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(current(), edit);
    EXPECT_EQ(hash_of(second), edit);
    EXPECT_FALSE(open(id));
    // The other decision was bound to the review the first one resolved.
    EXPECT_FALSE(service->confirm_plan(take->id));
}

TEST_F(KeepOrTake, TakingTheInstalledRevisionPutsTheLibraryCopyBack) {
    const auto id = library_review();
    auto take = service->prepare_take_installed_library(decide(id));
    ASSERT_TRUE(take) << take.error().message();
    auto confirmed = service->confirm_plan(take->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(hash_of(library_copy("pdf")), new_hash);
    EXPECT_EQ(current(), new_hash);
    // Restoring the library copy displaces the edit, which must be kept just as an edited agent
    // copy is.
    EXPECT_TRUE(kept_somewhere("notes.md", "library edit\n"));
    EXPECT_FALSE(open(id));
}

TEST_F(KeepOrTake, AWithdrawnTokenFailsBeforeAnythingIsStaged) {
    const auto copy = copy_review();
    const auto copy_decision = decide(copy);
    const auto library = library_review();
    const auto library_decision = decide(library);
    // The decisions above hold the old tokens, so rotating them now makes all four stale while the
    // files stay as they were.
    ASSERT_TRUE(db().rotate_review_token(copy));
    ASSERT_TRUE(db().rotate_review_token(library));
    hooks::ScopedHooks scoped;
    // Recording starts after the setup, so it covers just the four refusals. It also catches a
    // staging folder that was made and removed again, which the count of staging areas at the end
    // would miss.
    hooks::start_recording();
    EXPECT_EQ(outcome(service->prepare_keep_mine(copy_decision)), kChanged);
    EXPECT_EQ(outcome(service->prepare_take_cloud(copy_decision)), kChanged);
    EXPECT_EQ(outcome(service->prepare_keep_library(library_decision)), kChanged);
    EXPECT_EQ(outcome(service->prepare_take_installed_library(library_decision)), kChanged);
    // No staging folder (a UUID in "Staging") was made.
    for (const auto& call : hooks::recorded_calls())
        EXPECT_FALSE(call.call == platform::sys::Call::mkdirat &&
                     fs::path(call.detail).parent_path().filename() == "Staging" &&
                     fs::path(call.detail).filename().native().size() == 36)
            << call.detail;
    EXPECT_EQ(staging_areas(), 0u);
    EXPECT_EQ(plans_with_status("prepared"), 0u);
}

TEST_F(KeepOrTake, KeepMineOnACopyChangedSinceTheReviewCancelsItsPlan) {
    const auto id = copy_review();
    const auto decision = decide(id);
    testing::write_file(edited / "notes.md", "changed again\n");
    EXPECT_EQ(outcome(service->prepare_keep_mine(decision)), kChanged);
    EXPECT_EQ(kChanged.size(), 87u);
    EXPECT_EQ(plans_with_status("prepared"), 0u);
    // Here the token still matches, so a plan gets stored before the changed content is noticed.
    // It has to end as cancelled, with its staging removed.
    EXPECT_EQ(plans_with_status("cancelled"), 1u);
    EXPECT_EQ(staging_areas(), 0u);
}

TEST_F(KeepOrTake, ALibraryCopyChangedWhileItIsCopiedDiscardsTheStaging) {
    const auto id = library_review();
    const auto decision = decide(id);
    hooks::ScopedHooks scoped;
    // The first open is the hash before the copy, the second the copy itself.
    bool changed_during_copy = false;
    hooks::before_call({platform::sys::Call::openat, "Skills/pdf/content/notes.md"}, 2, [&] {
        testing::write_file(library_copy("pdf") / "notes.md", "changed while copied\n");
        // If the number of opens ever changes, the race would not run and the test could pass or
        // fail for another reason; the flag makes that visible.
        changed_during_copy = true;
    });
    EXPECT_EQ(outcome(service->prepare_keep_library(decision)), kChanged);
    hooks::reset();
    EXPECT_TRUE(changed_during_copy);
    EXPECT_EQ(staging_areas(), 0u);
    EXPECT_EQ(plans_with_status("prepared"), 0u);
}

TEST_F(KeepOrTake, TakingTheCloudVersionNeedsTheDownloadedRevisionInPlace) {
    const auto id = copy_review();
    const auto decision = decide(id);

    // The three obstacles are set up one at a time, and the first two are undone before the next,
    // so that each message has a single cause.
    sql("UPDATE cloud_links SET downloaded_hash = '" + old_hash + "'");
    EXPECT_EQ(outcome(service->prepare_take_cloud(decision)),
              "Update the skill from the cloud before taking the cloud version");
    sql("UPDATE cloud_links SET downloaded_hash = '" + new_hash + "'");

    // One extra file is enough: the library copy no longer hashes to the downloaded revision.
    testing::write_file(library_copy("pdf") / "extra.md", "x");
    EXPECT_EQ(outcome(service->prepare_take_cloud(decision)),
              "The skill changed after the review was opened");
    fs::remove(library_copy("pdf") / "extra.md");

    const auto elsewhere = folder("elsewhere/pdf");
    // The row now points at another folder than the one the review was opened for. This is the
    // last case, so it is not undone.
    sql("UPDATE placements SET path = '" + elsewhere + "' WHERE id = 'p-1'");
    EXPECT_EQ(outcome(service->prepare_take_cloud(decision)),
              "The edited copy is no longer at its placement path");
    EXPECT_EQ(plans_with_status("prepared"), 0u);
}

TEST_F(KeepOrTake, NameChangesTheReviewDidNotShowAreRefused) {
    // Written before the review is opened, so the edit is part of the reviewed content and the
    // refusal is about the name, not about a later change.
    testing::write_file(edited / "SKILL.md", "---\nname: pdf-mine\n---\nold\n");
    const auto id = copy_review();
    EXPECT_EQ(outcome(service->prepare_keep_mine(decide(id))), std::string(kLocalNameConsent));
    EXPECT_EQ(plans_with_status("prepared"), 0u);
    EXPECT_EQ(staging_areas(), 0u);

    // The copied revision declared another name than the library copy does, the review shows none.
    testing::write_file(revision_content(root, old_hash) / "SKILL.md", "---\nname: pdf-old\n---\nold\n");
    auto details = details_of(id);
    // A null here means that the review shows no name change, so the user cannot have agreed to
    // one.
    details["declaredName"] = nullptr;
    // Opening it again for the same skill and placement has to update the existing item, since the
    // decision below still uses the same id.
    ASSERT_TRUE(db().open_review("local_changes", std::string("pdf"), std::string("p-1"), details, "t"));
    EXPECT_EQ(outcome(service->prepare_take_cloud(decide(id))), std::string(kCloudNameConsent));
    EXPECT_EQ(plans_with_status("prepared"), 0u);
}

TEST_F(KeepOrTake, TheRenamePauseRefusingStoresNothing) {
    testing::write_file(revision_content(root, old_hash) / "SKILL.md", "---\nname: pdf-old\n---\nold\n");
    // The review shows the rename it is asked to consent to; the other copy waits undecided.
    const auto id = copy_review();
    // Makes sure the rename is shown; otherwise the refusal below could come from the missing
    // consent and not from the pause.
    ASSERT_EQ(details_of(id)["declaredName"], (json::Value{{"candidate", "pdf"}, {"installed", "pdf-old"}}));
    testing::write_file(second / "notes.md", "theirs\n");
    // The second copy now has an open review of its own, and that undecided copy is what holds the
    // rename back.
    copy_review("p-2");
    EXPECT_EQ(outcome(service->prepare_take_cloud(decide(id))), std::string(kRenameWaits));
    EXPECT_EQ(plans_with_status("prepared"), 0u);
}

TEST_F(KeepOrTake, NoDeclaredNameOnEitherSideIsNoNameChange) {
    const auto plain = revision({{"SKILL.md", "no front matter\n"}});
    testing::write_file(library_copy("pdf") / "SKILL.md", "no front matter\n");
    ASSERT_EQ(hash_of(library_copy("pdf")), plain);
    // The current revision, the downloaded hash and the cloud hash all move to the plain content,
    // so no other precondition can stop the plan.
    sql("UPDATE skills SET current_revision_hash = '" + plain +
        "';"
        "UPDATE cloud_links SET downloaded_hash = '" +
        plain + "', cloud_revision_hash = '" + plain +
        "';"
        "INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('" +
        plain + "', 'pdf', '{}', 't');");
    const auto id = copy_review("p-1", plain);
    // With the old revision's content gone, preparing can succeed only if the names are read from
    // the plain revision the copy came from.
    fs::remove_all(revision_content(root, old_hash));
    auto plan = service->prepare_take_cloud(decide(id));
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(binding(*plan).declared_name, std::nullopt);
    EXPECT_EQ(plans_with_status("prepared"), 1u);
}

TEST_F(KeepOrTake, StaleDecisionsRefreshTheirReviewAndARetrySucceeds) {
    // Take the cloud version of a review that does not say which revision the copy came from.
    const auto id = copy_review();
    // Imitates a review item without the copied revision. The refusal that follows also fills the
    // field in and renews the token, so a decision made afresh goes through.
    sql("UPDATE review_items SET details_json = json_remove(details_json, '$.copiedRevisionHash')");
    const auto before = token_of(id);
    EXPECT_EQ(outcome(service->prepare_take_cloud(decide(id))), kChanged);
    EXPECT_EQ(details_of(id)["copiedRevisionHash"], old_hash);
    EXPECT_TRUE(details_of(id).contains("declaredName"));
    EXPECT_NE(token_of(id), before);
    EXPECT_EQ(plans_with_status("prepared"), 0u);
    EXPECT_EQ(outcome(service->prepare_take_cloud(decide(id))), "ok");
    // The retry stored a plan, which is cancelled so that it does not stay prepared during the
    // decisions that follow.
    ASSERT_TRUE(service->cancel_plan(query("SELECT id FROM change_plans WHERE status = 'prepared'").at(0)));

    // A token renewed because the cloud moved on.
    const auto decision = decide(id);
    sql("UPDATE cloud_links SET downloaded_hash = '" + old_hash + "', cloud_revision_hash = '" +
        std::string(64, 'e') + "'");
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 1u);
    EXPECT_EQ(outcome(service->prepare_keep_mine(decision)), kChanged);
    EXPECT_TRUE(details_of(id).contains("withdrawnFor"));
    // Keeping the local copy does not need the cloud candidate, so a fresh decision works even
    // though that candidate was withdrawn.
    EXPECT_EQ(outcome(service->prepare_keep_mine(decide(id))), "ok");

    // A resolved review stays resolved and every decision on it fails.
    const auto library = library_review();
    const auto library_decision = decide(library);
    ASSERT_TRUE(db().resolve_review(library, "t"));
    ASSERT_TRUE(db().resolve_review(id, "t"));
    // The second round would show a refusal that had reopened or refreshed the resolved review as
    // a side effect.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(outcome(service->prepare_keep_mine(decision)), "Review item not found");
        EXPECT_EQ(outcome(service->prepare_take_cloud(decision)), "Review item not found");
        EXPECT_EQ(outcome(service->prepare_keep_library(library_decision)), kChanged);
        EXPECT_EQ(outcome(service->prepare_take_installed_library(library_decision)),
                  "Review item not found");
        EXPECT_EQ(outcome(service->verify_local_change_review(library, library_decision.review_token)),
                  "Review item not found");
    }
    EXPECT_FALSE(open(library));
}

}  // namespace
}  // namespace quenmarrow::reviews
