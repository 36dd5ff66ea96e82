// What table and list rows share: the publisher shown, the row's label, the
// description line and selecting a skill from the right list source.
import { useCallback } from "react";
import type { AppState, SkillSummary } from "../../records";
import { useDerived, useShellStore } from "../shell/useShell";

export function publisherOf(skill: SkillSummary, catalog: AppState | null): string {
  return catalog?.publishers.find((publisher) => publisher.id === skill.publisherId)?.displayName ?? skill.publisherName;
}

export const rowLabel = (skill: SkillSummary, catalog: AppState | null) => `${skill.title}, ${publisherOf(skill, catalog)}`;

export function secondLine(skill: SkillSummary): string {
  if (skill.metadataStatus === "required") return "Add details to identify this skill";
  return skill.description ?? "No description yet.";
}

/** Selects with the list source, "local" on this computer. */
export function useSelectSkill(local: boolean): (id: string) => void {
  const store = useShellStore();
  const source = useDerived().listSource;
  return useCallback((id: string) => void store.selectSkill({ source: local ? "local" : source, id }), [store, local, source]);
}
