// The collections model over synced user collections: the base state built
// from the rows, and writes that stay pending until the shapes deliver their
// transaction ids (at most 10 s each).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "../../../src/app/toaster";
import { CollectionsModel } from "../../../src/screens/collections/model";
import type { SyncedSource, SyncedUserCollections } from "../../../src/screens/collections/synced";
import type { CollectionFolderRow, CollectionItemRow, CollectionRow } from "../../../src/sync/rows";
import { scriptedApi } from "./scriptedApi";

const account = { serverOrigin: "https://cloud.test", userId: "u1" };
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

class FakeSynced<T> implements SyncedSource<T> {
  rows: T[] = [];
  readonly listeners = new Set<() => void>();
  readonly seen = new Set<string>();
  private readonly waiters = new Map<string, (() => void)[]>();
  values = () => [...this.rows];
  subscribe(listener: () => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  awaitTxId(txid: string | number, timeoutMs = 5000) {
    const id = String(txid);
    if (this.seen.has(id)) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("collection_wait_timed_out")), timeoutMs);
      this.waiters.set(id, [...(this.waiters.get(id) ?? []), () => (clearTimeout(timer), resolve())]);
    });
  }
  deliver(rows: T[], txid?: number) {
    this.rows = rows;
    for (const listener of this.listeners) listener();
    if (txid === undefined) return;
    this.seen.add(String(txid));
    for (const settle of this.waiters.get(String(txid)) ?? []) settle();
  }
}

function synced() {
  const folders = new FakeSynced<CollectionFolderRow>();
  const collections = new FakeSynced<CollectionRow>();
  const items = new FakeSynced<CollectionItemRow>();
  return { folders, collections, items, all: { folders, collections, items } as SyncedUserCollections };
}

const stamp = "2025-01-01T00:00:00Z";
const folderRow = (n: number, name: string, sort = 0): CollectionFolderRow => ({
  id: uuid(n), organization_id: "o1", owner_user_id: "u1", name, sort_order: sort, created_at: stamp, updated_at: stamp,
});
const collectionRow = (n: number, name: string, folder: number | null = null, sort = 0): CollectionRow => ({
  id: uuid(n), organization_id: "o1", owner_user_id: "u1", folder_id: folder === null ? null : uuid(folder), name, sort_order: sort, created_at: stamp, updated_at: stamp,
});
const itemRow = (collection: number, skill: number, position: number, addedAt = stamp): CollectionItemRow => ({
  organization_id: "o1", collection_id: uuid(collection), skill_id: uuid(skill), owner_user_id: "u1", team_id: null, position, added_at: addedAt,
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  toast.dismiss();
  vi.useRealTimers();
});

describe("base state from the synced user collections", () => {
  it("shows the folders and collections of the shapes without listing", async () => {
    const script = scriptedApi();
    const source = synced();
    source.folders.rows = [folderRow(1, "Team", 1), folderRow(2, "Alpha", 1)];
    source.collections.rows = [collectionRow(10, "In team", 1), collectionRow(11, "Orphan", 99), collectionRow(12, "Loose")];
    source.items.rows = [itemRow(10, 30, 2), itemRow(10, 31, 1, "2025-02-01T00:00:00Z"), itemRow(10, 32, 1, "2025-01-15T00:00:00Z"), itemRow(10, 29, 1, "2025-01-15T00:00:00Z")];
    const model = new CollectionsModel();
    model.setInputs({ api: script.api, account, organizationId: "o1", synced: source.all });
    const shown = model.getSnapshot();
    expect(script.calls).toEqual([]);
    expect(shown.status).toBe("ready");
    expect(shown.folders.map((f) => f.name)).toEqual(["Alpha", "Team"]);
    expect(shown.collections.map((c) => [c.name, c.folderId])).toEqual([
      ["In team", uuid(1)],
      ["Loose", null],
      ["Orphan", null],
    ]);
    // position 1 before 2; equal positions by added_at, then by skill id.
    expect(shown.collections[0]!.skillIds).toEqual([uuid(29), uuid(32), uuid(31), uuid(30)]);

    source.collections.deliver([...source.collections.rows, collectionRow(13, "Later")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getSnapshot().collections.map((c) => c.name)).toContain("Later");
  });

  it("falls back to the listing when the synced collections go away", async () => {
    const script = scriptedApi();
    script.answer("list", async () => ({ folders: [], collections: [] }));
    const source = synced();
    source.collections.rows = [collectionRow(10, "Synced")];
    const model = new CollectionsModel();
    model.setInputs({ api: script.api, account, organizationId: "o1", synced: source.all });
    model.setInputs({ api: script.api, account, organizationId: "o1", synced: null });
    // The synced state stays shown until the listing answers.
    expect(model.getSnapshot().collections.map((c) => c.name)).toEqual(["Synced"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(script.calls.map(([method]) => method)).toEqual(["list"]);
    expect(model.getSnapshot().collections).toEqual([]);
  });
});

describe("writes against the synced collections", () => {
  async function creating(deliver: boolean) {
    const script = scriptedApi();
    const source = synced();
    script.answer("createCollection", async () => ({
      changed: true,
      txid: 21,
      collection: { id: uuid(50), folderId: null, name: "Work", sortOrder: 0, skillIds: [] },
    }));
    const model = new CollectionsModel({ newId: () => uuid(50) });
    model.setInputs({ api: script.api, account, organizationId: "o1", synced: source.all });
    let settled = false;
    const creation = model.createCollection("Work");
    void creation.done.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(settled).toBe(false);
    expect(model.getSnapshot().collections.map((c) => c.name)).toEqual(["Work"]);
    if (deliver) source.collections.deliver([collectionRow(50, "Work")], 21);
    return { model, creation, settled: () => settled };
  }

  it("stays pending until the shape delivers the write's txid", async () => {
    const { model, creation, settled } = await creating(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled()).toBe(true);
    await expect(creation.done).resolves.toBe(true);
    expect(model.getSnapshot().collections.map((c) => c.id)).toEqual([uuid(50)]);
  });

  it("stops waiting after 10 s without an error", async () => {
    const { creation, settled } = await creating(false);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(settled()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(creation.done).resolves.toBe(true);
  });

  it("waits only while the synced collections are the ones it started with", async () => {
    const script = scriptedApi();
    const first = synced();
    script.answer("addItem", async () => ({ changed: true, txid: 5, collection: { id: uuid(10), folderId: null, name: "A", sortOrder: 0, skillIds: [uuid(30)] } }));
    script.answer("createCollection", async () => {
      model.setInputs({ api: script.api, account, organizationId: "o1", synced: synced().all });
      return { changed: true, txid: 4, collection: { id: uuid(51), folderId: null, name: "New", sortOrder: 0, skillIds: [] } };
    });
    first.collections.rows = [collectionRow(10, "A")];
    const model = new CollectionsModel({ newId: () => uuid(51) });
    model.setInputs({ api: script.api, account, organizationId: "o1", synced: first.all });
    const creation = model.createCollection("New", null, { id: uuid(30), title: "Writer" });
    await vi.advanceTimersByTimeAsync(0);
    await expect(creation.done).resolves.toBe(true);
  });
});
