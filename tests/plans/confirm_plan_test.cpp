// Confirming and cancelling plans end to end: a placement into two agent
// folders and a project, a new revision that managed copies follow, the
// answers for plans that are gone or handled, and edits made outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "database/placements.h"
#include "database/skills.h"
#include "fsops/tree_hash_memo.h"
#include "json/json.h"
#include "models/swap_record.h"
#include "plan_fixture.h"
#include "plans/path_precondition.h"
#include "plans/path_snapshots.h"
#include "plans/transaction_folder.h"
#include "platform/sys/hooks.h"
#include "staging/staging_area.h"

namespace quenmarrow::plans {
namespace {

using service::outcome;

// Tests usually set up placements, prepare a plan, change something before or during confirm_plan,
// then compare the answer, the folders, the stored status and the open reviews. A hook runs its
// lambda just before a matching system call, which lets a test act between two steps of a
// confirmation.
class ConfirmPlan : public PlanFixture {
protected:
    // Uses EXPECT because gtest's ASSERT macros need a void function. When preparation fails, the
    // test goes on with an empty plan, so later failures may only echo this one.
    models::ChangePlan prepared(const std::vector<models::PlacementTarget>& targets) {
        auto plan = service->prepare_placement("pdf-tools", targets);
        EXPECT_TRUE(plan) << plan.error().message();
        return plan ? *plan : models::ChangePlan{};
    }
    // The claude copy gains a file right before it is moved aside; the edit is kept.
    void confirm_editing_while_moved_aside(const std::string& plan_id) {
        namespace hooks = platform::sys::hooks;
        hooks::ScopedHooks scoped;
        // Rename details read "source -> destination", so a text ending in the arrow picks the
        // rename that takes the copy away, and 1 picks its first occurrence. The edit lands after
        // any check made before the rename, so it takes a check made after the move to notice it.
        hooks::before_call({platform::sys::Call::renameat2, claude_copy().native() + " -> "}, 1,
                           [&] { testing::write_file(claude_copy() / "mine.txt", "mine"); });
        EXPECT_EQ(
            outcome(service->confirm_plan(plan_id)),
            "A copy of this skill was changed on this computer while it was being updated. It was left as it "
            "is and waits in Review.");
        hooks::reset();
        // The file must be back under the copy's own path, not left in the folder it was moved to.
        EXPECT_EQ(testing::read_file(claude_copy() / "mine.txt"), "mine");
    }
    // The tree replacement keeps the library copy it replaced as "backup-{uuid}".
    std::vector<std::string> staging_leftovers_but_kept_backups() {
        // Names with another prefix stay in the list, so a forgotten temporary folder still fails
        // a comparison with an empty list.
        auto left = staging_leftovers();
        std::erase_if(left, [](const std::string& path) { return path.starts_with("backup-"); });
        return left;
    }
    // Matches the prefix against the review's key or its reason. An absent field counts as an
    // empty string, and an empty prefix matches any string, so has_review("update_failed", "")
    // asks whether a review of that kind exists at all.
    bool has_review(const std::string& kind, const std::string& key_prefix) {
        // The list is held in a variable for the whole loop; looping directly over value() of a
        // temporary result could read an object that is already destroyed.
        const auto review_list = db().list_reviews().value();
        for (const auto& review : review_list)
            if (review.kind == kind && (review.details.value("key", "").starts_with(key_prefix) ||
                                        review.details.value("reason", "").starts_with(key_prefix)))
                return true;
        return false;
    }
};

TEST_F(ConfirmPlan, PlacesIntoTwoAgentFoldersAndAProject) {
    auto plan = prepared({agent("claude"), agent("codex"), in_project("claude")});
    auto confirmed = service->confirm_plan(plan.id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    // The returned plan and the stored row are checked separately, because a status set in memory
    // need not have been saved.
    EXPECT_EQ(confirmed->plan.status, models::ChangePlanStatus::Completed);
    EXPECT_EQ(plan_status(plan.id), "completed");
    for (const auto& copy : {claude_copy(), codex_copy(), project_copy()})
        EXPECT_EQ(tree_of(copy), tree_of(library_copy("pdf-tools"))) << copy;
    std::vector<std::string> scopes;
    const auto placement_list = database::list_placements(db(), "pdf-tools").value();
    for (const auto& placement : placement_list) {
        EXPECT_EQ(placement.status, models::PlacementStatus::Healthy) << placement.path;
        EXPECT_EQ(placement.observed_hash, hash) << placement.path;
        scopes.push_back(placement.scope);
    }
    // The order of the listed placements is not relied on: sorted, two agent folders and one
    // project give global, global, project.
    std::sort(scopes.begin(), scopes.end());
    EXPECT_EQ(scopes, (std::vector<std::string>{"global", "global", "project"}));
    // A completed plan leaves nothing to recover from: its transaction folder and its anchors row
    // must both be gone.
    EXPECT_FALSE(fs::exists(transaction_directory(root, plan.id)));
    EXPECT_TRUE(db().transaction_anchors(plan.id).value() == std::nullopt);
    EXPECT_EQ(staging_leftovers(), std::vector<std::string>{});
    // New folders are built beside their destination and then renamed into place, so an entry with
    // another name here was left over from a swap.
    for (const auto& folder : {agents, codex, project / ".claude/skills"})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename(), "pdf-tools") << "side entry left: " << entry.path();
    EXPECT_EQ(open_review_kinds(), std::vector<std::string>{});
}

TEST_F(ConfirmPlan, ANewRevisionIsFollowedByCopiesThatHeldTheOldOne) {
    placement("p-claude", "pdf-tools", hash);
    placement("p-edited", "pdf-tools", hash, "edited");
    // The helper made this folder under agents, so the row and the folder are both moved to codex.
    // They have to move together, because the row's path must name the folder that is edited next.
    sql("UPDATE placements SET agent_id = 'codex', path = '" + codex_copy().native() +
        "' WHERE id = 'p-edited';");
    fs::rename(agents / "edited", codex_copy());
    const auto edited_copy = codex_copy();
    // This edit comes before the import is prepared, so the plan passes the copy by and can still
    // complete. An edit made after preparation fails the whole import, as a later test shows.
    testing::write_file(edited_copy / "mine.txt", "mine");
    const auto edited_before = tree_of(edited_copy);
    std::string next;
    // import_plan also hands back the new revision's hash in next, the value that the current
    // revision, the library copy and the followed copy must reach.
    auto plan = import_plan({{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}}, next);
    auto confirmed = service->confirm_plan(plan.id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(database::current_revision(db(), "pdf-tools").value(), next);
    EXPECT_EQ(hash_of(library_copy("pdf-tools")), next);
    EXPECT_EQ(hash_of(claude_copy()), next);
    EXPECT_EQ(tree_of(edited_copy), edited_before);
    const auto placement_list = database::list_placements(db(), "pdf-tools").value();
    for (const auto& placement : placement_list)
        EXPECT_EQ(placement.status, placement.id == "p-edited" ? models::PlacementStatus::Drifted
                                                               : models::PlacementStatus::Healthy)
            << placement.id;
    // Passing over the edited copy is not silent: the plan completes and still leaves a review.
    EXPECT_EQ(open_review_kinds(), std::vector<std::string>{"local_changes"});
    // The file is compared byte for byte, so the two-space indent and the final newline are part
    // of what is expected.
    EXPECT_EQ(testing::read_file(root / "Skills/pdf-tools/current.json"),
              "{\n  \"contentHash\": \"" + next + "\"\n}\n");
    EXPECT_FALSE(fs::exists(transaction_directory(root, plan.id)));
    EXPECT_TRUE(!fs::exists(root / "Staging/Quarantine") || fs::is_empty(root / "Staging/Quarantine"));
    EXPECT_EQ(staging_leftovers_but_kept_backups(), std::vector<std::string>{});
}

// The trees of a new revision are hashed as they are written, not read back:
// right before each takes its name (the stored revision, the library copy, the
// managed copy) the journal holds the hash of what is there, and each recovery
// snapshot holds the fingerprint its copy proves, equal to what it copied.
TEST_F(ConfirmPlan, EachTreeOfANewRevisionIsJournaledWithTheHashItHolds) {
    namespace hooks = platform::sys::hooks;
    using platform::sys::Call;
    placement("p-claude", "pdf-tools", hash);
    std::string next;
    // The new revision has a subfolder and a file of 300 * 1024 = 307200 bytes, so the hash taken
    // during writing has to cover more than one short file.
    auto plan = import_plan(
        {{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}, {"notes/big.txt", std::string(300 * 1024, 'b')}},
        next);
    hooks::ScopedHooks scoped;
    const fs::path revision = root / "Revisions" / next;
    const std::vector<fs::path> destinations{revision, library_copy("pdf-tools"), claude_copy()};
    // Filled by the hooks below, one entry per destination. The first value is optional because a
    // journal record may lack a hash, and an empty optional does not equal the held hash.
    std::map<fs::path, std::pair<std::optional<std::string>, std::string>> seen;  // journaled, held
    std::size_t snapshots = 0;
    // Here the text starts with the arrow, so it matches a rename into the destination. The path
    // is captured by value because the hook runs after this loop has ended.
    for (const auto& destination : destinations)
        hooks::before_call({Call::renameat2, " -> " + destination.native()}, 1, [&, destination] {
            // Reading the rows inside the hook shows that the record was stored before the rename,
            // not after it. Records for other destinations or without a built path are skipped.
            const auto rows = db().swap_records(plan.id).value();
            for (const auto& row : rows)
                if (auto record = json::read_text<models::SwapRecord>(row.record_json);
                    record && record->destination == destination.native() && record->built)
                    seen[destination] = {record->built_hash, hash_of(*record->built)};
            if (destination != revision) return;
            // The first swap: every snapshot was taken and nothing was changed yet.
            const auto text = testing::read_file(transaction_directory(root, plan.id) / "recovery.json");
            const auto journal = json::read_text<models::RecoveryJournal>(text).value();
            for (const auto& snapshot : journal.snapshots) {
                if (snapshot.kind != "directory") continue;
                ++snapshots;
                EXPECT_TRUE(snapshot_backup_verified(snapshot)) << snapshot.original;
                // The originals can be compared at this moment because they are unchanged; after
                // the swaps the same paths hold new content.
                EXPECT_EQ(snapshot.backup_fingerprint, hash_of(snapshot.original)) << snapshot.original;
            }
        });
    auto confirmed = service->confirm_plan(plan.id);
    hooks::reset();
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    // The count also shows that the hook ran: without a matching rename it would stay 0, and the
    // checks inside the hook would never have been made.
    EXPECT_EQ(snapshots, 2u) << "the skill's folder and the managed copy";
    for (const auto& destination : destinations) {
        SCOPED_TRACE(destination.native());
        // Checked first because operator[] would insert an empty pair for a destination that no
        // hook reached.
        ASSERT_TRUE(seen.contains(destination));
        EXPECT_EQ(seen[destination].first, seen[destination].second);
        // The stored revision is compared with what it held just before its rename; the library
        // copy and the managed copy must match the revision's hash itself.
        EXPECT_EQ(hash_of(destination), destination == revision ? seen[destination].second : next);
    }
    const auto placement_list = database::list_placements(db(), "pdf-tools").value();
    for (const auto& placement : placement_list)
        if (placement.id == "p-claude") {
            EXPECT_EQ(placement.observed_hash, next);
        }
}

TEST_F(ConfirmPlan, PlansThatAreGoneOrHandled) {
    auto plan = prepared({agent("claude")});
    // The form of an id is judged apart from whether the plan exists: a well-formed unknown id and
    // an id with a space get different answers.
    EXPECT_EQ(outcome(service->confirm_plan("missing-plan")), "Change plan not found");
    EXPECT_EQ(outcome(service->confirm_plan("bad id")), "Invalid identifier");
    ASSERT_TRUE(service->confirm_plan(plan.id));
    // Taken after the first confirmation, so a second one that changed the folder again would
    // show.
    const auto after = tree_of(agents);
    EXPECT_EQ(outcome(service->confirm_plan(plan.id)), "Change plan has already been handled");
    EXPECT_EQ(tree_of(agents), after);

    auto failed = prepared({agent("codex")});
    // Nothing was at the destination when the plan was prepared. Even an empty folder there counts
    // as a change, and the refusal ends the plan, which the loop below relies on.
    fs::create_directories(codex_copy());
    EXPECT_EQ(outcome(service->confirm_plan(failed.id)), kDestinationChanged);
    auto cancelled = prepared({in_project("claude")});
    ASSERT_TRUE(service->cancel_plan(cancelled.id));
    EXPECT_EQ(plan_status(cancelled.id), "cancelled");
    // One plan was completed, one refused and one cancelled. None is still prepared, so they get
    // the same answer.
    for (const auto& id : {plan.id, failed.id, cancelled.id})
        EXPECT_EQ(outcome(service->cancel_plan(id)), "Only a prepared change plan can be cancelled") << id;
    EXPECT_EQ(outcome(service->cancel_plan("missing-plan")), "Change plan not found");
}

TEST_F(ConfirmPlan, AManagedCopyEditedBeforeConfirmingIsKept) {
    placement("p-claude", "pdf-tools", hash);
    auto plan = prepared({agent("claude")});
    // The edit falls between preparing and confirming, so comparing the destination with the plan
    // is enough to find it. The next test edits at a later moment, when the move is about to
    // happen.
    testing::write_file(claude_copy() / "mine.txt", "mine");
    const auto edited = tree_of(claude_copy());
    EXPECT_EQ(outcome(service->confirm_plan(plan.id)), kDestinationChanged);
    EXPECT_EQ(tree_of(claude_copy()), edited);
    EXPECT_EQ(plan_status(plan.id), "failed");
    EXPECT_FALSE(fs::exists(transaction_directory(root, plan.id)));
}

TEST_F(ConfirmPlan, ACopyEditedWhileItIsMovedAsideIsKeptWithItsSnapshotInQuarantine) {
    placement("p-claude", "pdf-tools", hash);
    auto plan = prepared({agent("claude")});
    confirm_editing_while_moved_aside(plan.id);
    EXPECT_EQ(plan_status(plan.id), "failed");
    bool conflict = false;
    const auto review_list = db().list_reviews().value();
    // The review is found by its full key, which contains the copy's path, so a conflict about
    // another folder would not satisfy the test.
    for (const auto& review : review_list)
        if (review.kind == "rollback_conflict" &&
            review.details.value("key", "") == "rollback_conflict:" + claude_copy().native())
            conflict = true;
    EXPECT_TRUE(conflict) << ::testing::PrintToString(open_review_kinds());
}

TEST_F(ConfirmPlan, AManagedCopyEditedBeforeConfirmingAnImportFailsIt) {
    placement("p-claude", "pdf-tools", hash);
    codex_placement("p-codex");
    std::string next;
    auto plan = import_plan({{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}}, next);
    testing::write_file(claude_copy() / "mine.txt", "mine");
    const auto edited = tree_of(claude_copy());
    EXPECT_EQ(
        outcome(service->confirm_plan(plan.id)),
        "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it "
        "again.");
    EXPECT_EQ(tree_of(claude_copy()), edited);
    // One edited copy stops the whole import: the untouched codex copy and the library copy must
    // still hold the old hash.
    EXPECT_EQ(hash_of(codex_copy()), hash);
    EXPECT_EQ(hash_of(library_copy("pdf-tools")), hash);
    EXPECT_EQ(plan_status(plan.id), "failed");
    EXPECT_EQ(open_review_kinds(), std::vector<std::string>{"update_failed"});
    EXPECT_TRUE(has_review("update_failed", "failed")) << ::testing::PrintToString(open_review_kinds());
    // Backups are not filtered out here: the library copy was not replaced, so there is no backup
    // to keep.
    EXPECT_EQ(staging_leftovers(), std::vector<std::string>{});
}

TEST_F(ConfirmPlan, ACopyEditedInItsReplacementWindowIsKeptAndWaitsInReview) {
    placement("p-claude", "pdf-tools", hash);
    codex_placement("p-codex");
    std::string next;
    auto plan = import_plan({{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}}, next);
    confirm_editing_while_moved_aside(plan.id);
    // The edit is found once the confirmation is already moving folders, so these two must hold
    // the old revision at the end, whether or not they were swapped in between.
    EXPECT_EQ(hash_of(codex_copy()), hash);
    EXPECT_EQ(hash_of(library_copy("pdf-tools")), hash);
    EXPECT_EQ(plan_status(plan.id), "failed");
    bool copy_review = false;
    const auto review_list = db().list_reviews().value();
    // The review has to name the placement, so a local_changes review about the library copy would
    // not count.
    for (const auto& review : review_list)
        copy_review = copy_review || (review.kind == "local_changes" && review.placement_id == "p-claude");
    EXPECT_TRUE(copy_review) << ::testing::PrintToString(open_review_kinds());
    // The empty prefix rules out any update_failed review. An edit in this window is reported as
    // local changes to one copy, unlike an edit found when the confirmation begins.
    EXPECT_FALSE(has_review("update_failed", "")) << ::testing::PrintToString(open_review_kinds());
}

TEST_F(ConfirmPlan, TheLibraryCopyEditedBeforeConfirmingIsHeldForReview) {
    placement("p-claude", "pdf-tools", hash);
    std::string next;
    auto plan = import_plan({{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}}, next);
    testing::write_file(library_copy("pdf-tools") / "mine.txt", "mine");
    const auto edited = tree_of(library_copy("pdf-tools"));
    EXPECT_EQ(outcome(service->confirm_plan(plan.id)), service::kLibraryCopyChanged);
    EXPECT_EQ(tree_of(library_copy("pdf-tools")), edited);
    // The managed copy was not edited, yet it must stay at the old revision too; moving it to next
    // would set it apart from the library.
    EXPECT_EQ(hash_of(claude_copy()), hash);
    EXPECT_EQ(plan_status(plan.id), "failed");
    EXPECT_FALSE(fs::exists(transaction_directory(root, plan.id)));
    EXPECT_EQ(open_review_kinds(), std::vector<std::string>{"local_changes"});
}

// A settled library copy is copied without hashing its bytes: after the copy its
// metadata vouches that it still holds the remembered hash. When it was edited as
// the copy began, the side folder is read back, so the journal names what was built.
TEST_F(ConfirmPlan, ASettledLibraryCopyIsVouchedForAfterTheCopyOrTheCopyIsReadBack) {
    namespace hooks = platform::sys::hooks;
    using platform::sys::Call;
    // Waits half a second beyond the settled threshold, so the library files are old enough for
    // their metadata to be relied on. Without the wait, the unedited case could read its copy back
    // as well and fail.
    std::this_thread::sleep_for(fsops::TreeHashMemo::kSettled + std::chrono::milliseconds(500));
    struct Case {
        std::string agent;
        fs::path destination;
        bool edited;
    };
    // The order matters: the codex case rewrites the library's SKILL.md for good, so if it ran
    // first, the claude case would start from content that no longer matches hash.
    for (const auto& [agent_id, destination, edited] :
         {Case{"claude", claude_copy(), false}, Case{"codex", codex_copy(), true}}) {
        SCOPED_TRACE(agent_id);
        auto plan = prepared({agent(agent_id)});
        hooks::ScopedHooks scoped;
        if (edited)
            hooks::before_call({Call::openat, (library_copy("pdf-tools") / "SKILL.md").native()}, 1, [&] {
                // The file changes just before it is opened, so the copy takes the edited bytes
                // while the remembered hash still describes the old ones.
                testing::write_file(library_copy("pdf-tools") / "SKILL.md",
                                    "---\nname: pdf-tools\n---\nedited\n");
            });
        // Right before the built folder takes its name, the journal already holds its hash.
        std::optional<std::string> journaled, built;
        hooks::before_call({Call::renameat2, " -> " + destination.native()}, 1, [&] {
            const auto rows = db().swap_records(plan.id).value();
            for (const auto& row : rows)
                if (auto record = json::read_text<models::SwapRecord>(row.record_json);
                    record && record->destination == destination.native())
                    journaled = record->built_hash;
            // The side folder's full name is not known in advance, so it is found by the part that
            // marks it and hashed while it still has that name.
            for (const auto& entry : fs::directory_iterator(destination.parent_path()))
                if (entry.path().filename().native().find(".quenmarrow-new-") != std::string::npos)
                    built = hash_of(entry.path());
        });
        // Recording starts after preparation, so reads made while preparing are not counted as
        // part of the confirmation.
        hooks::start_recording();
        auto confirmed = service->confirm_plan(plan.id);
        const auto calls = hooks::recorded_calls();
        hooks::reset();
        ASSERT_TRUE(confirmed) << confirmed.error().message();
        bool read_back = false;
        for (const auto& call : calls)
            read_back = read_back || (call.call == Call::read &&
                                      call.detail.find(".quenmarrow-new-") != std::string::npos);
        EXPECT_EQ(read_back, edited);
        // Needed before the next comparison: if the hook had not run, both optionals would be
        // empty and would compare equal.
        ASSERT_TRUE(built);
        EXPECT_EQ(journaled, built);
        // For claude the built folder must match the original hash; for codex it must match the
        // library copy as edited, not the remembered hash.
        EXPECT_EQ(*built, edited ? hash_of(library_copy("pdf-tools")) : hash);
        EXPECT_EQ(hash_of(destination), *built);
        const auto placement_list = database::list_placements(db(), "pdf-tools").value();
        for (const auto& placement : placement_list)
            if (placement.path == destination.native()) {
                EXPECT_EQ(placement.observed_hash, *built);
            }
    }
}

// The library in shared memory and the agent folders in the temporary folder:
// every move between them crosses a device.
class CrossDevice : public ConfirmPlan {
protected:
    // Stays empty when the shared-memory folder could not be made; same_device then answers true
    // and the test is skipped.
    std::string shm;
    // mkdtemp replaces the six X characters in the string itself, so pattern holds the real path
    // afterwards. The library path is set here because gtest calls SetUp after the constructor.
    CrossDevice() {
        std::string pattern = "/dev/shm/qm-library-XXXXXX";
        if (::mkdtemp(pattern.data())) shm = fs::canonical(pattern).native();
        if (!shm.empty()) library = shm + "/library";
    }
    ~CrossDevice() override {
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code error;
        if (!shm.empty()) fs::remove_all(shm, error);
    }
    // Answers true when in doubt: a missing folder or a failed stat leads to a skip, not to a run
    // that may cross no device.
    bool same_device() const {
        struct stat a {
        }, b{};
        return shm.empty() || ::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 ||
               a.st_dev == b.st_dev;
    }
};

// A rename between file systems fails with EXDEV, so the trees have to be copied to the
// destination's side before they take their names. This covers a first placement and then a
// revision that replaces existing copies.
TEST_F(CrossDevice, PlacementAndNewRevisionComplete) {
    if (same_device()) GTEST_SKIP() << "the library and the agent folders share a device";
    placement("p-codex", "pdf-tools", hash);
    // Without a WHERE the update touches every placement row, so it has to run while p-codex is
    // the sole placement. The folder is moved to match.
    sql("UPDATE placements SET agent_id = 'codex', path = '" + codex_copy().native() + "';");
    fs::rename(claude_copy(), codex_copy());
    // The codex copy is already managed at this revision, while the claude and project copies are
    // new, so one plan meets both cases.
    auto plan = prepared({agent("claude"), agent("codex"), in_project("claude")});
    auto placed = service->confirm_plan(plan.id);
    ASSERT_TRUE(placed) << placed.error().message();
    for (const auto& copy : {claude_copy(), codex_copy(), project_copy()})
        EXPECT_EQ(hash_of(copy), hash) << copy;

    std::string next;
    auto commit = import_plan({{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}}, next);
    auto committed = service->confirm_plan(commit.id);
    ASSERT_TRUE(committed) << committed.error().message();
    for (const auto& copy : {library_copy("pdf-tools"), claude_copy(), codex_copy(), project_copy()})
        EXPECT_EQ(hash_of(copy), next) << copy;
    EXPECT_EQ(plan_status(commit.id), "completed");
    EXPECT_EQ(staging_leftovers_but_kept_backups(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quenmarrow::plans
