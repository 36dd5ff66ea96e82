// Which skills a confirmed plan hands to the upload queue: by operation kind,
// sign-in and link, each skill once in operation order, completed plans only.
#include "cloud/upload/publish_requests.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace quenmarrow::cloud::upload {
namespace {

// Runs publish_requests_for_plan on plans built in memory, with no library, database or cloud
// behind them. The three builders make bare operations; chosen wraps them in a plan, passes a link
// lookup and the sign-in flag, and reduces the requests to their skill ids in the order given. The
// ids carry the setup, so a case must choose them with care: "linked-a" counts as linked by its
// prefix, "new" and "local" do not.
models::PlanOperation import(std::string skill_id, bool from_cloud = false) {
    models::CommitImport op;
    op.skill_id = std::move(skill_id);
    if (from_cloud) op.cloud = models::CloudImportSource{};
    return op;
}
models::PlanOperation outside_edit(std::string skill_id) {
    models::CommitExternalChange op;
    op.skill_id = std::move(skill_id);
    return op;
}
models::PlanOperation placement(std::string skill_id) {
    models::PlaceSkill op;
    op.skill_id = std::move(skill_id);
    return op;
}

std::vector<std::string> chosen(const std::vector<models::PlanOperation>& operations, bool signed_in,
                                models::ChangePlanStatus status = models::ChangePlanStatus::Completed) {
    models::ChangePlan plan{"p", "import", status, operations, "t"};
    auto linked = [](std::string_view id) { return id.starts_with("linked"); };
    std::vector<std::string> ids;
    for (const auto& request : publish_requests_for_plan(plan, linked, signed_in)) {
        // No request may name an organization; the outbox pass picks one later.
        EXPECT_FALSE(request.organization_id);
        ids.push_back(request.skill_id);
    }
    return ids;
}

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PublishRequestsForPlan, ImportsOfNewSkillsNeedASignIn) {
    EXPECT_THAT(chosen({import("new"), import("linked-a")}, false), ElementsAre("linked-a"));
    EXPECT_THAT(chosen({import("new"), import("linked-a")}, true), ElementsAre("new", "linked-a"));
}

TEST(PublishRequestsForPlan, CloudImportsOtherOperationsAndUnlinkedEditsGiveNothing) {
    for (bool signed_in : {false, true}) {
        // A link makes no difference here: "linked-a" came from the cloud and is not sent back.
        EXPECT_THAT(chosen({import("new", true), import("linked-a", true)}, signed_in), IsEmpty());
        EXPECT_THAT(chosen({outside_edit("local"), placement("linked-a")}, signed_in), IsEmpty());
        EXPECT_THAT(chosen({outside_edit("linked-b")}, signed_in), ElementsAre("linked-b"));
    }
}

TEST(PublishRequestsForPlan, EachSkillOnceAtItsFirstOperation) {
    // Of five operations two ids remain: "linked-b" from the first, "new" from the second; the
    // later three repeat them.
    EXPECT_THAT(chosen({outside_edit("linked-b"), import("new"), import("linked-b"), outside_edit("linked-b"),
                        import("new")},
                       true),
                ElementsAre("linked-b", "new"));
}

TEST(PublishRequestsForPlan, OnlyACompletedPlanGivesRequests) {
    using enum models::ChangePlanStatus;
    // Signed in, both operations would give a request in a Completed plan, so the status alone
    // empties the result.
    for (auto status : {Prepared, Confirmed, Failed, Cancelled, Held, NeedsReview})
        EXPECT_THAT(chosen({import("new"), outside_edit("linked-a")}, true, status), IsEmpty());
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
