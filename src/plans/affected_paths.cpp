// Which paths a plan changes: its library folders and the destinations of
// its placements, keyed by path compared component by component so that a
// later operation's intent replaces an earlier one for the same path.
#include <map>

#include "common/path_compare.h"
#include "database/placements.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

namespace {

// Paths that compare as 0 are one key, so the map holds a single intent for them.
struct ComponentOrder {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
        return common::compare_paths(a.native(), b.native()) < 0;
    }
};

using TargetMap = std::map<std::filesystem::path, models::SnapshotIntent, ComponentOrder>;

// Sets the hash alone; the symlink fields keep their defaults until PlaceSkill fills them.
models::SnapshotIntent hash_intent(const std::string& hash) { return {.intended_hash = hash}; }

}  // namespace

// Covers the first count operations: with five operations and a count of 2 it looks at indexes 0
// and 1, and a count beyond the end covers the whole list. It only reads, and the first error ends
// it without a partial list.
Result<plans::SnapshotTargets> QuenmarrowService::affected_paths(
    const std::filesystem::path& library_root, const database::LibraryDatabase& database,
    const std::vector<models::PlanOperation>& operations, std::size_t count) {
    TargetMap targets;
    // If an import gives a copy's path hash A and a later PlaceSkill links that path, the one
    // entry left carries the symlink intent.
    auto put = [&](const std::filesystem::path& path, models::SnapshotIntent intent) {
        targets.insert_or_assign(path, std::move(intent));
    };
    // A new current revision also rewrites the skill's managed copies, so each of them is expected
    // to reach the same hash. Symlinks and unmanaged placements are passed over.
    auto managed_copies = [&](const std::string& skill_id, const std::string& hash) -> Result<void> {
        for (const auto& placement : QM_TRY(database::list_placements(database, skill_id))) {
            if (placement.mode != models::PlacementMode::ManagedCopy) continue;
            // A recorded path that fails this check fails the whole call, while one that is merely
            // no longer a valid destination is skipped below.
            QM_TRY(enforce_persisted_placement_path(placement.path));
            // A copy in a folder that is no longer configured is not the plan's to change.
            if (!QM_TRY(placement_destination_valid(database, skill_id, placement.agent_id,
                                                    placement.project_id, placement.path)))
                continue;
            put(placement.path, hash_intent(hash));
        }
        return {};
    };
    const auto skills = library_root / "Skills";
    for (std::size_t i = 0; i < operations.size() && i < count; ++i) {
        auto visited = std::visit(
            [&](const auto& op) -> Result<void> {
                using Op = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<Op, models::CommitImport> ||
                              std::is_same_v<Op, models::CommitExternalChange>) {
                    // A commit adds a revision folder named by its hash and changes the skill's
                    // library folder.
                    put(library_root / "Revisions" / op.content_hash, hash_intent(op.content_hash));
                    put(skills / op.skill_id, hash_intent(op.content_hash));
                    return managed_copies(op.skill_id, op.content_hash);
                } else if constexpr (std::is_same_v<Op, models::RestoreRevision>) {
                    // A restore reads a revision that is already stored, so no path under
                    // Revisions is listed.
                    put(skills / op.skill_id, hash_intent(op.content_hash));
                    return managed_copies(op.skill_id, op.content_hash);
                } else if constexpr (std::is_same_v<Op, models::PlaceSkill>) {
                    QM_TRY(enforce_persisted_placement_path(op.destination));
                    models::SnapshotIntent intent = hash_intent(op.expected_revision_hash);
                    // For skill "a" the intended target is Skills/a/content; the revision hash set
                    // above stays in the intent beside it.
                    if (op.mode == models::PlacementMode::Symlink) {
                        intent.intended_symlink_target = skills / op.skill_id / "content";
                        intent.intended_skill_id = op.skill_id;
                        intent.intended_kind = "symlink";
                    }
                    put(op.destination, std::move(intent));
                    return {};
                } else if constexpr (std::is_same_v<Op, models::RefreshPlacement>) {
                    QM_TRY(enforce_persisted_placement_path(op.destination));
                    put(op.destination, hash_intent(op.expected_revision_hash));
                    return {};
                } else {
                    // Other operations, such as ConfirmReviewedUpdate, put no path in the list.
                    return {};
                }
            },
            operations[i]);
        QM_TRY(visited);
    }
    plans::SnapshotTargets list;
    // Map keys are const, so each path is copied while its intent is moved; the list comes out in
    // key order with no path twice.
    for (auto& [path, intent] : targets) list.emplace_back(path, std::move(intent));
    return list;
}

}  // namespace quenmarrow::service
