/*
 * Judges recorded swaps by comparing identity tokens in the record with what stands on disk, and
 * changes nothing itself. classify_swap looks at the destination first and then, where the earlier
 * entry would have to be put back, demands proof that it is at the backup path. plan_targets
 * builds the set of paths that swap_paths_valid can hold a record's destination against. Doubt is
 * settled towards leaving things alone: an unproven original means nothing to undo, and an
 * unexpected side path makes the record invalid.
 */
#include "plans/journal_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/path_compare.h"
#include "fsops/identities.h"
#include "plans/generated_names.h"
#include "platform/sys/sys.h"

namespace quenmarrow::plans {

namespace {

// Not empty and without a token means that something stands there but could not be identified; it
// must not be mistaken for a free path.
struct Occupant {
    bool empty = false;
    std::optional<std::string> token{};  // none when it could not be taken
};

// An observation of this same destination takes precedence over the disk, so the swap is judged by
// what the caller saw. One of another path is ignored.
Occupant occupant_of(const models::SwapRecord& record, const std::optional<SwapObservation>& observation) {
    if (observation && common::same_path(observation->path.native(), record.destination))
        return observation->token ? Occupant{false, observation->token} : Occupant{true, std::nullopt};
    // Links are not followed, so a dangling link still counts as an occupant.
    if (!platform::sys::fstatat(AT_FDCWD, record.destination, AT_SYMLINK_NOFOLLOW))
        return {true, std::nullopt};
    auto token = fsops::identity_token(record.destination);
    return {false, token && *token ? std::optional<std::string>(**token) : std::nullopt};
}

// With a recorded original, the entry at the backup path must carry exactly that token. Without
// one, an identifiable entry there is enough, but only in the moved_aside state; in any other
// state it proves nothing.
bool original_provably_aside(const models::SwapRecord& record) {
    if (!record.backup) return false;
    auto token = fsops::identity_token(*record.backup);
    if (record.original) return token && *token && **token == *record.original;
    return record.state == fsops::SwapState::moved_aside && token && *token;
}

bool same_parent(const std::filesystem::path& a, const std::filesystem::path& b) {
    return common::same_path(a.parent_path().native(), b.parent_path().native());
}

}  // namespace

// Example with original "1:10", replacement "1:20", an entry that existed before and state
// moved_aside: "1:20" at the destination is ours_in_place and "1:10" is nothing_to_undo. With
// "1:30" there, the result is original_aside_occupied if the backup carries "1:10", and
// nothing_to_undo otherwise.
SwapClass classify_swap(const models::SwapRecord& record, const std::optional<SwapObservation>& observation) {
    if (record.restore) return SwapClass::nothing_to_undo;
    const bool committed = record.state == fsops::SwapState::committed;
    const Occupant now = occupant_of(record, observation);
    SwapClass candidate;
    if (now.empty) {
        // An empty destination after a commit, or where nothing stood before, leaves no earlier
        // entry to bring back.
        if (committed || !record.existed) return SwapClass::nothing_to_undo;
        candidate = SwapClass::original_aside_empty;
    } else {
        // Tested before the state, so a replacement that was put in place just before a stop is
        // recognised even though the commit was never recorded.
        if (now.token && record.replacement && *now.token == *record.replacement)
            return SwapClass::ours_in_place;
        // Without a replacement token there is nothing to compare, so a committed record is taken
        // at its word.
        if (!record.replacement && committed) return SwapClass::ours_in_place;
        if (committed || !record.existed) return SwapClass::nothing_to_undo;
        if (now.token && record.original && *now.token == *record.original) return SwapClass::nothing_to_undo;
        candidate = SwapClass::original_aside_occupied;
    }
    return original_provably_aside(record) ? candidate : SwapClass::nothing_to_undo;
}

// Absent targets skip only the destination check, while an empty set refuses every record. The
// side paths are checked in both cases.
bool swap_paths_valid(const std::filesystem::path& library_root, const models::SwapRecord& record,
                      const std::optional<PlanTargets>& targets) {
    const std::filesystem::path destination = record.destination;
    if (targets) {
        bool listed = false;
        for (const auto& target : *targets)
            listed = listed || common::same_path(target.native(), destination.native());
        if (!listed) return false;
    }
    const auto staging = library_root / "Staging";
    const std::string destination_name = destination.filename().native();
    // Each recorded side path must be directly in Staging under a staging name, or next to the
    // destination under a name carrying the destination's own. For destination "notes",
    // ".notes.quenmarrow-backup-{uuid}" beside it passes, but the same name in another folder does
    // not.
    for (const auto* side : {&record.backup, &record.built, &record.set_aside}) {
        if (!*side) continue;
        const std::filesystem::path path = **side;
        const std::string name = path.filename().native();
        if (name.empty() || destination_name.empty()) return false;
        const bool in_staging = common::same_path(path.parent_path().native(), staging.native()) &&
                                generated_side_name(name, std::nullopt);
        const bool beside = same_parent(path, destination) && generated_side_name(name, destination_name);
        if (!in_staging && !beside) return false;
    }
    return true;
}

PlanTargets plan_targets(const std::filesystem::path& library_root,
                         const std::vector<models::PlanOperation>& operations,
                         const std::vector<models::PathSnapshot>& snapshots) {
    PlanTargets targets;
    for (const auto& snapshot : snapshots) targets.insert(snapshot.original);
    // Targets are compared as whole paths, so a folder does not cover what is inside it: skill s
    // with hash h needs Skills/s, Skills/s/content and Revisions/h listed separately.
    auto library_content = [&](const std::string& skill_id, const std::string& content_hash) {
        targets.insert(library_root / "Skills" / skill_id);
        targets.insert(library_root / "Skills" / skill_id / "content");
        targets.insert(library_root / "Revisions" / content_hash);
    };
    for (const auto& operation : operations) {
        std::visit(
            [&](const auto& op) {
                using Op = std::decay_t<decltype(op)>;
                // Operations of other kinds add no paths of their own; theirs count only through
                // the snapshots.
                if constexpr (std::is_same_v<Op, models::PlaceSkill> ||
                              std::is_same_v<Op, models::RefreshPlacement>)
                    targets.insert(op.destination);
                else if constexpr (std::is_same_v<Op, models::CommitImport> ||
                                   std::is_same_v<Op, models::CommitExternalChange> ||
                                   std::is_same_v<Op, models::RestoreRevision>)
                    library_content(op.skill_id, op.content_hash);
            },
            operation);
    }
    return targets;
}

}  // namespace quenmarrow::plans
