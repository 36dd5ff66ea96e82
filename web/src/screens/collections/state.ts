// The collections state the screens show: folders and collections, the
// optimistic operations applied on top of it, the sort and the name rule.
import type { AppState, SkillSummary } from "../../records";

export interface Folder {
  id: string;
  name: string;
  sortOrder: number;
}

export interface Collection {
  id: string;
  folderId: string | null;
  name: string;
  sortOrder: number;
  skillIds: string[];
}

export interface CollectionsState {
  folders: Folder[];
  collections: Collection[];
}

export type PendingOperation =
  | { kind: "create-collection"; id: string; name: string; folderId: string | null; skillId: string | null }
  | { kind: "rename-collection"; id: string; name: string }
  | { kind: "move-collection"; id: string; folderId: string | null }
  | { kind: "delete-collection"; id: string }
  | { kind: "create-folder"; id: string; name: string }
  | { kind: "rename-folder"; id: string; name: string }
  | { kind: "delete-folder"; id: string }
  | { kind: "add-item"; id: string; skillId: string }
  | { kind: "remove-item"; id: string; skillId: string }
  | { kind: "reorder"; id: string; skillIds: string[] };

export const maxNameLength = 200;

/** The trimmed name cut to its limit, or null when nothing is left. */
export function checkedName(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return null;
  return [...trimmed].slice(0, maxNameLength).join("");
}

function byOrder(a: { sortOrder: number; name: string; id: string }, b: typeof a): number {
  if (a.sortOrder !== b.sortOrder) return a.sortOrder - b.sortOrder;
  const names = a.name.localeCompare(b.name);
  if (names !== 0) return names;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function sortState(state: CollectionsState): CollectionsState {
  return { folders: [...state.folders].sort(byOrder), collections: [...state.collections].sort(byOrder) };
}

const nextOrder = (orders: number[]) => (orders.length === 0 ? 0 : Math.max(...orders) + 1);

function nextCollectionOrder(collections: Collection[], folderId: string | null): number {
  return nextOrder(collections.filter((c) => c.folderId === folderId).map((c) => c.sortOrder));
}

function mapCollection(state: CollectionsState, id: string, change: (c: Collection) => Collection): CollectionsState {
  return { ...state, collections: state.collections.map((c) => (c.id === id ? change(c) : c)) };
}

/** The state with one pending operation applied; unsorted. */
export function applyOperation(state: CollectionsState, op: PendingOperation): CollectionsState {
  switch (op.kind) {
    case "create-collection":
      if (state.collections.some((c) => c.id === op.id)) return state;
      return {
        ...state,
        collections: [
          ...state.collections,
          {
            id: op.id,
            folderId: op.folderId,
            name: op.name,
            sortOrder: nextCollectionOrder(state.collections, op.folderId),
            skillIds: op.skillId ? [op.skillId] : [],
          },
        ],
      };
    case "rename-collection":
      return mapCollection(state, op.id, (c) => ({ ...c, name: op.name }));
    case "move-collection":
      return mapCollection(state, op.id, (c) =>
        c.folderId === op.folderId
          ? c
          : { ...c, folderId: op.folderId, sortOrder: nextCollectionOrder(state.collections, op.folderId) },
      );
    case "delete-collection":
      return { ...state, collections: state.collections.filter((c) => c.id !== op.id) };
    case "create-folder":
      if (state.folders.some((f) => f.id === op.id)) return state;
      return {
        ...state,
        folders: [
          ...state.folders,
          { id: op.id, name: op.name, sortOrder: nextOrder(state.folders.map((f) => f.sortOrder)) },
        ],
      };
    case "rename-folder":
      return { ...state, folders: state.folders.map((f) => (f.id === op.id ? { ...f, name: op.name } : f)) };
    case "delete-folder":
      return {
        folders: state.folders.filter((f) => f.id !== op.id),
        collections: state.collections.map((c) => (c.folderId === op.id ? { ...c, folderId: null } : c)),
      };
    case "add-item":
      return mapCollection(state, op.id, (c) =>
        c.skillIds.includes(op.skillId) ? c : { ...c, skillIds: [...c.skillIds, op.skillId] },
      );
    case "remove-item":
      return mapCollection(state, op.id, (c) => ({ ...c, skillIds: c.skillIds.filter((s) => s !== op.skillId) }));
    case "reorder":
      return mapCollection(state, op.id, (c) => ({ ...c, skillIds: [...op.skillIds] }));
  }
}

/** The base state with the operations applied in order, then sorted. */
export function shownState(base: CollectionsState, ops: readonly PendingOperation[]): CollectionsState {
  return sortState(ops.reduce(applyOperation, base));
}

/**
 * Each current id that occurs in the requested order takes the next requested
 * id in turn; requested ids left over go at the end.
 */
export function mergeOrder(current: readonly string[], requested: readonly string[]): string[] {
  const wanted = new Set(requested);
  const queue = [...requested];
  const merged = current.map((id) => (wanted.has(id) ? (queue.shift() ?? id) : id));
  const used = new Set(merged);
  return [...merged, ...queue.filter((id) => !used.has(id))];
}

/** The merged ids the fresh collection still holds, then the fresh ids the merge lacks. */
export function rebaseOrder(merged: readonly string[], fresh: readonly string[]): string[] {
  const freshIds = new Set(fresh);
  const kept = merged.filter((id) => freshIds.has(id));
  const keptIds = new Set(kept);
  return [...kept, ...fresh.filter((id) => !keptIds.has(id))];
}

export const sameOrder = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((id, i) => id === b[i]);

export interface KnownSkill {
  /** The cloud skill id. */
  id: string;
  /** The skill's own id. */
  key: string;
  title: string;
  publisher: string | null;
  pack: string | null;
  skill: SkillSummary;
}

/** The collection's skills that map to a visible skill of the organization, in the collection's order. */
export function knownSkills(
  collection: Collection,
  visible: readonly SkillSummary[],
  catalog: AppState | null,
): KnownSkill[] {
  const byCloudId = new Map<string, SkillSummary>();
  for (const skill of visible) {
    const cloudId = skill.cloud?.cloudSkillId;
    if (cloudId && !byCloudId.has(cloudId)) byCloudId.set(cloudId, skill);
  }
  const known: KnownSkill[] = [];
  for (const id of collection.skillIds) {
    const skill = byCloudId.get(id);
    if (!skill) continue;
    const pack = skill.primaryPackId ? catalog?.packs.find((p) => p.id === skill.primaryPackId) : undefined;
    known.push({
      id,
      key: skill.id,
      title: skill.title,
      publisher: skill.publisherName ?? null,
      pack: pack?.displayName ?? null,
      skill,
    });
  }
  return known;
}
