// One Tab stop per skill list: the row that last held the focus, else the
// selected skill, else the first row, takes part in the Tab order and every
// other row is reached with the arrow keys. When that row is not mounted (the
// list mounts only rows near the view), the list itself is the Tab stop.
import { useCallback, useState, type FocusEvent } from "react";
import type { SkillSummary } from "../../records";

export interface RovingRows {
  /** The id of the row in the Tab order. */
  activeId: string | null;
  /** The list's own tabIndex: 0 only while the active row is not mounted. */
  listTabIndex: 0 | -1;
  /** On the list: remembers the row that took the focus. */
  onFocus: (event: FocusEvent<HTMLElement>) => void;
}

export function activeRowId(skills: readonly SkillSummary[], focusedId: string | null, selectedId: string | null): string | null {
  const listed = (id: string | null) => id !== null && skills.some((skill) => skill.id === id);
  if (listed(focusedId)) return focusedId;
  if (listed(selectedId)) return selectedId;
  return skills[0]?.id ?? null;
}

export function useRovingRows(
  skills: readonly SkillSummary[],
  selectedId: string | null,
  mounted: { start: number; end: number },
): RovingRows {
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const activeId = activeRowId(skills, focusedId, selectedId);
  const index = activeId === null ? -1 : skills.findIndex((skill) => skill.id === activeId);
  const shown = index >= mounted.start && index < mounted.end;
  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>("[data-skill-row]");
    if (row?.dataset.skillRow) setFocusedId(row.dataset.skillRow);
  }, []);
  return { activeId, listTabIndex: activeId !== null && !shown ? 0 : -1, onFocus };
}
