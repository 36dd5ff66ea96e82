// The rename pause: a plan that changes a skill's declared name waits while
// copies of that skill have undecided local changes. The operations are members
// of QuenmarrowService (rename_pause, rename_waits_locked, rename_waits_except,
// rename_waits_for_other_local_changes, create_plan_paused, replace_plan_paused);
// this header holds what they share with their callers.
#pragma once

#include <string>
#include <string_view>

namespace quenmarrow::reviews {

inline constexpr std::string_view kRenameWaits =
    "This update changes the skill's name, and a copy of it was changed here. Decide that copy in Review "
    "first (Keep mine or Take cloud version), then update.";

// Which local-change review the decision at hand resolves, so that it does not count against itself.
struct RenameException {
    enum class Kind { None, LibraryCopy, Placement };
    Kind kind = Kind::None;
    std::string placement_id;  // only for Placement

    static RenameException none() { return {}; }
    static RenameException library_copy() { return {Kind::LibraryCopy, {}}; }
    static RenameException placement(std::string id) { return {Kind::Placement, std::move(id)}; }
    bool operator==(const RenameException&) const = default;
};

}  // namespace quenmarrow::reviews
