// The agent table and its lookups.
#include "service/supported_agents.h"

#include <array>

namespace quenmarrow::service {

namespace {

// Holds the agents as constant data and finds them by a linear search on the id.
constexpr std::array<SupportedAgent, 5> kAgents = {{
    {"claude", "Claude Code", ".claude/skills", ".claude/skills"},
    {"codex", "Codex", ".codex/skills", ".codex/skills"},
    {"cursor", "Cursor", ".cursor/skills", ".cursor/skills"},
    {"muse", "Muse Code", ".config/muse/skills", ".muse/skills"},
    {"agents", "Shared agents", ".agents/skills", ".agents/skills"},
}};

}  // namespace

std::span<const SupportedAgent> supported_agents() { return kAgents; }

Result<const SupportedAgent*> find_supported_agent(std::string_view id) {
    // Iterating by reference matters: the returned pointer refers to the static table, so it stays
    // valid and callers do not free it.
    for (const auto& agent : kAgents)
        if (agent.id == id) return &agent;
    return fail("Unsupported agent");
}

Result<std::string> standard_agent_folder_path(std::string_view id) {
    const SupportedAgent* agent = QM_TRY(find_supported_agent(id));
    // For "muse" this gives "~/.config/muse/skills"; the "~" is plain text and is not expanded
    // here.
    return "~/" + std::string(agent->home_folder);
}

}  // namespace quenmarrow::service
