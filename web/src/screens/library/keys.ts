// Arrow-key selection inside a skill table or list: from the row holding the
// focus (else the selected skill) to the next or previous skill, never past
// either end; the new row takes the focus after the next paint.
import type { KeyboardEvent } from "react";
import type { SkillSummary } from "../../records";

export function nextIndex(current: number, length: number, key: "ArrowDown" | "ArrowUp"): number {
  if (key === "ArrowDown") return current < 0 ? 0 : Math.min(current + 1, length - 1);
  return current < 0 ? length - 1 : Math.max(current - 1, 0);
}

export function arrowSelection(
  skills: readonly SkillSummary[],
  selectedId: string | null,
  select: (id: string) => void,
  reveal: (index: number) => void,
) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if ((event.key !== "ArrowDown" && event.key !== "ArrowUp") || skills.length === 0) return;
    const target = event.target as HTMLElement;
    if (target.closest("input, textarea")) return;
    const row = target.closest<HTMLElement>("[data-skill-row]");
    const startId = row?.dataset.skillRow ?? selectedId;
    const current = skills.findIndex((skill) => skill.id === startId);
    const index = nextIndex(current, skills.length, event.key);
    const next = skills[index]!;
    event.preventDefault();
    select(next.id);
    // The row may be out of view and not mounted yet.
    reveal(index);
    const container = event.currentTarget;
    requestAnimationFrame(() =>
      container.querySelector<HTMLElement>(`[data-skill-row="${CSS.escape(next.id)}"] [data-row-button]`)?.focus(),
    );
  };
}
