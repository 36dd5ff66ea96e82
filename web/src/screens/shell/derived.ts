// Values the screens read, computed from the shell state on every change.
// Pure functions only: no command is called and nothing is cached here.
import type { AppState, Organization, SkillSummary } from "../../records";
import type { ListSource, Route, ShellState, View } from "./state";

export const allOrganizations = "all";

/** The distinct unpinned cloud skill ids with an update waiting. */
export function updatableCloudIds(...lists: readonly (readonly SkillSummary[])[]): string[] {
  const ids = new Set<string>();
  for (const skills of lists)
    for (const skill of skills) {
      const link = skill.cloud;
      if (link && link.syncStatus === "update_available" && link.pinnedRevisionId === null) ids.add(link.cloudSkillId);
    }
  return [...ids];
}

export function effectiveFilter(state: Pick<ShellState, "cloudLibrary" | "organizations" | "organizationFilter">): string {
  const filter = state.organizationFilter;
  if (state.cloudLibrary && state.organizations.some((organization) => organization.id === filter)) return filter;
  return allOrganizations;
}

export function activeOrganization(
  state: Pick<ShellState, "organizations" | "organizationFilter">,
): Organization | null {
  const { organizations } = state;
  return (
    organizations.find((organization) => organization.id === state.organizationFilter) ??
    organizations.find((organization) => organization.personal) ??
    organizations[0] ??
    null
  );
}

export function organizationDisplayName(state: Pick<ShellState, "organizations" | "cloudLibrary">): string | null {
  const personal = state.organizations.find((organization) => organization.personal);
  if (personal) return personal.name;
  const linked = state.cloudLibrary?.skills.find((skill) => skill.cloud !== null);
  return linked?.cloud?.organizationName ?? null;
}

/** First letters of the first two words, upper case; "•" for an empty name. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "•";
  return words
    .slice(0, 2)
    .map((word) => [...word][0]!.toUpperCase())
    .join("");
}

export interface Account {
  name: string;
  detail: string;
  initials: string;
}

export function accountOf(state: Pick<ShellState, "organizations" | "cloudLibrary">): Account {
  const display = organizationDisplayName(state);
  const name = display ?? "Quenmarrow";
  return { name, detail: display !== null ? "Cloud library" : "Signed in", initials: initialsOf(name) };
}

/** A skill's id in the local library: its cloud link's local id, else its own. */
export function localIdOf(skill: SkillSummary): string | null {
  return skill.cloud ? skill.cloud.localSkillId : skill.id;
}

export interface Derived {
  libraryReady: boolean;
  foldersConfirmed: boolean;
  catalog: AppState | null;
  listSource: ListSource;
  effectiveFilter: string;
  visibleSkills: SkillSummary[];
  favorites: SkillSummary[];
  visiblePublishers: AppState["publishers"];
  visiblePacks: AppState["packs"];
  counts: { skills: number; publishers: number; packs: number; favorites: number; mac: number };
  activeOrganization: Organization | null;
  organizationDisplayName: string | null;
  updateCount: number;
  uploadCount: number;
  reviewCount: number;
  selectedSkill: SkillSummary | null;
  compactLists: boolean;
  hasFailedUploads: boolean;
}

function visibleSkillsOf(state: ShellState, catalog: AppState | null, filter: string): SkillSummary[] {
  if (!catalog) return [];
  const inFilter =
    filter === allOrganizations ? catalog.skills : catalog.skills.filter((skill) => skill.cloud?.organizationId === filter);
  if (!state.cloudLibrary || !state.localState) return inFilter;
  const localById = new Map(state.localState.skills.map((skill) => [skill.id, skill]));
  return inFilter.map((skill) => {
    const localId = skill.cloud?.localSkillId;
    const local = localId ? localById.get(localId) : undefined;
    return local && local.uploadStatus !== "none" ? { ...skill, uploadStatus: local.uploadStatus } : skill;
  });
}

export function selectedSkillOf(state: ShellState): SkillSummary | null {
  const { selection } = state;
  if (!selection) return null;
  const list = selection.source === "cloud" ? state.cloudLibrary : state.localState;
  const found = list?.skills.find((skill) => skill.id === selection.id);
  if (found) return found;
  return state.skillDetail?.skill.id === selection.id ? state.skillDetail.skill : null;
}

export function derive(state: ShellState): Derived {
  const catalog = state.cloudLibrary ?? state.localState;
  const filter = effectiveFilter(state);
  const visibleSkills = visibleSkillsOf(state, catalog, filter);
  const publisherIds = new Set(visibleSkills.map((skill) => skill.publisherId));
  const packIds = new Set(visibleSkills.map((skill) => skill.primaryPackId));
  const visiblePublishers = (catalog?.publishers ?? []).filter((publisher) => publisherIds.has(publisher.id));
  const visiblePacks = (catalog?.packs ?? []).filter((pack) => packIds.has(pack.id));
  const favorites = visibleSkills.filter((skill) => skill.favorite);
  const reviewView = state.route.view === "review";
  return {
    libraryReady: state.localState?.library.status === "ready",
    foldersConfirmed: state.folderConfiguration?.confirmed === true,
    catalog,
    listSource: state.cloudLibrary ? "cloud" : "local",
    effectiveFilter: filter,
    visibleSkills,
    favorites,
    visiblePublishers,
    visiblePacks,
    counts: {
      skills: visibleSkills.length,
      publishers: visiblePublishers.length,
      packs: visiblePacks.length,
      favorites: favorites.length,
      mac: state.localState?.skills.length ?? 0,
    },
    activeOrganization: activeOrganization(state),
    organizationDisplayName: organizationDisplayName(state),
    updateCount: updatableCloudIds(state.cloudLibrary?.skills ?? [], state.localState?.skills ?? []).length,
    uploadCount: state.unpublished.length,
    reviewCount: state.localState?.reviewCount ?? 0,
    selectedSkill: selectedSkillOf(state),
    compactLists: reviewView && state.reviewItems.length > 0 ? true : state.selection !== null,
    hasFailedUploads: (state.localState?.skills ?? []).some((skill) => skill.uploadStatus === "failed"),
  };
}

export interface OrganizationPicker {
  label: "Show organization" | "Collections of organization";
  options: { id: string; name: string }[];
  selected: string | null;
  /** The route a change leads to, when it leaves the current one. */
  routeOnChange: Route | null;
}

const pickerlessViews: readonly View[] = ["mac", "review", "upload"];

export function organizationPicker(state: ShellState): OrganizationPicker | null {
  if (!state.cloudLibrary || state.organizations.length <= 1 || pickerlessViews.includes(state.route.view)) return null;
  const listed = state.organizations.map((organization) => ({
    id: organization.id,
    name: organization.personal ? `${organization.name} (personal)` : organization.name,
  }));
  if (state.route.view === "collections") {
    return {
      label: "Collections of organization",
      options: listed,
      selected: activeOrganization(state)?.id ?? null,
      routeOnChange: { view: "collections" },
    };
  }
  return {
    label: "Show organization",
    options: [{ id: allOrganizations, name: "All organizations" }, ...listed],
    selected: effectiveFilter(state),
    routeOnChange: null,
  };
}

/** Whether the content area asks the library gate first in this view. */
export function gateApplies(state: Pick<ShellState, "route" | "cloudLibrary">): boolean {
  const { view } = state.route;
  if (view === "mac") return true;
  return state.cloudLibrary === null && view !== "review" && view !== "collections";
}
