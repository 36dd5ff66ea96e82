// The button of a skill row in a table or list: named by title and publisher,
// described by the row's other lines, in the Tab order only for the list's one
// stop. It shows only the title, so its name starts with what it shows.
import type { AppState, SkillSummary } from "../../records";
import { rowLabel } from "./rows";

export interface RowButtonProps {
  skill: SkillSummary;
  catalog: AppState | null;
  describedBy: string;
  tabbable: boolean;
  select: (id: string) => void;
}

export function RowButton({ skill, catalog, describedBy, tabbable, select }: RowButtonProps) {
  return (
    <button
      type="button"
      data-row-button=""
      tabIndex={tabbable ? 0 : -1}
      aria-label={rowLabel(skill, catalog)}
      aria-describedby={describedBy}
      onClick={() => select(skill.id)}
    >
      <span className="qm-skill-title" dir="auto">
        {skill.title}
      </span>
    </button>
  );
}
