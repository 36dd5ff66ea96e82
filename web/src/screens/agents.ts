// What the screens know about agents by id: label, usual folder, project
// subfolder and hint. An id outside the table describes itself, so agents that
// reach the screens through projects or placements still read sensibly.
export interface AgentInfo {
  id: string;
  label: string;
  usualFolder: string;
  projectFolder: string;
  hint: string | null;
}

const sharedHint = "Also reads ~/.agents/skills";

const known: readonly AgentInfo[] = [
  { id: "claude", label: "Claude Code", usualFolder: "~/.claude/skills", projectFolder: ".claude/skills", hint: null },
  { id: "codex", label: "Codex", usualFolder: "~/.codex/skills", projectFolder: ".codex/skills", hint: sharedHint },
  { id: "cursor", label: "Cursor", usualFolder: "~/.cursor/skills", projectFolder: ".cursor/skills", hint: sharedHint },
  { id: "muse", label: "Muse Code", usualFolder: "~/.config/muse/skills", projectFolder: ".muse/skills", hint: sharedHint },
  {
    id: "agents",
    label: "Shared .agents",
    usualFolder: "~/.agents/skills",
    projectFolder: ".agents/skills",
    hint: "Shared by Muse Code, Gemini CLI, Cursor & Codex",
  },
];

/** The known agents in table order. */
export const knownAgents = known;

export function agentInfo(id: string): AgentInfo {
  return (
    known.find((agent) => agent.id === id) ?? {
      id,
      label: id,
      usualFolder: `~/.${id}/skills`,
      projectFolder: `.${id}/skills`,
      hint: null,
    }
  );
}
