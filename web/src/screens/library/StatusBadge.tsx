// A skill's status label in its tone's colours. The downloading set comes from
// the list, so a long table keeps one store subscription.
import type { SkillSummary } from "../../records";
import { statusLabel } from "./status";

export function StatusBadge({ skill, downloading }: { skill: SkillSummary; downloading: readonly string[] }) {
  const { label, tone, colour } = statusLabel(skill, downloading);
  return (
    <span className={`qm-status-badge qm-tone-${tone}`} data-colour={colour}>
      {label}
    </span>
  );
}
