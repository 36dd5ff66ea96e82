// How far a recorded swap got and whether its paths may be acted on: judged
// from the record, what stands at its paths now, and the plan's targets.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/change_plan.h"
#include "models/path_snapshot.h"
#include "models/swap_record.h"

namespace quenmarrow::plans {

enum class SwapClass {
    original_aside_empty = 0,     // the destination is empty and the earlier entry is provably aside
    original_aside_occupied = 1,  // another entry stands there and the earlier entry is provably aside
    ours_in_place = 2,            // the swap's own replacement is in place
    nothing_to_undo = 4,
};

// What was seen at one path: its identity token, or none when nothing was there.
struct SwapObservation {
    std::filesystem::path path{};
    std::optional<std::string> token{};
};
SwapClass classify_swap(const models::SwapRecord& record, const std::optional<SwapObservation>& observation);

using PlanTargets = std::set<std::filesystem::path>;
bool swap_paths_valid(const std::filesystem::path& library_root, const models::SwapRecord& record,
                      const std::optional<PlanTargets>& targets);
// Every path the plan may change: snapshot originals, destinations, skill folders, copies and revisions.
PlanTargets plan_targets(const std::filesystem::path& library_root,
                         const std::vector<models::PlanOperation>& operations,
                         const std::vector<models::PathSnapshot>& snapshots);

}  // namespace quenmarrow::plans
