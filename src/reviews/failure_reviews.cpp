/*
 * Opens an update_failed review for the skills touched by a change that failed or was interrupted.
 * The two report functions choose the reason and the message, and open_update_failed_reviews
 * collects the skills from the plan's operations, derives the state of each managed copy from the
 * rollback result and words the summary. Errors while opening a review are printed to stderr and
 * go no further, so reporting cannot replace the original failure.
 */
#include "reviews/failure_reviews.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/utf8.h"
#include "database/placements.h"
#include "database/skills.h"
#include "error/command_error.h"
#include "reviews/review_details.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::reviews {
namespace {

// A plan whose kind is not listed here gets no review at all. The kinds are plain strings that
// must match those given when plans are created, such as "take_cloud" or "rollback".
constexpr std::array kReportedKinds{
    "import", "url_import", "restore", "rollback", "take_cloud", "cloud_update", "save_external_change"};

// Collects ids in order of first appearance and drops repeats: a restore plan holds a binding and
// a restore for the same skill, yet yields one id. A CommitExternalChange is not looked at, so a
// save_external_change plan is found through the binding in front of it.
std::vector<std::string> skills_of(const models::ChangePlan& plan) {
    std::vector<std::string> skills;
    auto add = [&](const std::string& id) {
        if (std::ranges::find(skills, id) == skills.end()) skills.push_back(id);
    };
    for (const auto& operation : plan.operations) {
        if (const auto* refresh = std::get_if<models::RefreshPlacement>(&operation))
            add(refresh->skill_id);
        else if (const auto* restore = std::get_if<models::RestoreRevision>(&operation))
            add(restore->skill_id);
        else if (const auto* binding = std::get_if<models::ConfirmReviewedUpdate>(&operation))
            add(binding->skill_id);
    }
    return skills;
}

// The fallback word covers "take_cloud", "cloud_update" and "save_external_change".
std::string_view operation_word(std::string_view kind) {
    if (kind == "rollback" || kind == "restore") return "restore";
    if (kind == "import" || kind == "url_import") return "import";
    return "update";
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// These failures already tell the user what happened. The first test accepts the phrase anywhere
// and in any ASCII case, while the other two need the exact text, so rewording those messages
// where they are raised means changing them here too.
bool explained_elsewhere(const std::string& text) {
    return ascii_lower(text).find("you reviewed") != std::string::npos ||
           text == service::kLibraryCopyChanged ||
           text ==
               "A copy of this skill was changed on this computer while it was being updated. It was left as it "
               "is "
               "and waits in Review.";
}

}  // namespace

Result<void> open_update_failed_reviews(const std::filesystem::path& root,
                                        database::LibraryDatabase& database, const models::ChangePlan& plan,
                                        std::string_view reason, std::string_view message,
                                        const plans::RollbackResult& rollback) {
    if (std::ranges::find(kReportedKinds, plan.kind) == kReportedKinds.end()) return {};
    const auto word = operation_word(plan.kind);
    const auto time = service::now();
    // An unfinished rollback outranks everything, because no path has a settled state yet.
    // Otherwise the path is compared as a string, so it has to be spelled the way kept_paths
    // spells it.
    auto state_of = [&](const std::string& path) -> std::string {
        if (!rollback.rolled_back) return "recovery_pending";
        return std::ranges::find(rollback.kept_paths, path) != rollback.kept_paths.end()
                   ? "kept_concurrent_change"
                   : "restored";
    };
    for (const auto& skill_id : skills_of(plan)) {
        const auto detail = QM_TRY(database::skill_detail(database, skill_id));
        // A skill the database no longer knows has no title to name in the summary, so it is
        // passed over and the others are still reported.
        if (!detail) continue;
        UpdateFailure failure;
        bool kept = false;
        for (const auto& placement : QM_TRY(database::list_placements(database, skill_id))) {
            // Placements of other modes are not listed among the affected copies.
            if (placement.mode != models::PlacementMode::ManagedCopy) continue;
            auto state = state_of(placement.path);
            kept = kept || state == "kept_concurrent_change";
            failure.copies.push_back(placement.path);
            failure.copy_states.push_back({placement.path, std::move(state)});
        }
        const auto library_copy = common::to_lossy_utf8((root / "Skills" / skill_id).native());
        const auto working_state = state_of(library_copy);
        // The library folder is not one of the listed copies, but a change kept there must also
        // rule out the claim that nothing was changed.
        kept = kept || working_state == "kept_concurrent_change";
        const std::string_view outcome =
            kept ? "Quenmarrow put back what it could; anything that changed meanwhile was left as it is and "
                   "its "
                   "earlier state was kept aside."
                 : "Quenmarrow put the skill and its copies back as they were; nothing was changed.";
        const auto& title = detail->skill.title;
        std::string summary;
        // This text leaves out the outcome sentence on purpose. While the rollback is unfinished
        // every state is "recovery_pending", so kept stays false and the outcome would wrongly say
        // that all was put back.
        if (reason == "rollback_incomplete") {
            summary = fmt::format(
                "The {} of {} did not finish, and putting it back did not finish either. Quenmarrow finishes "
                "restoring the skill and its copies the next time it starts; until then they may be partly "
                "changed.",
                word, title);
        } else if (reason == "interrupted") {
            summary = fmt::format("The {} of {} was interrupted. {}", word, title, outcome);
        } else {
            summary = fmt::format("The {} of {} did not finish. {}", word, title, outcome);
        }
        failure.message = std::string(message);
        failure.plan_id = plan.id;
        failure.plan_kind = plan.kind;
        failure.reason = std::string(reason);
        failure.skill_id = skill_id;
        failure.summary = std::move(summary);
        failure.working_state = working_state;
        const auto details = update_failed_details(failure);
        // An error here ends the loop, and the skills after this one get no review.
        QM_TRY(database.open_review("update_failed", skill_id, std::nullopt, details, time));
    }
    return {};
}

void report_failed_change(const std::filesystem::path& root, database::LibraryDatabase& database,
                          const models::ChangePlan& plan, const CoreError& error,
                          const plans::RollbackResult& rollback) {
    // Silence is right only when the rollback finished. An incomplete one is reported even if the
    // error itself is explained elsewhere, since the copies may still be partly changed.
    if (rollback.rolled_back && explained_elsewhere(error.message())) return;
    const auto reason = rollback.rolled_back ? "failed" : "rollback_incomplete";
    auto opened =
        open_update_failed_reviews(root, database, plan, reason, command_error(error).message, rollback);
    if (!opened)
        std::fprintf(stderr, "Quenmarrow could not report a failed update: %s\n",
                     opened.error().message().c_str());
}

// Passes a fixed message, as an interrupted run left no error to quote; for the same reason there
// is no test for failures explained elsewhere.
void report_interrupted_change(const std::filesystem::path& root, database::LibraryDatabase& database,
                               const models::ChangePlan& plan, const plans::RollbackResult& rollback) {
    auto opened =
        open_update_failed_reviews(root, database, plan, "interrupted", kInterruptedMessage, rollback);
    if (!opened)
        std::fprintf(stderr, "Quenmarrow could not report an interrupted update: %s\n",
                     opened.error().message().c_str());
}

}  // namespace quenmarrow::reviews
