// The rename pause over real reviews, placements and copies: which plans wait
// for undecided local changes, which reviews a linked skill gets opened, and
// how plans are stored, replaced or cancelled behind it.
#include "reviews/rename_pause.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "database/placements.h"
#include "models/pin_outcomes.h"
#include "review_fixture.h"
#include "service/shared_operations.h"
#include "staging/staging_area.h"
#include "support/crash_harness.h"

namespace quenmarrow::reviews {
namespace {

// Held as a std::string so the case table and the assertions can compare it directly with the text
// that service::outcome returns.
const std::string kWaits(kRenameWaits);
// The installed name comes first and the candidate name second, so this change goes from "pdf" to
// "pdf-tools".
const models::DeclaredNameChange kRename{"pdf", "pdf-tools"};

// A reviewed update that changes the declared name. The review id names the review this decision
// resolves, and the pause excepts the copy that review belongs to. Without an id there is no copy
// to except.
models::PlanOperation renaming(std::optional<std::string> review_id = std::nullopt) {
    auto binding = binding_of("pdf", std::move(review_id));
    binding.declared_name = kRename;
    return binding;
}
// The same name change carried by a restore. It is given no review id, so the pause has no copy to
// except for it.
models::PlanOperation renaming_restore(std::string hash) {
    auto restore = restore_of("pdf", std::move(hash));
    restore.declared_name = kRename;
    return restore;
}

// Starts a test with the skill "pdf" at one stored revision, whose content also fills the library
// copy and both managed copies. All three folders match the installed hash until a test calls
// edit(), so any waiting comes from what that test arranges.
class RenamePause : public ReviewFixture {
public:  // the case table arranges through these
    std::string installed;
    fs::path copy;   // the managed copy p-1
    fs::path other;  // the managed copy p-2

    void SetUp() override {
        ReviewFixture::SetUp();
        installed = revision({{"SKILL.md", "---\nname: pdf\n---\n"}});
        skill("pdf", installed);
        copy = placement("p-1", "pdf", installed);
        // The folder name is given because placement() defaults to the skill id, and p-1 already
        // occupies agents/claude/pdf.
        other = placement("p-2", "pdf", installed, "pdf-second");
        // The watcher's reconciliation of these writes would resolve the
        // reviews a case opens by hand before the pause reads them.
        stop_watchers();
    }

    fs::path library_folder() { return library_copy("pdf"); }
    // A cloud_links row is what makes the skill a linked one. Without it the pause still notices
    // edited folders but opens no reviews for them.
    void link() {
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug) VALUES ('pdf', 'o', 'O', 'team', 'c', 'pdf')");
    }
    // Changes the folder's hash on disk and nothing in the database. A test can thus arrange an
    // edit without a review, or with open() a review without an edit, and see that either one
    // alone makes a rename wait.
    void edit(const fs::path& folder) { testing::write_file(folder / "SKILL.md", "edited here"); }
    // Opens a review and returns its id, found afterwards by kind and placement. A null placement
    // means the library copy, and an empty string comes back when no listed review matches.
    std::string open(const std::string& kind, const std::optional<std::string>& placement_id) {
        auto database = db();
        EXPECT_TRUE(database.open_review(kind, std::string("pdf"), placement_id,
                                         json::Value{{"skillId", "pdf"}}, service::now()));
        const auto open_reviews = database.list_reviews().value();
        for (const auto& review : open_reviews)
            if (review.kind == kind && review.placement_id == placement_id) return review.id;
        return "";
    }
    std::vector<models::ReviewItem> reviews() { return db().list_reviews().value(); }
    // Gives "ok" when the pause accepts the operations and the error's message otherwise. It calls
    // rename_pause directly, so no plan is created on the way.
    std::string pause(const std::vector<models::PlanOperation>& operations) {
        auto database = db();
        return service::outcome(service->rename_pause(root, database, operations));
    }
    // Reads through a newly opened database, so it sees what the pause stored. An id without a
    // placement falls back to Healthy.
    models::PlacementStatus status_of(const std::string& id) {
        auto database = db();
        const auto placements = database::list_placements(database, "pdf").value();
        for (const auto& p : placements)
            if (p.id == id) return p.status;
        return models::PlacementStatus::Healthy;
    }
};

// The arrange function runs inside the test, after SetUp, because it needs the folders and review
// ids of that test's own library. What it returns is handed to pause().
struct PauseCase {
    std::string label;
    std::function<std::vector<models::PlanOperation>(RenamePause&)> arrange;
    std::string expected;
};

// One vector, built on the first call, serves the test count, the test names and the lookup by
// index, so the three cannot disagree.
const std::vector<PauseCase>& pause_cases() {
    static const std::vector<PauseCase> cases{
        {"no operation changes a name",
         [](RenamePause& t) {
             // The copy is both edited and under review, yet neither operation declares a name
             // change, so the pause has nothing to hold back.
             t.edit(t.copy);
             t.open("local_changes", "p-1");
             return std::vector<models::PlanOperation>{commit_of("pdf", t.installed), binding_of("pdf", {})};
         },
         "ok"},
        {"a restore without declaredName over an undecided copy",
         [](RenamePause& t) {
             t.edit(t.copy);
             t.open("local_changes", "p-1");
             return std::vector<models::PlanOperation>{restore_of("pdf", t.installed)};
         },
         "ok"},
        {"a restore that renames over an undecided copy",
         [](RenamePause& t) {
             // The folder is left unedited: the open review alone is enough to make the renaming
             // restore wait.
             t.open("local_changes", "p-1");
             return std::vector<models::PlanOperation>{renaming_restore(t.installed)};
         },
         kWaits},
        {"the decision resolves the copy's own review",
         [](RenamePause& t) {
             // Naming the copy's review excepts the whole copy. Its edited content, which would
             // otherwise count as undecided, is let through along with the review.
             t.edit(t.copy);
             const auto own = t.open("local_changes", "p-1");
             return std::vector<models::PlanOperation>{renaming(own)};
         },
         "ok"},
        {"the decision's review named by the second binding of the skill",
         [](RenamePause& t) {
             // The renaming binding names no review, the next one names an id that does not exist,
             // and the last names the real one. The result is "ok" because the exception is
             // gathered from all bindings of the skill, and an unknown id neither fails the pause
             // nor ends the search.
             t.edit(t.copy);
             const auto own = t.open("local_changes", "p-1");
             return std::vector<models::PlanOperation>{renaming(), binding_of("pdf", "no-such-review"),
                                                       binding_of("pdf", own)};
         },
         "ok"},
        {"another copy's external change still waits",
         [](RenamePause& t) {
             // The exception covers p-1 alone. The review on p-2 still counts although that folder
             // is unedited, which also shows that external_change holds a rename back just as
             // local_changes does.
             t.edit(t.copy);
             const auto own = t.open("local_changes", "p-1");
             t.open("external_change", "p-2");
             return std::vector<models::PlanOperation>{renaming(own)};
         },
         kWaits},
        {"the library copy's review is excepted, an edited copy is not",
         [](RenamePause& t) {
             // The review without a placement excepts the library folder, while p-1 differs from
             // its revision and has no review to be excepted by.
             t.edit(t.library_folder());
             const auto own = t.open("local_changes", std::nullopt);
             t.edit(t.copy);
             return std::vector<models::PlanOperation>{renaming(own)};
         },
         kWaits},
        {"the library copy's own review over an edited library copy",
         [](RenamePause& t) {
             t.edit(t.library_folder());
             const auto own = t.open("local_changes", std::nullopt);
             return std::vector<models::PlanOperation>{renaming(own)};
         },
         "ok"},
        {"an unlinked skill with an edited copy and no review",
         [](RenamePause& t) {
             // With no review to find, the wait can only come from comparing the folder's content
             // with the installed revision.
             t.edit(t.copy);
             return std::vector<models::PlanOperation>{renaming()};
         },
         kWaits},
        {"nothing undecided", [](RenamePause&) { return std::vector<models::PlanOperation>{renaming()}; },
         "ok"},
    };
    return cases;
}

// Each case on a library of its own.
class PauseDecides : public RenamePause, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PauseDecides, OnlyNameChangesWaitForUndecidedCopies) {
    const auto& c = pause_cases()[GetParam()];
    const auto operations = c.arrange(*this);
    // Counted after arrange, because many cases open reviews there. What remains to compare is
    // what the pause itself adds.
    const auto before = reviews().size();
    EXPECT_EQ(pause(operations), c.expected);
    // An unlinked skill never gets reviews opened for it.
    EXPECT_EQ(reviews().size(), before);
}

// GoogleTest accepts only letters, digits and underscores in parameter names and needs them
// unique, so each label is stripped to its letters and digits: "nothing undecided" becomes
// "nothingundecided". New labels must still differ after that.
INSTANTIATE_TEST_SUITE_P(Plans, PauseDecides, ::testing::Range<std::size_t>(0, pause_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             std::string name;
                             for (char c : pause_cases()[param.param].label)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// The edited library copy gets a review with no placement and the scope "library". The two
// unchanged managed copies get none, so exactly one review is expected.
TEST_F(RenamePause, LinkedSkillGetsItsMissingReviewsOpened) {
    link();
    edit(library_copy("pdf"));
    EXPECT_EQ(pause({renaming()}), kWaits);
    auto opened = reviews();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, "local_changes");
    EXPECT_FALSE(opened[0].placement_id);
    EXPECT_EQ(opened[0].details["scope"], "library");
    // A second run finds the review and opens no other.
    EXPECT_EQ(pause({renaming()}), kWaits);
    EXPECT_EQ(reviews().size(), 1u);
}

// The review records the content on three sides: the cloud and copied hashes are still the
// installed one, while localHash is that of the edited folder. The watchers are stopped, so it is
// the pause itself that marks p-1 as Drifted, and p-2 keeps its status.
TEST_F(RenamePause, LinkedSkillWithAnEditedCopyGetsThatCopysReview) {
    link();
    edit(copy);
    EXPECT_EQ(pause({renaming()}), kWaits);
    auto opened = reviews();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, "local_changes");
    EXPECT_EQ(opened[0].placement_id, "p-1");
    EXPECT_EQ(opened[0].details["cloudRevisionHash"], installed);
    EXPECT_EQ(opened[0].details["copiedRevisionHash"], installed);
    EXPECT_EQ(opened[0].details["localHash"], fsops::hash_directory(copy).value().content_hash);
    EXPECT_EQ(status_of("p-1"), models::PlacementStatus::Drifted);
    EXPECT_EQ(status_of("p-2"), models::PlacementStatus::Healthy);
}

// Asks the two questions behind the pause directly. The first takes the exception as an argument;
// the second derives it from a review id and answers false when that review is unknown, resolved
// or has no name change.
TEST_F(RenamePause, WaitingQuestions) {
    const auto own = open("local_changes", "p-1");
    // With one open review on p-1, only the exception for p-1 removes the reason to wait.
    EXPECT_TRUE(service->rename_waits_except("pdf", RenameException::none()).value());
    EXPECT_FALSE(service->rename_waits_except("pdf", RenameException::placement("p-1")).value());
    EXPECT_TRUE(service->rename_waits_except("pdf", RenameException::library_copy()).value());

    // The review has no declaredName: nothing to wait for.
    EXPECT_FALSE(service->rename_waits_for_other_local_changes(own).value());
    EXPECT_FALSE(service->rename_waits_for_other_local_changes("missing").value());
    auto database = db();
    // Opening the same kind for the same skill and placement again gives the existing review new
    // details, so the id in "own" now carries a name change from "pdf" to "x".
    ASSERT_TRUE(
        database.open_review("local_changes", std::string("pdf"), std::string("p-1"),
                             json::Value{{"declaredName", {{"candidate", "x"}, {"installed", "pdf"}}}}, "t"));
    // Its own placement is excepted; another copy's review decides.
    EXPECT_FALSE(service->rename_waits_for_other_local_changes(own).value());
    open("external_change", "p-2");
    EXPECT_TRUE(service->rename_waits_for_other_local_changes(own).value());
    // The review on p-2 is still open here. The answer turns false because the review being asked
    // about is no longer open.
    ASSERT_TRUE(db().resolve_review(own, "t"));
    EXPECT_FALSE(service->rename_waits_for_other_local_changes(own).value());

    // A service on its own settings file has no library chosen, and both questions then fail with
    // an error instead of answering false.
    auto bare = service::QuenmarrowService::create(dir / "other/settings.json", manager);
    EXPECT_EQ(service::outcome(bare->rename_waits_except("pdf", RenameException::none())),
              "Choose a Quenmarrow Library first");
    EXPECT_EQ(service::outcome(bare->rename_waits_for_other_local_changes(own)),
              "Choose a Quenmarrow Library first");
}

TEST_F(RenamePause, WaitsWhileAnotherProcessHoldsTheLibraryLock) {
    // No watcher thread may hold a lock when the holder is forked.
    ASSERT_TRUE(service->clear_runtime_folder_access());
    ASSERT_TRUE(service->join_retired_watcher_workers());
    const auto lock_file = root / "Library Data" / "plan-execution.lock";
    const auto released = dir / "released";
    // The child writes a byte once it holds the lock, and the parent blocks on reading it. Without
    // this the parent could ask before the lock was taken and the test would prove nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The child opens the file itself because flock belongs to the open file description. It
        // leaves through _exit on all paths, so it runs none of the parent's test teardown, and
        // its end closes the descriptor and frees the lock.
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        ::usleep(300000);
        // Written before the lock goes, so a caller that waited finds it.
        testing::append_durably(released, "released");
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // False is expected as nothing is undecided. That the call waited is shown by the next check:
    // an answer given during the child's 300 ms sleep would find no "released" line.
    EXPECT_FALSE(service->rename_waits_except("pdf", RenameException::none()).value());
    EXPECT_EQ(testing::read_lines(released), std::vector<std::string>{"released"});
    // Starts at -1 so that a failed waitpid cannot pass for the child's clean exit with 0.
    int status = -1;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

class PausedPlans : public RenamePause {
protected:
    // Returns the first column of the first row, so the query must yield a row, as COUNT(*) does.
    std::int64_t count(const std::string& query) {
        auto database = db();
        auto statement = database.connection().prepare(query).value();
        EXPECT_TRUE(statement.step().value());
        return statement.integer(0).value();
    }
    models::ChangePlan stored(const std::string& id) { return db().get_plan(id).value().value(); }
    // A provisional import of a new skill whose content waits in a staging area.
    models::CommitImport provisional_import(fs::path& area) {
        // The skill row has no current revision. Marked provisional in the commit, it exists only
        // for this import, so cancelling the plan has to remove the row as well as the staged
        // files.
        sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('new', 'N', 't', 't');");
        auto staged = staging::StagingArea::create(root).value();
        const auto source = folder("import-source");
        testing::write_file(source + "/SKILL.md", "---\nname: new\n---\n");
        EXPECT_TRUE(staged.copy_tree_as("content", source));
        area = staged.path();
        // The hash is taken from the staged copy, the same folder that staged_content points to.
        auto commit = commit_of("new", fsops::hash_directory(area / "content").value().content_hash);
        commit.provisional_identity = true;
        commit.staged_content = (area / "content").native();
        return commit;
    }
    bool skill_exists(const std::string& id) {
        return count("SELECT COUNT(*) FROM skills WHERE id = '" + id + "'") == 1;
    }
};

TEST_F(PausedPlans, CreateStoresOnlyWhatThePauseAccepts) {
    open("local_changes", "p-1");
    auto database = db();
    EXPECT_EQ(service::outcome(service->create_plan_paused(root, database, "import", {renaming()})), kWaits);
    EXPECT_EQ(count("SELECT COUNT(*) FROM change_plans"), 0);

    // This binding declares no name change, so the plan is accepted although the review on p-1 is
    // still open.
    auto binding = binding_of("pdf", {});
    binding.candidate_hash = installed;
    binding.reviewed.installed_hash = installed;
    std::vector<models::PlanOperation> operations{binding, commit_of("pdf", installed)};
    auto plan = service->create_plan_paused(root, database, "import", operations);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Prepared);
    EXPECT_EQ(plan->kind, "import");
    // Creating a plan fills in the pin outcomes before storing it. The expected operations go
    // through the same step, and the next check makes sure it really set one, so the comparison is
    // not between two empty values.
    models::state_pin_outcomes(operations);
    EXPECT_TRUE(std::get<models::ConfirmReviewedUpdate>(operations[0]).pin_outcome);
    EXPECT_EQ(plan->operations, operations);
    EXPECT_EQ(stored(plan->id), *plan);
}

// The fallbacks of value_or are the opposite of the expected answers, so an error fails either
// check. A confirmed plan gives false, not an error, and keeps its two stored operations.
TEST_F(PausedPlans, ReplaceOnAPreparedOrConfirmedPlan) {
    auto database = db();
    auto plan = database.create_plan("import", {commit_of("pdf", installed)}, "t").value();
    plan.operations = {binding_of("pdf", {}), commit_of("pdf", installed)};
    EXPECT_EQ(service->replace_plan_paused(root, database, plan).value_or(false), true);
    EXPECT_EQ(stored(plan.id).operations.size(), 2u);

    sql("UPDATE change_plans SET status = 'confirmed' WHERE id = '" + plan.id + "'");
    plan.operations = {commit_of("pdf", installed)};
    EXPECT_EQ(service->replace_plan_paused(root, database, plan).value_or(true), false);
    EXPECT_EQ(stored(plan.id).operations.size(), 2u);
}

// The plan is created directly in the database with one operation, past the pause. The refused
// replacement reports the wait, keeps that single operation stored and cancels the plan, which
// takes the provisional skill, its staging area and the manifest with it.
TEST_F(PausedPlans, RefusedReplacementCancelsThePlan) {
    fs::path area;
    const auto commit = provisional_import(area);
    auto database = db();
    auto plan = database.create_plan("import", {commit}, "t").value();
    open("local_changes", "p-1");
    plan.operations = {renaming(), commit};
    EXPECT_EQ(service::outcome(service->replace_plan_paused(root, database, plan)), kWaits);
    EXPECT_EQ(stored(plan.id).status, models::ChangePlanStatus::Cancelled);
    EXPECT_EQ(stored(plan.id).operations.size(), 1u);
    EXPECT_FALSE(skill_exists("new"));
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as a leftover.
    EXPECT_FALSE(fs::exists(fs::symlink_status(area)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM staging_manifests"), 0);

    // No longer prepared: the cancellation's answer comes back instead.
    EXPECT_EQ(service::outcome(service->replace_plan_paused(root, database, plan)),
              "Only a prepared change plan can be cancelled");
}

}  // namespace
}  // namespace quenmarrow::reviews
