// Search and sort shared by all lists: the query is the trimmed search text in
// lower case; a skill matches when any of its listed fields contains it.
import type { AppState, SkillSummary } from "../../records";

export function queryOf(search: string): string {
  return search.trim().toLocaleLowerCase();
}

const contains = (text: string | null | undefined, query: string) =>
  text != null && text.toLocaleLowerCase().includes(query);

export function matchesSkill(skill: SkillSummary, query: string, catalog: AppState | null): boolean {
  if (query === "") return true;
  const packName = skill.primaryPackId
    ? catalog?.packs.find((pack) => pack.id === skill.primaryPackId)?.displayName
    : undefined;
  return (
    contains(skill.title, query) ||
    contains(skill.description, query) ||
    contains(skill.publisherName, query) ||
    contains(skill.cloud?.slug, query) ||
    contains(packName, query) ||
    skill.categories.some((category) => contains(category, query)) ||
    skill.tags.some((tag) => contains(tag, query))
  );
}

export function byTitle(a: SkillSummary, b: SkillSummary): number {
  return a.title.localeCompare(b.title);
}

/** The skills matching the search, sorted by title; the input is left alone. */
export function searchSkills(
  skills: readonly SkillSummary[],
  search: string,
  catalog: AppState | null,
): SkillSummary[] {
  const query = queryOf(search);
  return skills.filter((skill) => matchesSkill(skill, query, catalog)).sort(byTitle);
}

export function nameMatches(name: string, search: string): boolean {
  const query = queryOf(search);
  return query === "" || name.toLocaleLowerCase().includes(query);
}
