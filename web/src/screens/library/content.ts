// What each library view shows, as plain data: the toolbar's count text, the
// empty state or the rows. Pure over the shell state, so components only draw.
import type { AppState, Pack, Publisher, SkillSummary } from "../../records";
import type { Derived } from "../shell/derived";
import type { ShellState } from "../shell/state";
import { byTitle, nameMatches, queryOf, searchSkills } from "./search";
import { countText, shownCountText } from "./texts";

export interface EmptyState {
  title?: string;
  text: string;
  /** "Scan agent folders" under the text. */
  scan?: boolean;
}

export interface PackGroup {
  pack: Pack | null;
  skills: SkillSummary[];
}

export type Content =
  | { kind: "empty"; count: string; empty: EmptyState }
  | { kind: "skills"; count: string; skills: SkillSummary[]; placed: boolean }
  | { kind: "publishers"; count: string; tiles: { publisher: Publisher; skills: number }[] }
  | { kind: "packs"; count: string; rows: { pack: Pack; publisherName: string; skills: number }[] }
  | { kind: "publisher"; count: string; name: string; publisher: Publisher | null; detail: string; groups: PackGroup[]; listed: SkillSummary[]; empty: EmptyState | null }
  | { kind: "pack"; count: string; name: string; pack: Pack | null; publisher: Publisher | null; detail: string; skills: SkillSummary[]; empty: EmptyState | null }
  | { kind: "none"; count: string };

const noMatch: EmptyState = { text: "No skills match your search." };

function skillsContent(state: ShellState, derived: Derived, favorites: boolean): Content {
  const base = favorites ? derived.favorites : derived.visibleSkills;
  const shown = searchSkills(base, state.search, derived.catalog);
  const count = shownCountText(shown.length, base.length, "skill");
  if (derived.visibleSkills.length === 0) {
    const empty: EmptyState = state.cloudLibrary
      ? { title: "No skills yet", text: "Upload skills to your Quenmarrow library on the web, then download them here." }
      : { title: "No skills yet", text: "Add a skill or scan your agent folders to build this library.", scan: true };
    return { kind: "empty", count, empty };
  }
  if (shown.length === 0)
    return { kind: "empty", count, empty: favorites && base.length === 0 ? { text: "No favorite skills yet." } : noMatch };
  return { kind: "skills", count, skills: shown, placed: false };
}

function macContent(state: ShellState): Content {
  const local = state.localState;
  const all = local?.skills ?? [];
  const shown = searchSkills(all, state.search, local);
  const count = countText(shown.length, "skill");
  if (all.length === 0)
    return {
      kind: "empty",
      count,
      empty: {
        title: "Nothing on this computer yet",
        text: "Download skills from your library, or scan your agent folders to find the ones already on this computer.",
        scan: true,
      },
    };
  if (shown.length === 0) return { kind: "empty", count, empty: noMatch };
  return { kind: "skills", count, skills: shown, placed: true };
}

function publishersContent(state: ShellState, derived: Derived): Content {
  const listed = derived.visiblePublishers.filter((publisher) => nameMatches(publisher.displayName, state.search));
  const count = countText(listed.length, "publisher");
  if (listed.length === 0)
    return {
      kind: "empty",
      count,
      empty: { text: derived.visiblePublishers.length > 0 ? "No publishers match your search." : "No publishers yet." },
    };
  const tiles = listed.map((publisher) => ({
    publisher,
    skills: derived.visibleSkills.filter((skill) => skill.publisherId === publisher.id).length,
  }));
  return { kind: "publishers", count, tiles };
}

function packsContent(state: ShellState, derived: Derived): Content {
  const publishers = derived.catalog?.publishers ?? [];
  const rows = derived.visiblePacks
    .map((pack) => ({
      pack,
      publisherName: publishers.find((publisher) => publisher.id === pack.publisherId)?.displayName ?? "—",
      skills: derived.visibleSkills.filter((skill) => skill.primaryPackId === pack.id).length,
    }))
    .filter((row) => nameMatches(row.pack.displayName, state.search) || nameMatches(row.publisherName, state.search))
    .sort((a, b) => a.pack.displayName.localeCompare(b.pack.displayName));
  const count = countText(rows.length, "pack");
  if (rows.length === 0)
    return {
      kind: "empty",
      count,
      empty: { text: derived.visiblePacks.length > 0 ? "No packs match your search." : "No packs yet." },
    };
  return { kind: "packs", count, rows };
}

const packOrder = (a: Pack, b: Pack) => a.sortOrder - b.sortOrder || a.displayName.localeCompare(b.displayName);

export function groupByPack(skills: readonly SkillSummary[], catalog: AppState | null): PackGroup[] {
  const packs = [...(catalog?.packs ?? [])].sort(packOrder);
  const groups: PackGroup[] = [];
  const grouped = new Set<SkillSummary>();
  for (const pack of packs) {
    const members = skills.filter((skill) => skill.primaryPackId === pack.id).sort(byTitle);
    if (members.length === 0) continue;
    members.forEach((skill) => grouped.add(skill));
    groups.push({ pack, skills: members });
  }
  const singles = skills.filter((skill) => !grouped.has(skill)).sort(byTitle);
  if (singles.length > 0) groups.push({ pack: null, skills: singles });
  return groups;
}

function publisherPage(state: ShellState, derived: Derived, publisherId: string): Content {
  const publisher = derived.catalog?.publishers.find((item) => item.id === publisherId) ?? null;
  const name = publisher?.displayName ?? "Publisher";
  const searching = queryOf(state.search) !== "";
  const skills = searchSkills(
    derived.visibleSkills.filter((skill) => skill.publisherId === publisherId),
    state.search,
    derived.catalog,
  );
  const groups = groupByPack(skills, derived.catalog);
  const packGroups = groups.filter((group) => group.pack !== null).length;
  const detail = (packGroups > 0 ? `${countText(packGroups, "pack")} · ` : "") + countText(skills.length, "skill");
  const count = countText(skills.length, "skill");
  const empty: EmptyState | null = !publisher
    ? { text: "This publisher is no longer in your library." }
    : groups.length === 0
      ? { text: searching ? "No skills match your search." : "No skills from this publisher yet." }
      : null;
  return { kind: "publisher", count, name, publisher, detail, groups, listed: skills, empty };
}

function packPage(state: ShellState, derived: Derived, packId: string): Content {
  const pack = derived.catalog?.packs.find((item) => item.id === packId) ?? null;
  const publisher = pack ? (derived.catalog?.publishers.find((item) => item.id === pack.publisherId) ?? null) : null;
  const searching = queryOf(state.search) !== "";
  const skills = searchSkills(
    derived.visibleSkills.filter((skill) => skill.primaryPackId === packId),
    state.search,
    derived.catalog,
  );
  const count = countText(skills.length, "skill");
  const empty: EmptyState | null = !pack
    ? { text: "This pack is no longer in your library." }
    : skills.length === 0
      ? { text: searching ? "No skills match your search." : "No skills in this pack yet." }
      : null;
  return { kind: "pack", count, name: pack?.displayName ?? "Pack", pack, publisher, detail: count, skills, empty };
}

export function libraryContent(state: ShellState, derived: Derived): Content {
  const { route } = state;
  switch (route.view) {
    case "skills":
      return skillsContent(state, derived, false);
    case "favorites":
      return skillsContent(state, derived, true);
    case "mac":
      return macContent(state);
    case "publishers":
      return route.publisherId !== undefined ? publisherPage(state, derived, route.publisherId) : publishersContent(state, derived);
    case "packs":
      return route.packId !== undefined ? packPage(state, derived, route.packId) : packsContent(state, derived);
    default:
      return { kind: "none", count: "" };
  }
}

/** The download-all control over the listed skills, or null when none is cloud-linked. */
export function downloadAllOf(
  skills: readonly SkillSummary[],
  syncState: (skill: SkillSummary) => string,
): { label: string; ids: string[] } | null {
  const linked = skills.filter((skill) => skill.cloud !== null);
  if (linked.length === 0) return null;
  const waiting = linked.filter((skill) => syncState(skill) === "cloud_only");
  if (waiting.length === 0) return { label: "All downloaded", ids: [] };
  const ids = [...new Set(waiting.map((skill) => skill.cloud!.cloudSkillId))];
  return { label: waiting.length === linked.length ? "Download all" : `Download ${waiting.length} more`, ids };
}
