// Saving an edited copy as the skill's next revision: from the review the
// refresh opens to the confirmed plan, the refusals of a stale or foreign
// review, and copies that a link would take somewhere else.
#include <gtest/gtest.h>

#include <regex>

#include "database/placements.h"
#include "database/skills.h"
#include "json/write.h"
#include "plans/plan_fixture.h"
#include "platform/sys/hooks.h"
#include "service/forced_placement.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;
using plans::hash_of;
using plans::tree_of;

// Follows an edited copy from the review that a refresh opens, through `save_external_change`, to
// a confirmed plan that makes the edit the current revision. SetUp places three copies by way of a
// real plan, and `edited()` changes the claude copy and returns its review. The tests then alter
// the review, the copy, the settings or the database before saving. On refusals they mostly check
// that no plan stays prepared and that no manifest rows or staged files remain.
class SaveExternalChange : public plans::PlanFixture {
protected:
    // Placement id of the claude copy, the one that the tests edit.
    std::string copy_id;

    // Placement goes through prepare and confirm, so the rows and the folders are those the
    // service itself makes. The id is looked up last, when the placement exists.
    void SetUp() override {
        PlanFixture::SetUp();
        auto plan =
            service->prepare_placement("pdf-tools", {agent("claude"), agent("codex"), in_project("claude")});
        ASSERT_TRUE(plan) << plan.error().message();
        auto confirmed = service->confirm_plan(plan->id);
        ASSERT_TRUE(confirmed) << confirmed.error().message();
        stop_watchers();
        copy_id = placement_id(claude_copy());
    }

    // Yields nothing when the placement has no listed external-change review, which the tests use
    // to see that a review is closed.
    std::optional<models::ReviewItem> review_of(const std::string& placement) {
        const auto list = db().list_reviews().value();
        for (const auto& review : list)
            if (review.kind == "external_change" && review.placement_id == placement) return review;
        return std::nullopt;
    }
    // The claude copy edited and reviewed by the refresh.
    models::ReviewItem edited(const std::string& skill_md = "---\nname: pdf-tools\n---\nmine\n") {
        testing::write_file(claude_copy() / "SKILL.md", skill_md);
        auto refreshed = service->refresh_review();
        EXPECT_TRUE(refreshed) << refreshed.error().message();
        auto review = review_of(copy_id);
        EXPECT_TRUE(review.has_value());
        // A function that returns a value cannot use ASSERT, so a missing review is reported by
        // the expectation above and an empty item lets the test run on.
        return review.value_or(models::ReviewItem{});
    }
    // A review without a token reads as an empty string.
    static std::string token_of(const models::ReviewItem& review) {
        return database::review_token(review.details).value_or("");
    }
    // The query has to yield one row with an integer in its first column.
    int count(const std::string& query) {
        auto database = db();
        auto statement = database.connection().prepare(query).value();
        EXPECT_TRUE(statement.step().value());
        return static_cast<int>(statement.integer(0).value());
    }
    // Together with the manifest rows and the staging folder, this shows what a refused save left
    // behind.
    int prepared_plans() { return count("SELECT count(*) FROM change_plans WHERE status = 'prepared'"); }
    int manifest_rows() { return count("SELECT count(*) FROM staging_manifests"); }
};

TEST_F(SaveExternalChange, EditedCopyBecomesTheRevisionTheOthersFollow) {
    const auto review = edited();
    // Hash and state are taken before the save, so the plan is compared with what was on disk and
    // in the database when it was asked for.
    const auto edited_hash = hash_of(claude_copy());
    const auto state = service->decision_state(root, db(), "pdf-tools").value();
    auto plan = service->save_external_change(review.id, token_of(review));
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "save_external_change");
    ASSERT_EQ(plan->operations.size(), 2u);
    // The confirmation of the review comes first and the commit of the content second; the test
    // reads them by position.
    const auto& confirm = std::get<models::ConfirmReviewedUpdate>(plan->operations[0]);
    EXPECT_EQ(confirm.review_id, review.id);
    EXPECT_EQ(confirm.review_token, token_of(review));
    EXPECT_EQ(confirm.candidate_hash, edited_hash);
    // A local edit has no cloud revision or version, and both sides declare the name pdf-tools, so
    // these three stay empty.
    EXPECT_EQ(confirm.candidate_revision_id, std::nullopt);
    EXPECT_EQ(confirm.candidate_version, std::nullopt);
    EXPECT_EQ(confirm.declared_name, std::nullopt);
    EXPECT_EQ(confirm.reviewed, state);
    const auto& commit = std::get<models::CommitExternalChange>(plan->operations[1]);
    EXPECT_EQ(commit.review_id, review.id);
    EXPECT_EQ(commit.content_hash, edited_hash);
    // The plan points at a staged copy, which has to hold exactly the content that was reviewed.
    EXPECT_EQ(hash_of(commit.staged_content), edited_hash);
    // What the caller sees and what was stored must agree, since confirming passes only the id of
    // the plan.
    EXPECT_EQ(models::plan_operations_text(db().get_plan(plan->id).value()->operations),
              models::plan_operations_text(plan->operations));

    auto confirmed = service->confirm_plan(plan->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    // After confirming, the edited content is the current revision, the library copy, and both
    // copies that nobody touched.
    EXPECT_EQ(database::current_revision(db(), "pdf-tools").value(), edited_hash);
    EXPECT_EQ(hash_of(library_copy("pdf-tools")), edited_hash);
    EXPECT_EQ(hash_of(codex_copy()), edited_hash);
    EXPECT_EQ(hash_of(project_copy()), edited_hash);
    const auto placements = database::list_placements(db(), "pdf-tools").value();
    for (const auto& placement : placements) {
        if (placement.id == copy_id) {
            EXPECT_EQ(placement.status, models::PlacementStatus::Healthy);
        }
    }
    EXPECT_FALSE(review_of(copy_id).has_value());
}

// A wrong token leaves the stored one as it was, so the holder of the right token can still go on.
// A review that has lost its token gets a new one.
TEST_F(SaveExternalChange, AnotherOrAMissingTokenLeavesTheReviewWithOne) {
    const auto review = edited();
    EXPECT_EQ(outcome(service->save_external_change(review.id, "another")), kReviewedCopyChanged);
    EXPECT_EQ(token_of(*review_of(copy_id)), token_of(review));

    sql("UPDATE review_items SET details_json = json_remove(details_json, '$.reviewToken') WHERE id = '" +
        review.id + "';");
    // `review` is the item read earlier and still carries the old token. With none stored to
    // compare it to, the save is refused, and the review then holds a fresh token of 32 hex
    // digits.
    EXPECT_EQ(outcome(service->save_external_change(review.id, token_of(review))), kReviewedCopyChanged);
    const auto token = token_of(*review_of(copy_id));
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    EXPECT_EQ(prepared_plans(), 0);
}

// The token is correct in each case, so every message comes from the row that the setup changed or
// from the id passed in.
TEST_F(SaveExternalChange, ReviewsThatDoNotLeadToACopy) {
    const auto review = edited();
    const auto token = token_of(review);
    struct Case {
        std::string name;
        std::string setup;
        std::string id;
        std::string message;
    };
    // Ends the statement with its own semicolon, so that further SQL can be appended, as the reset
    // at the end of the loop does.
    const std::string where = " WHERE id = '" + review.id + "';";
    // Foreign keys are switched off in one case because the review must name a placement that has
    // no row. In the last case the placement moves to another skill while the review still names
    // pdf-tools.
    const std::vector<Case> cases = {
        {"missing", "", "no-such-review", "Review item not found"},
        {"resolved", "UPDATE review_items SET status = 'resolved'" + where, review.id,
         "Review item not found"},
        {"other kind", "UPDATE review_items SET kind = 'local_changes'" + where, review.id,
         "Review item not found"},
        {"malformed id", "", "a.b", "Invalid identifier"},
        {"no skill", "UPDATE review_items SET skill_id = NULL" + where, review.id,
         "Review item has no skill"},
        {"no placement", "UPDATE review_items SET placement_id = NULL" + where, review.id,
         "Review item has no placement"},
        {"placement gone",
         "PRAGMA foreign_keys = OFF; UPDATE review_items SET placement_id = 'placement-gone'" + where,
         review.id, "Placement not found"},
        {"other skill",
         "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('other', 'Other', 't', 't');"
         "UPDATE placements SET skill_id = 'other' WHERE id = '" +
             copy_id + "';",
         review.id, "Review item placement does not match its skill"},
    };
    const auto before = db().list_reviews().value();
    for (const auto& c : cases) {
        if (!c.setup.empty()) sql(c.setup);
        EXPECT_EQ(outcome(service->save_external_change(c.id, token)), c.message) << c.name;
        EXPECT_EQ(prepared_plans(), 0) << c.name;
        EXPECT_EQ(manifest_rows(), 0) << c.name;
        EXPECT_EQ(staging_leftovers(), std::vector<std::string>{}) << c.name;
        // Puts back each column that a setup may have changed, so the cases do not build on one
        // another. The comparison after the loop shows that neither the service nor the reset left
        // the reviews different.
        sql("UPDATE review_items SET status = 'open', kind = 'external_change', skill_id = 'pdf-tools', "
            "placement_id = '" +
            copy_id + "'" + where + "UPDATE placements SET skill_id = 'pdf-tools' WHERE id = '" + copy_id +
            "';");
    }
    EXPECT_EQ(db().list_reviews().value(), before);
}

// The token is still the right one, but the additional file gives the copy another hash than the
// one reviewed. The refusal keeps the token unchanged.
TEST_F(SaveExternalChange, ACopyEditedAgainAfterTheReviewStagesNothing) {
    const auto review = edited();
    testing::write_file(claude_copy() / "later.txt", "later");
    EXPECT_EQ(outcome(service->save_external_change(review.id, token_of(review))), kReviewedCopyChanged);
    EXPECT_EQ(prepared_plans(), 0);
    EXPECT_EQ(manifest_rows(), 0);
    EXPECT_EQ(staging_leftovers(), std::vector<std::string>{});
    EXPECT_EQ(token_of(*review_of(copy_id)), token_of(review));
}

TEST_F(SaveExternalChange, ANameChangeTheReviewDidNotShowIsShownAnew) {
    const auto review = edited("---\nname: pdf-renamed\n---\nmine\n");
    ASSERT_TRUE(review.details.contains("declaredName")) << review.details;
    // Makes the review look as if the renaming had not been shown, while the edited copy still
    // declares the new name.
    sql("UPDATE review_items SET details_json = json_remove(details_json, '$.declaredName') WHERE id = '" +
        review.id + "';");
    EXPECT_EQ(outcome(service->save_external_change(review.id, token_of(review))),
              "This version declares a different skill name. Review the name change, then choose again.");
    EXPECT_EQ(prepared_plans(), 0);
    // By the time the name change is noticed a plan row exists, so the refusal cancels it and
    // clears its staged files.
    EXPECT_EQ(count("SELECT count(*) FROM change_plans WHERE status = 'cancelled'"), 1);
    EXPECT_EQ(staging_leftovers(), std::vector<std::string>{});
    // The review is read again because the refusal rewrote it: it now shows the name change under
    // a new token. The old token no longer stands for what the user has seen.
    const auto shown = *review_of(copy_id);
    EXPECT_EQ(shown.details["declaredName"],
              (json::Value{{"installed", "pdf-tools"}, {"candidate", "pdf-renamed"}}));
    EXPECT_NE(token_of(shown), token_of(review));

    // Shown under the new token, the same change is accepted and carried.
    auto plan = service->save_external_change(review.id, token_of(shown));
    ASSERT_TRUE(plan) << plan.error().message();
    const auto& confirm = std::get<models::ConfirmReviewedUpdate>(plan->operations[0]);
    EXPECT_EQ(confirm.declared_name, (models::DeclaredNameChange{"pdf-tools", "pdf-renamed"}));
}

// With no current revision there is nothing for the reviewed update to be compared with, so the
// plan has no confirmation and the commit is its only operation.
TEST_F(SaveExternalChange, WithoutACurrentRevisionOnlyTheCommit) {
    const auto review = edited();
    sql("UPDATE skills SET current_revision_hash = NULL WHERE id = 'pdf-tools';");
    auto plan = service->save_external_change(review.id, token_of(review));
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->operations.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<models::CommitExternalChange>(plan->operations[0]));
}

TEST_F(SaveExternalChange, NoNameOnEitherSideIsNoChange) {
    const auto review = edited("no front matter\n");
    // With the folder of the installed revision gone, no name can be read from it, and the edited
    // copy has no front matter. Missing on both sides counts as equal, so the save goes ahead
    // without a name change.
    fs::remove_all(root / "Revisions" / hash);
    auto plan = service->save_external_change(review.id, token_of(review));
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(std::get<models::ConfirmReviewedUpdate>(plan->operations[0]).declared_name, std::nullopt);
    EXPECT_EQ(prepared_plans(), 1);
}

// The review and its token are still current. Only the configured claude folder has moved, which
// leaves the old copy outside it.
TEST_F(SaveExternalChange, AnAgentFolderMovedInTheSettingsStagesNothing) {
    const auto review = edited();
    ASSERT_TRUE(service->configure_agent_folder("claude", folder("elsewhere/claude")));
    ASSERT_TRUE(service->confirm_agent_folders());
    stop_watchers();
    EXPECT_EQ(outcome(service->save_external_change(review.id, token_of(review))),
              "Placement destination is outside the configured agent folder");
    EXPECT_EQ(manifest_rows(), 0);
    EXPECT_EQ(staging_leftovers(), std::vector<std::string>{});
}

// Tries a link to a folder outside the agent folders and one into the folder of another agent;
// being below some configured folder does not make a target acceptable.
TEST_F(SaveExternalChange, ACopyReplacedByALinkIsNeverRead) {
    const auto outside = fs::path(folder("outside/pdf-tools"));
    testing::write_file(outside / "SKILL.md", "---\nname: pdf-tools\n---\nsecret\n");
    const auto other_agent = fs::path(folder("agents/codex/other"));
    testing::write_file(other_agent / "SKILL.md", "---\nname: other\n---\n");
    for (const auto& target : {outside, other_agent}) {
        // The copy is a real folder again at the start of each round, so the review is made from
        // real content before the link takes its place.
        const auto review = edited();
        fs::remove_all(claude_copy());
        fs::create_directory_symlink(target, claude_copy());
        hooks::ScopedHooks scoped;
        // Recording starts after the link is made, so the calls that prepare the test are not
        // among those checked.
        hooks::start_recording();
        EXPECT_EQ(outcome(service->save_external_change(review.id, token_of(review))), kReviewedCopyChanged)
            << target;
        // The slash at the end limits the match to paths below the target, such as its SKILL.md; a
        // call on the target path itself would not match.
        for (const auto& record : hooks::recorded_calls())
            EXPECT_FALSE(record.detail.starts_with(target.native() + "/")) << record.detail;
        EXPECT_EQ(manifest_rows(), 0);
        EXPECT_EQ(staging_leftovers(), std::vector<std::string>{});
        // Removes the link and leaves its target alone; the library copy then restores a plain
        // folder.
        fs::remove(claude_copy());
        fs::copy(library_copy("pdf-tools"), claude_copy(), fs::copy_options::recursive);
    }
}

// For a placement with mode `symlink` a link is the expected form, so matching content is not
// enough to refuse or accept it: where the link leads decides.
TEST_F(SaveExternalChange, ALegacyLinkCountsOnlyIntoTheLibrary) {
    const auto review = edited();
    // The link's target holds what the review saw.
    const auto target = fs::path(folder("outside/seen"));
    fs::remove_all(target);
    fs::copy(claude_copy(), target, fs::copy_options::recursive);
    fs::remove_all(claude_copy());
    fs::create_directory_symlink(target, claude_copy());
    sql("UPDATE placements SET mode = 'symlink' WHERE id = '" + copy_id + "';");
    // The target has the reviewed content and the mode allows a link, so the refusal comes from
    // the target lying outside the library.
    EXPECT_EQ(outcome(service->save_external_change(review.id, token_of(review))), kReviewedCopyChanged);

    // Pointed at its library copy holding the same content, the plan is prepared.
    fs::remove(claude_copy());
    // The library copy still holds the installed content. It is replaced by the edited one so that
    // the hash reached through the link is the reviewed one.
    fs::remove_all(library_copy("pdf-tools"));
    fs::copy(target, library_copy("pdf-tools"), fs::copy_options::recursive);
    fs::create_directory_symlink(library_copy("pdf-tools"), claude_copy());
    auto plan = service->save_external_change(review.id, token_of(review));
    ASSERT_TRUE(plan) << plan.error().message();
    // The commit is the last operation whether or not a confirmation comes before it.
    EXPECT_EQ(std::get<models::CommitExternalChange>(plan->operations.back()).content_hash, hash_of(target));
}

}  // namespace
}  // namespace quenmarrow::service
