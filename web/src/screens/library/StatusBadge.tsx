// A skill's status label in its tone's colours.
import type { SkillSummary } from "../../records";
import { useShellState } from "../shell/useShell";
import { statusLabel } from "./status";

export function StatusBadge({ skill }: { skill: SkillSummary }) {
  const { downloading } = useShellState();
  const { label, tone, colour } = statusLabel(skill, downloading);
  return (
    <span className={`qm-status-badge qm-tone-${tone}`} data-colour={colour}>
      {label}
    </span>
  );
}
