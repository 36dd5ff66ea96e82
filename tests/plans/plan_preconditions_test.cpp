// The last look before an apply: each operation's recorded state against the
// library now, one table of plans and the message that refuses each.
#include <gtest/gtest.h>

#include "plan_fixture.h"
#include "plans/path_precondition.h"
#include "reviews/library_local_changes.h"

namespace quenmarrow::plans {
namespace {

using service::outcome;

// Each table entry builds a plan, often changing the library or the database on the way, and the
// precondition check must answer "ok" or the exact refusal. The helpers build operations that
// match the current state, so a case spoils one detail and the message shows which check caught
// it. The loop undoes what a case left before the next one builds its plan.
constexpr std::string_view kReviewedUpdate =
    "This skill or its copies changed after you reviewed the update. Review it again.";

// `staged` and `next` describe one candidate: a content folder and its hash, which differs from
// the fixture's current `hash`.
class PlanPreconditions : public PlanFixture {
protected:
    fs::path staged;
    std::string next;

    void SetUp() override {
        PlanFixture::SetUp();
        // The folder is made by hand under a fixed uuid name, giving the Staging/uuid/content
        // shape without creating a staging area.
        staged = root / "Staging/5b3c1c52-8f51-4c63-9c55-2f8a4b1e9d10/content";
        fs::create_directories(staged);
        testing::write_file(staged / "SKILL.md", "---\nname: pdf-tools\n---\nnew\n");
        // Taken after SKILL.md is written; any later change in the folder makes the content differ
        // from this hash.
        next = hash_of(staged);
        sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'Pub', 't', "
            "'t');"
            "INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, "
            "updated_at) "
            "VALUES ('pdf-tools', 'PDF Tools', 'pub', 't', 't');");
    }
    std::string check(const std::vector<models::PlanOperation>& operations) {
        auto database = db();
        return outcome(service->validate_plan_preconditions(root, database, operations));
    }
    models::CommitImport commit() const {
        models::CommitImport op;
        op.skill_id = "pdf-tools";
        op.content_hash = next;
        op.staged_content = staged.native();
        return op;
    }
    // A commit as imports store it: after the binding of the state it was prepared on.
    std::vector<models::PlanOperation> imported(std::vector<models::PlanOperation> rest,
                                                std::optional<std::string> candidate = {}) {
        // The binding is read here, after the caller has built `rest`, so it includes rows and
        // file edits those operations brought along. A refresh that adds a placement row is
        // therefore already part of the reviewed state.
        auto bound = binding();
        bound.candidate_hash = candidate.value_or(next);
        // The binding goes in front, so it precedes the commit it vouches for.
        rest.insert(rest.begin(), bound);
        return rest;
    }
    models::PlaceSkill place() {
        // Goes through the real preparation, so the recorded destination state and revision are
        // the service's own; cases then alter a field of the result.
        auto plan = service->prepare_placement("pdf-tools", {agent("claude")}).value();
        return std::get<models::PlaceSkill>(plan.operations.front());
    }
    models::RefreshPlacement refresh() {
        // The placement row and its copy must exist before the operation is checked, as the id,
        // path and hashes below refer to them.
        placement("p-claude", "pdf-tools", hash);
        models::RefreshPlacement op;
        op.skill_id = "pdf-tools";
        op.placement_id = "p-claude";
        op.agent_id = "claude";
        op.destination = claude_copy().native();
        op.destination_precondition = {"directory", hash};
        op.expected_revision_hash = hash;
        op.expected_placement_hash = hash;
        return op;
    }
    models::ConfirmReviewedUpdate binding() {
        models::ConfirmReviewedUpdate op;
        op.skill_id = "pdf-tools";
        // Starts as the current revision; `imported` replaces it with the hash the plan really
        // brings in.
        op.candidate_hash = hash;
        auto database = db();
        op.reviewed = service->local_update_state(root, database, "pdf-tools").value();
        return op;
    }
    // Restores the revision that is already current, so all three hashes agree and a case stands
    // out only by the field it adds.
    models::RestoreRevision restore() const {
        models::RestoreRevision op;
        op.skill_id = "pdf-tools";
        op.content_hash = hash;
        op.expected_current_hash = hash;
        op.expected_working_hash = hash;
        return op;
    }
};

TEST_F(PlanPreconditions, EachOperationIsRefusedWhenItsWorldChanged) {
    struct Case {
        const char* name;
        // A function and not a ready list, because building a plan changes files and rows. It must
        // run in its own round, after the previous case was cleaned up.
        std::function<std::vector<models::PlanOperation>()> plan;
        std::string message;
    };
    const Case cases[] = {
        {"unchanged import", [&] { return imported({commit()}); }, "ok"},
        {"staged content gained a file",
         [&] {
             // `next` covers SKILL.md alone, so the extra file changes the folder's hash while the
             // commit still records the old one.
             testing::write_file(staged / "extra.txt", "x");
             return imported({commit()});
         },
         "Staged content changed after the plan was prepared"},
        {"no metadata",
         [&] {
             sql("DELETE FROM skill_catalog_metadata;");
             return imported({commit()});
         },
         "Add Quenmarrow metadata before importing this artifact"},
        {"unchanged placement", [&] { return std::vector<models::PlanOperation>{place()}; }, "ok"},
        {"link placement",
         [&] {
             auto op = place();
             op.mode = models::PlacementMode::Symlink;
             return std::vector<models::PlanOperation>{op};
         },
         "Symlink placements are no longer supported; prepare a fresh plan"},
        {"unmanaged placement",
         [&] {
             auto op = place();
             op.mode = models::PlacementMode::Unmanaged;
             return std::vector<models::PlanOperation>{op};
         },
         "Cannot prepare an unmanaged placement"},
        {"destination created since",
         [&] {
             auto op = place();
             // Prepared while the path was free; even an empty folder there now is enough to
             // refuse.
             fs::create_directories(claude_copy());
             return std::vector<models::PlanOperation>{op};
         },
         std::string(kDestinationChanged)},
        {"skill moved on",
         [&] {
             auto op = place();
             // The skill itself stays at `hash`; expecting `next` creates the same mismatch as a
             // skill that moved on.
             op.expected_revision_hash = next;
             return std::vector<models::PlanOperation>{op};
         },
         "The skill changed after the placement plan was prepared"},
        {"unchanged refresh", [&] { return std::vector<models::PlanOperation>{refresh()}; }, "ok"},
        {"placement row moved",
         [&] {
             auto op = refresh();
             // The row keeps its id but no longer has the path the operation names, so a matching
             // id alone does not find it.
             sql("UPDATE placements SET path = '" + (agents / "elsewhere").native() + "';");
             return std::vector<models::PlanOperation>{op};
         },
         "Placement not found"},
        {"refresh to the revision the plan imports",
         [&] {
             auto op = refresh();
             // The current revision is still `hash`, but the commit in the same plan installs
             // `next`, so the expectation holds. The following case drops the commit and is
             // refused.
             op.expected_revision_hash = next;
             return imported({commit(), op});
         },
         "ok"},
        {"refresh to a revision nobody installs",
         [&] {
             auto op = refresh();
             op.expected_revision_hash = next;
             return std::vector<models::PlanOperation>{op};
         },
         "The skill changed after the update plan was prepared"},
        {"automatic update, state changed",
         [&] {
             auto op = binding();
             // No review id is set, so the mismatch is reported with the stale plan message and
             // not the one for reviewed updates.
             op.reviewed.local_hash = next;
             return std::vector<models::PlanOperation>{op};
         },
         std::string(reviews::kStalePlan)},
        {"reviewed update, token rotated",
         [&] {
             sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES "
                 "('review-1', 'update_review', 'pdf-tools', '{\"reviewToken\":\"new\"}', 'open', 't');");
             auto op = binding();
             op.review_id = "review-1";
             op.review_token = "old";
             return std::vector<models::PlanOperation>{op};
         },
         std::string(kReviewedUpdate)},
        {"reviewed update, token held, no link offers the candidate",
         [&] {
             sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES "
                 "('review-1', 'update_review', 'pdf-tools', '{\"reviewToken\":\"same\"}', 'open', 't');");
             auto op = binding();
             op.review_id = "review-1";
             // The token matches this time, so the refusal comes from the candidate: the fixture
             // has no cloud link that could offer it.
             op.review_token = "same";
             return std::vector<models::PlanOperation>{op};
         },
         std::string(kReviewedUpdate)},
        {"restore to the same revision recording a name change",
         [&] {
             auto op = restore();
             op.declared_name = models::DeclaredNameChange{"a", "b"};
             // Passes `hash` as the candidate so the binding agrees with the restored revision
             // instead of the staged import.
             return imported({op}, hash);
         },
         "The skill changed after the restore plan was prepared"},
        {"cloud restore: no target yet",
         [&] {
             auto op = restore();
             op.cloud = models::CloudRestoreTarget{};
             return imported({op}, hash);
         },
         "The skill or its copies changed after you reviewed the restore. Prepare the restore again."},
        {"library copy edited, checked first",
         [&] {
             testing::write_file(library_copy("pdf-tools") / "mine.txt", "mine");
             auto op = commit();
             // Two things are wrong, the edited library copy and a staged path that does not
             // exist; the expected message fixes which is reported first.
             op.staged_content = "/nowhere";
             return imported({op});
         },
         std::string(service::kLibraryCopyChanged)},
        {"a late failure refuses the whole plan",
         [&] {
             auto op = place();
             op.mode = models::PlacementMode::Unmanaged;
             // The import alone would pass, as the first case shows, so the refusal proves that
             // later operations are checked too.
             return imported({commit(), op});
         },
         "Cannot prepare an unmanaged placement"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining cases run after a mismatch, and the case name tells which one
        // failed.
        EXPECT_EQ(check(c.plan()), c.message) << c.name;
        // Removing a missing path is no error, so the same cleanup fits cases that never made
        // these files.
        fs::remove(staged / "extra.txt");
        fs::remove(library_copy("pdf-tools") / "mine.txt");
        fs::remove_all(claude_copy());
        // Only the metadata row needs putting back, since the case that deletes it leaves the
        // publisher; for the others OR IGNORE skips the insert.
        sql("DELETE FROM placements; DELETE FROM review_items; DELETE FROM change_plans;"
            "INSERT OR IGNORE INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, "
            "updated_at) VALUES ('pdf-tools', 'PDF Tools', 'pub', 't', 't');");
    }
}

}  // namespace
}  // namespace quenmarrow::plans
