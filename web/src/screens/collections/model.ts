// The collections model: per key (organization and user) one base state,
// built from the synced user collections when the sync runtime offers them
// and listed through `CollectionsApi` otherwise, the optimistic operations
// still running on top of it, and the writes through `CollectionsApi`. Every
// operation reports whether it succeeded; a failure shows its toast and drops
// its optimistic change.
import { toast } from "../../app/toaster";
import type { CollectionContext, CollectionsApi, CloudAccountRef } from "../../cloud";
import { collectionErrorText, errorCode, quoted, type ErrorKind } from "./errorTexts";
import {
  applyOperation,
  checkedName,
  mergeOrder,
  rebaseOrder,
  sameOrder,
  shownState,
  sortState,
  type Collection,
  type CollectionsState,
  type Folder,
  type PendingOperation,
} from "./state";
import { stateFromSynced, type SyncedTarget, type SyncedUserCollections } from "./synced";

export type { SyncedUserCollections } from "./synced";

/** How long a write waits for its transaction id in the synced collections. */
export const txidWaitMs = 10_000;

export interface CollectionsInputs {
  api: CollectionsApi | null;
  account: CloudAccountRef | null;
  organizationId: string | null;
  /** The active organization's synced user collections, once the sync runtime offers them. */
  synced?: SyncedUserCollections | null;
}

export type CollectionsStatus = "off" | "loading" | "ready" | "error";

export interface CollectionsSnapshot {
  status: CollectionsStatus;
  key: string | null;
  folders: Folder[];
  collections: Collection[];
  /** The load text while the status is "error". */
  errorText: string | null;
}

export interface SkillRef {
  id: string;
  title: string;
}

export interface Creation {
  /** The new id, or null when nothing was started. */
  id: string | null;
  done: Promise<boolean>;
}

interface Listed {
  state: CollectionsState | null;
  error: string | null;
  generation: number;
  source: "listing" | "synced";
}

interface Pending {
  number: number;
  key: string;
  op: PendingOperation;
}

type AnsweredRecord = { collection: Collection } | { folder: Folder };

interface Outcome {
  records: AnsweredRecord[];
  /** What to apply to the listed state instead of the started operation. */
  applied?: PendingOperation;
}

/** Notes the transaction id of a write's answer and which synced collection it touches. */
type Track = <A extends object>(answer: A, target: SyncedTarget) => A;

const offSnapshot: CollectionsSnapshot = { status: "off", key: null, folders: [], collections: [], errorText: null };
const relistCodes = new Set(["collection_items_changed", "not_found", "folder_not_found"]);

function recordsOf(answer: object): AnsweredRecord[] {
  if ("collection" in answer && answer.collection) return [{ collection: answer.collection as Collection }];
  if ("folder" in answer && answer.folder) return [{ folder: answer.folder as Folder }];
  return [];
}

function withRecord(state: CollectionsState, record: AnsweredRecord): CollectionsState {
  if ("collection" in record) {
    const c = { ...record.collection, skillIds: [...record.collection.skillIds] };
    const rest = state.collections.filter((x) => x.id !== c.id);
    return { ...state, collections: [...rest, c] };
  }
  const f = { ...record.folder };
  return { ...state, folders: [...state.folders.filter((x) => x.id !== f.id), f] };
}

export class CollectionsModel {
  private inputs: CollectionsInputs = { api: null, account: null, organizationId: null };
  private readonly listed = new Map<string, Listed>();
  private pending: Pending[] = [];
  private nextNumber = 1;
  private snapshot: CollectionsSnapshot = offSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly newId: () => string;
  private unwatchSynced: (() => void) | null = null;
  private rebuildQueued = false;

  constructor(options: { newId?: () => string } = {}) {
    this.newId = options.newId ?? (() => crypto.randomUUID());
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): CollectionsSnapshot => this.snapshot;

  setInputs(inputs: CollectionsInputs): void {
    const before = this.key();
    const apiChanged = inputs.api !== this.inputs.api;
    const syncedChanged = (inputs.synced ?? null) !== (this.inputs.synced ?? null);
    this.inputs = inputs;
    const key = this.key();
    if (syncedChanged) this.watchSynced();
    if (key !== null && this.syncedSource() !== null) {
      if (syncedChanged || key !== before) this.buildSynced();
    } else if (key !== null) {
      const listed = this.listed.get(key);
      if (key !== before || apiChanged || !listed || listed.source === "synced") this.list(key);
    }
    this.publish();
  }

  /** Requests the listing again (the synced collections need no retry). */
  retry(): void {
    const key = this.key();
    if (key !== null && this.syncedSource() === null) this.list(key);
    this.publish();
  }

  createCollection(name: string, folderId: string | null = null, skill?: SkillRef): Creation {
    const checked = checkedName(name);
    if (!this.context() || checked === null) return { id: null, done: Promise.resolve(false) };
    const id = this.newId();
    const op: PendingOperation = { kind: "create-collection", id, name: checked, folderId, skillId: skill?.id ?? null };
    const done = this.run("create", `Couldn't create ${quoted(checked)}`, op, async (api, context, track) => {
      const created = track(await api.createCollection(context, { id, name: checked, folderId }), "collections");
      const records = recordsOf(created);
      if (!skill) return { records };
      try {
        return { records: [...records, ...recordsOf(track(await api.addItem(context, id, skill.id), "items"))] };
      } catch (error) {
        toast.error(`Created ${quoted(checked)}, but couldn't add ${quoted(skill.title)}`, {
          description: collectionErrorText(error, "add"),
        });
        return { records, applied: { ...op, skillId: null } };
      }
    });
    return { id, done };
  }

  createFolder(name: string): Creation {
    const checked = checkedName(name);
    if (!this.context() || checked === null) return { id: null, done: Promise.resolve(false) };
    const id = this.newId();
    const done = this.run(
      "create-folder",
      `Couldn't create the folder ${quoted(checked)}`,
      { kind: "create-folder", id, name: checked },
      async (api, context, track) => ({
        records: recordsOf(track(await api.createFolder(context, { id, name: checked }), "folders")),
      }),
    );
    return { id, done };
  }

  async renameCollection(id: string, name: string): Promise<boolean> {
    const checked = checkedName(name);
    if (!this.context() || checked === null) return false;
    const current = this.collection(id);
    if (!current || current.name === checked) return true;
    return this.run(
      "rename",
      `Couldn't rename ${quoted(current.name)}`,
      { kind: "rename-collection", id, name: checked },
      async (api, context, track) => ({
        records: recordsOf(track(await api.updateCollection(context, id, { name: checked }), "collections")),
      }),
    );
  }

  async moveCollection(id: string, folderId: string | null): Promise<boolean> {
    if (!this.context()) return false;
    const current = this.collection(id);
    if (!current || current.folderId === folderId) return true;
    return this.run(
      "move",
      `Couldn't move ${quoted(current.name)}`,
      { kind: "move-collection", id, folderId },
      async (api, context, track) => ({
        records: recordsOf(track(await api.updateCollection(context, id, { folderId }), "collections")),
      }),
    );
  }

  async deleteCollection(id: string): Promise<boolean> {
    if (!this.context()) return false;
    const current = this.collection(id);
    if (!current) return true;
    return this.run(
      "delete",
      `Couldn't delete ${quoted(current.name)}`,
      { kind: "delete-collection", id },
      async (api, context, track) => {
        track(await api.deleteCollection(context, id), "collections");
        return { records: [] };
      },
    );
  }

  async renameFolder(id: string, name: string): Promise<boolean> {
    const checked = checkedName(name);
    if (!this.context() || checked === null) return false;
    const current = this.snapshot.folders.find((f) => f.id === id);
    if (!current || current.name === checked) return true;
    return this.run(
      "rename-folder",
      `Couldn't rename the folder ${quoted(current.name)}`,
      { kind: "rename-folder", id, name: checked },
      async (api, context, track) => ({
        records: recordsOf(track(await api.updateFolder(context, id, { name: checked }), "folders")),
      }),
    );
  }

  async deleteFolder(id: string): Promise<boolean> {
    if (!this.context()) return false;
    const current = this.snapshot.folders.find((f) => f.id === id);
    if (!current) return true;
    return this.run(
      "delete-folder",
      `Couldn't delete the folder ${quoted(current.name)}`,
      { kind: "delete-folder", id },
      async (api, context, track) => {
        track(await api.deleteFolder(context, id), "folders");
        return { records: [] };
      },
    );
  }

  async addSkill(id: string, skill: SkillRef): Promise<boolean> {
    if (!this.context()) return false;
    const current = this.collection(id);
    if (!current) return false;
    if (current.skillIds.includes(skill.id)) return true;
    return this.run(
      "add",
      `Couldn't add ${quoted(skill.title)} to ${quoted(current.name)}`,
      { kind: "add-item", id, skillId: skill.id },
      async (api, context, track) => ({ records: recordsOf(track(await api.addItem(context, id, skill.id), "items")) }),
    );
  }

  async removeSkill(id: string, skill: SkillRef): Promise<boolean> {
    if (!this.context()) return false;
    const current = this.collection(id);
    if (!current) return false;
    return this.run(
      "remove",
      `Couldn't remove ${quoted(skill.title)} from ${quoted(current.name)}`,
      { kind: "remove-item", id, skillId: skill.id },
      async (api, context, track) => ({
        records: recordsOf(track(await api.removeItem(context, id, skill.id), "items")),
      }),
    );
  }

  toggleSkill(id: string, skill: SkillRef): Promise<boolean> {
    return this.collection(id)?.skillIds.includes(skill.id) ? this.removeSkill(id, skill) : this.addSkill(id, skill);
  }

  async reorder(id: string, order: readonly string[]): Promise<boolean> {
    if (!this.context()) return false;
    const current = this.collection(id);
    if (!current) return false;
    const merged = mergeOrder(current.skillIds, order);
    if (sameOrder(merged, current.skillIds)) return true;
    const op: PendingOperation = { kind: "reorder", id, skillIds: merged };
    return this.run("reorder", `Couldn't reorder ${quoted(current.name)}`, op, async (api, context, track) => {
      try {
        return { records: recordsOf(track(await api.reorder(context, id, merged), "items")) };
      } catch (error) {
        if (errorCode(error) !== "collection_items_changed") throw error;
      }
      const fresh = await api.get(context, id);
      const freshIds = "skillIds" in fresh ? fresh.skillIds : [];
      const resent = rebaseOrder(merged, freshIds);
      const records = recordsOf(track(await api.reorder(context, id, resent), "items"));
      const freshRecord: AnsweredRecord[] = "skillIds" in fresh ? [{ collection: fresh as Collection }] : [];
      return { records: [...freshRecord, ...records], applied: { ...op, skillIds: resent } };
    });
  }

  private key(): string | null {
    const { api, account, organizationId } = this.inputs;
    if (!api || !account || !organizationId) return null;
    return JSON.stringify([organizationId, account.userId]);
  }

  private context(): { api: CollectionsApi; key: string; context: CollectionContext } | null {
    const key = this.key();
    const { api, account, organizationId } = this.inputs;
    if (key === null || !api || !account || !organizationId) return null;
    return { api, key, context: { organizationId, userId: account.userId } };
  }

  private collection(id: string): Collection | undefined {
    return this.snapshot.collections.find((c) => c.id === id);
  }

  private list(key: string): void {
    const target = this.context();
    if (!target || target.key !== key) return;
    const previous = this.listed.get(key);
    const generation = (previous?.generation ?? 0) + 1;
    // The last state stays shown while the new listing runs.
    this.listed.set(key, { state: previous?.state ?? null, error: null, generation, source: "listing" });
    target.api.list(target.context).then(
      (answer) => {
        if (this.listed.get(key)?.generation !== generation) return;
        const state = sortState({
          folders: "folders" in answer ? answer.folders.map((f) => ({ ...f })) : [],
          collections: "collections" in answer ? answer.collections.map((c) => ({ ...c, skillIds: [...c.skillIds] })) : [],
        });
        this.listed.set(key, { state, error: null, generation, source: "listing" });
        this.publish();
      },
      (error: unknown) => {
        if (this.listed.get(key)?.generation !== generation) return;
        this.listed.set(key, { state: null, error: collectionErrorText(error, "load"), generation, source: "listing" });
        this.publish();
      },
    );
  }

  private async run(
    kind: ErrorKind,
    title: string,
    op: PendingOperation,
    request: (api: CollectionsApi, context: CollectionContext, track: Track) => Promise<Outcome>,
  ): Promise<boolean> {
    const target = this.context();
    if (!target) return false;
    const entry: Pending = { number: this.nextNumber++, key: target.key, op };
    this.pending = [...this.pending, entry];
    this.publish();
    const synced = this.syncedSource();
    const waits: [SyncedTarget, number][] = [];
    const track: Track = (answer, collection) => {
      const txid = (answer as { txid?: unknown }).txid;
      if (typeof txid === "number") waits.push([collection, txid]);
      return answer;
    };
    let ok = true;
    try {
      const outcome = await request(target.api, target.context, track);
      if (synced !== null) {
        // Shown as pending until the shapes deliver the writes, or for at most the wait's limit.
        for (const [collection, txid] of waits) {
          if (this.syncedSource() !== synced) break;
          await synced[collection].awaitTxId(txid, txidWaitMs).catch(() => {});
        }
      } else {
        const listed = this.listed.get(target.key);
        if (listed?.state && listed.source === "listing") {
          const state = outcome.records.reduce(withRecord, applyOperation(listed.state, outcome.applied ?? op));
          this.listed.set(target.key, { ...listed, state: sortState(state) });
        }
      }
    } catch (error) {
      ok = false;
      toast.error(title, { description: collectionErrorText(error, kind) });
      const code = errorCode(error);
      if (synced === null && code !== null && relistCodes.has(code)) this.list(target.key);
    }
    this.pending = this.pending.filter((p) => p !== entry);
    this.publish();
    return ok;
  }

  /** The synced user collections in use, or null while the listing serves. */
  private syncedSource(): SyncedUserCollections | null {
    return this.key() === null ? null : (this.inputs.synced ?? null);
  }

  private watchSynced(): void {
    this.unwatchSynced?.();
    this.unwatchSynced = null;
    const synced = this.inputs.synced;
    if (!synced) return;
    const rebuild = () => {
      if (this.rebuildQueued) return;
      this.rebuildQueued = true;
      // One rebuild per batch, however many of the three collections it touched.
      queueMicrotask(() => {
        this.rebuildQueued = false;
        if (this.inputs.synced !== synced) return;
        this.buildSynced();
        this.publish();
      });
    };
    const unsubscribes = [synced.folders.subscribe(rebuild), synced.collections.subscribe(rebuild), synced.items.subscribe(rebuild)];
    this.unwatchSynced = () => unsubscribes.forEach((unsubscribe) => unsubscribe());
  }

  private buildSynced(): void {
    const key = this.key();
    const synced = this.syncedSource();
    if (key === null || synced === null) return;
    const generation = (this.listed.get(key)?.generation ?? 0) + 1;
    this.listed.set(key, { state: stateFromSynced(synced), error: null, generation, source: "synced" });
  }

  private publish(): void {
    const key = this.key();
    if (key === null) {
      this.snapshot = offSnapshot;
    } else {
      const listed = this.listed.get(key);
      const ops = this.pending.filter((p) => p.key === key).map((p) => p.op);
      if (listed?.state) {
        this.snapshot = { status: "ready", key, ...shownState(listed.state, ops), errorText: null };
      } else if (listed?.error) {
        this.snapshot = { status: "error", key, folders: [], collections: [], errorText: listed.error };
      } else {
        this.snapshot = { status: "loading", key, folders: [], collections: [], errorText: null };
      }
    }
    for (const listener of this.listeners) listener();
  }
}
