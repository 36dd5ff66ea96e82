// Plans that write managed copies: a placement plan for one skill into chosen
// targets, and the refresh operations of a skill's copies for an incoming
// revision. Everything the apply compares later is measured here and carried
// inside the operations; nothing on disk changes.
#include <fmt/format.h>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "database/folder_names.h"
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "plans/path_precondition.h"
#include "reviews/local_update_state.h"
#include "service/folder_rules.h"
#include "service/forced_placement.h"
#include "service/path_guards.h"
#include "service/projects.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "service/supported_agents.h"

namespace quenmarrow::service {
namespace {

// The visitor is compiled for each kind of target, so a new kind must also have an agent_id.
std::string agent_of(const models::PlacementTarget& target) {
    return std::visit([](const auto& t) { return t.agent_id; }, target);
}

// A symlink counts as managed, which lets prepare_placement put a managed copy where one of the
// skill's recorded links stands.
bool is_managed(models::PlacementMode mode) {
    return mode == models::PlacementMode::ManagedCopy || mode == models::PlacementMode::Symlink;
}

}  // namespace

// Turns the chosen targets into one plan of PlaceSkill operations. The plan is created only after
// the loop has gone through all targets, so a conflict at the last one leaves no plan behind for
// the earlier ones.
Result<models::ChangePlan> QuenmarrowService::prepare_placement(
    std::string_view skill_id, const std::vector<models::PlacementTarget>& targets) {
    QM_TRY(validate_identifier(skill_id));
    if (targets.empty()) return fail("Choose at least one agent or project");
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return with_coordinated_library_mutation(*root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(*root));
        auto revision = QM_TRY(database::current_revision(database, skill_id));
        if (!revision) return fail("Only imported skills can be placed");
        // One hash of the library copy serves all targets. It is kept beside the revision hash
        // because the copy may have been edited since that revision.
        const auto working = QM_TRY(library_copy_hashes_.content_hash(reviews::library_copy_of(*root, skill_id)));
        const auto name = QM_TRY(database::placement_folder_name(database, skill_id));
        // The name becomes the last part of each destination, so it is checked before a path is
        // built from it. A name such as "../x" would lead out of the agent's folder.
        if (!database::is_safe_folder_name(name)) return fail("The skill has no usable folder name");

        std::vector<models::PlanOperation> operations;
        std::vector<std::string> destinations;
        for (const auto& target : targets) {
            const auto agent_id = agent_of(target);
            QM_TRY(find_supported_agent(agent_id));
            auto settings = QM_TRY(require_confirmed_settings());
            std::filesystem::path folder;
            std::optional<std::string> project_id;
            if (const auto* project = std::get_if<models::PlacementTargetProject>(&target)) {
                folder = QM_TRY(project_agent_directory(*root, settings.project_folders, database,
                                                        project->project_id, agent_id));
                project_id = project->project_id;
            } else {
                std::optional<std::filesystem::path> own;
                // The loop does not stop at the wanted agent: each configured folder is validated,
                // so one that is invalid stops the plan even when the target is a different agent.
                for (const auto& [configured, path] : settings.agent_folders) {
                    QM_TRY(find_supported_agent(configured));
                    auto canonical = QM_TRY(validate_existing_directory(path, "Agent folder"));
                    if (configured == agent_id) own = std::move(canonical);
                }
                if (!own) return fail("Agent folder is not configured");
                folder = std::move(*own);
            }
            const auto destination = folder / name;
            const auto text = common::to_lossy_utf8(destination.native());
            bool seen = false;
            // Two agents may share a folder, which gives both the same destination. If A and B
            // both use "/u/skills", the copy for A is planned and the target for B is dropped,
            // since a second operation would find the place already taken by the first.
            for (const auto& earlier : destinations) seen = seen || common::same_path(earlier, text);
            if (seen) continue;
            destinations.push_back(text);
            auto precondition = QM_TRY(plans::path_precondition(destination));
            // An occupied destination is accepted only when the database records it as a managed
            // placement of this same skill. A folder nobody recorded, another skill's placement
            // and an unmanaged one are all conflicts, so a user's own folder is not overwritten.
            if (precondition.kind != "absent") {
                auto recorded = QM_TRY(database::placement_at_path(database, text));
                if (!recorded || recorded->skill_id != skill_id || !is_managed(recorded->mode))
                    return fail(
                        fmt::format("Placement conflict: the destination already has a folder named {} "
                                    "that Quenmarrow does not manage",
                                    name));
            }
            models::PlaceSkill place;
            place.skill_id = std::string(skill_id);
            place.agent_id = agent_id;
            place.destination = text;
            place.mode = models::PlacementMode::ManagedCopy;
            // An absent destination is recorded as a precondition too, so a folder that appears
            // there before the plan is applied is noticed.
            place.destination_precondition = std::move(precondition);
            place.expected_revision_hash = *revision;
            place.expected_working_hash = working;
            place.project_id = std::move(project_id);
            operations.emplace_back(std::move(place));
        }
        return create_plan_paused(*root, database, "placement", operations);
    });
}

// Sorts the skill's managed copies for an incoming revision. A copy that is unchanged or covered
// by the decision gets a refresh operation, a locally edited one goes to
// skip_locally_changed_copy, and one that is missing or no longer a folder is passed over.
Result<std::vector<models::PlanOperation>> QuenmarrowService::plan_placement_refreshes(
    database::LibraryDatabase& database, std::string_view skill_id,
    const std::filesystem::path& staged_content, std::string_view target_hash,
    const std::optional<ForcedPlacement>& decision) {
    const auto current = QM_TRY(database::current_revision(database, skill_id));
    const auto placements = QM_TRY(database::list_placements(database, skill_id));
    std::vector<models::PlanOperation> operations;
    for (const auto& placement : placements) {
        if (placement.mode != models::PlacementMode::ManagedCopy) continue;
        // False skips only this copy, while a failed read ends the whole call. A disk error
        // therefore cannot quietly drop a copy from the update.
        if (!QM_TRY(placement_destination_valid(database, skill_id, placement.agent_id, placement.project_id,
                                                placement.path)))
            continue;
        QM_TRY(enforce_persisted_placement_path(placement.path));
        auto precondition = QM_TRY(plans::path_precondition(placement.path));
        const bool is_folder = precondition.kind == "directory";
        bool bound = false;
        // The decision was made about one copy in a certain state, so that state is compared again
        // before the decision is used. Something that is not a folder has no hash and matches only
        // a decision that expects none.
        if (decision && decision->placement_id == placement.id) {
            const std::optional<std::string> seen = is_folder ? precondition.fingerprint : std::nullopt;
            if (seen != decision->expected_local_hash) return fail(std::string(kReviewedCopyChanged));
            // From here the copy may be replaced even though its content differs from both known
            // revisions, because the decision covers exactly that content.
            bound = true;
        }
        if (!is_folder) continue;
        const auto fingerprint = precondition.fingerprint.value_or("");
        // Take a current revision H1 and an incoming H2. A copy at H1 has no edits, and one at H2
        // already has the new content, so both may be refreshed. A copy at H3 holds local edits
        // and is refreshed only when the decision is bound to it.
        if (fingerprint == target_hash || (current && fingerprint == *current) || bound) {
            models::RefreshPlacement refresh;
            refresh.skill_id = std::string(skill_id);
            refresh.placement_id = placement.id;
            refresh.agent_id = placement.agent_id;
            refresh.project_id = placement.project_id;
            refresh.destination = placement.path;
            // This empties the precondition, so it has to stay after is_folder and fingerprint
            // were taken from it.
            refresh.destination_precondition = std::move(precondition);
            refresh.expected_revision_hash = std::string(target_hash);
            refresh.expected_placement_hash = fingerprint;
            // The review is named only on the copy it decided about; the other refreshes in the
            // same plan carry no review id.
            if (bound) refresh.review_id = decision->review_id;
            operations.emplace_back(std::move(refresh));
            continue;
        }
        // Local edits are kept: no operation is added for this copy. An error from this step ends
        // the call, so the caller then gets no partial list.
        QM_TRY(skip_locally_changed_copy(database, placement, staged_content, target_hash, fingerprint,
                                         current));
    }
    return operations;
}

}  // namespace quenmarrow::service
