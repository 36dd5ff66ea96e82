// Small records carried by plan operations (path preconditions, pin outcomes,
// declared-name changes) and the placement targets of a placement request.
// A precondition's kind is plain text; an absent pin outcome is distinct from
// PinOutcome::Unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json.h"

namespace quenmarrow::models {

struct PathPrecondition {
    std::string kind;  // "absent", "file", "directory" or "symlink"
    std::optional<std::string> fingerprint;

    bool operator==(const PathPrecondition&) const = default;
    // Kinds equal as text, fingerprints both absent or both present and equal.
    bool matches(const PathPrecondition& other) const { return *this == other; }
};
constexpr auto json_form(json::Tag<PathPrecondition>) {
    return json::record("PathPrecondition", json::field("kind", &PathPrecondition::kind),
                        json::field("fingerprint", &PathPrecondition::fingerprint))
        .objects_only();
}

struct PinOutcomePin {
    std::string revision_id;
    std::optional<std::int64_t> revision_version;

    bool operator==(const PinOutcomePin&) const = default;
};
constexpr auto json_form(json::Tag<PinOutcomePin>) {
    return json::record("variant PinOutcome::Pin", json::field("revisionId", &PinOutcomePin::revision_id),
                        json::field("revisionVersion", &PinOutcomePin::revision_version));
}
struct PinOutcomeRelease {
    bool operator==(const PinOutcomeRelease&) const = default;
};
struct PinOutcomeUnchanged {
    bool operator==(const PinOutcomeUnchanged&) const = default;
};
using PinOutcome = std::variant<PinOutcomePin, PinOutcomeRelease, PinOutcomeUnchanged>;
constexpr auto json_form(json::Tag<PinOutcome>) {
    return json::tagged<PinOutcome>("PinOutcome", "kind", "pin", "release", "unchanged");
}

struct DeclaredNameChange {
    std::optional<std::string> installed;
    std::optional<std::string> candidate;

    bool operator==(const DeclaredNameChange&) const = default;
};
constexpr auto json_form(json::Tag<DeclaredNameChange>) {
    return json::record("DeclaredNameChange", json::field("installed", &DeclaredNameChange::installed),
                        json::field("candidate", &DeclaredNameChange::candidate))
        .objects_only();
}

// Only ever read (the "targets" argument of a placement request).
struct PlacementTargetAgent {
    std::string agent_id;

    bool operator==(const PlacementTargetAgent&) const = default;
};
constexpr auto json_form(json::Tag<PlacementTargetAgent>) {
    return json::record("variant PlacementTarget::Agent",
                        json::field("agentId", &PlacementTargetAgent::agent_id));
}
struct PlacementTargetProject {
    std::string project_id;
    std::string agent_id;

    bool operator==(const PlacementTargetProject&) const = default;
};
constexpr auto json_form(json::Tag<PlacementTargetProject>) {
    return json::record("variant PlacementTarget::Project",
                        json::field("projectId", &PlacementTargetProject::project_id),
                        json::field("agentId", &PlacementTargetProject::agent_id));
}
using PlacementTarget = std::variant<PlacementTargetAgent, PlacementTargetProject>;
constexpr auto json_form(json::Tag<PlacementTarget>) {
    return json::tagged<PlacementTarget>("PlacementTarget", "kind", "agent", "project");
}

}  // namespace quenmarrow::models
