// The collection store without a file: statuses, row checks, optimistic
// transactions over synced rows, batches with their transaction ids, waits
// and live views.
import { describe, expect, it } from "vitest";
import { z } from "../../src/records/zod";
import { createCollection, createTransaction, liveView, type ChangeMessage } from "../../src/sync/store";
import { manualSource } from "./manualSource";

const Pack = z.object({ id: z.string(), name: z.string() });
type Pack = z.infer<typeof Pack>;

function syncedPacks() {
  const source = manualSource<Pack>();
  const packs = createCollection<Pack>({ id: "packs", getKey: (p) => p.id, schema: Pack, sync: source });
  const seen: ChangeMessage<Pack>[] = [];
  packs.subscribe((changes) => seen.push(...changes));
  return { source, packs, seen };
}

describe("synced collections", () => {
  it("loads, becomes ready at the first commit and ends its stream on clean-up", async () => {
    const { source, packs } = syncedPacks();
    expect(packs.status).toBe("idle");
    await packs.preload();
    expect(packs.status).toBe("loading");
    source.sink!.write({ type: "insert", value: { id: "p1", name: "One" } });
    expect(packs.size).toBe(0);
    await source.sink!.commit({ handle: "h", offset: "0_0" });
    expect(packs.status).toBe("ready");
    expect(packs.get("p1")).toEqual({ id: "p1", name: "One" });
    packs.cleanup();
    expect(packs.status).toBe("cleaned-up");
    expect(source.stopped).toBe(1);
  });

  it("reports error when its stream cannot start, and its clean-up waits for the stored writes under way", async () => {
    const broken = createCollection<Pack>({
      id: "broken",
      getKey: (p) => p.id,
      schema: Pack,
      sync: { start: () => { throw new Error("bad options"); } },
    });
    await broken.preload();
    expect([broken.status, String(broken.error)]).toEqual(["error", "Error: bad options"]);

    let finish = () => {};
    const written = new Promise<void>((resolve) => (finish = resolve));
    const source = manualSource<Pack>();
    const stored = createCollection<Pack>({
      id: "stored",
      getKey: (p) => p.id,
      schema: Pack,
      sync: source,
      persistence: {
        open: async () => ({ rows: [], position: null, txids: [] }),
        writeBatch: () => written,
        writeLocal: async () => {},
        remove: async () => {},
      },
    });
    await stored.preload();
    source.sink!.write({ type: "insert", value: { id: "p1", name: "One" } });
    void source.sink!.commit(null);
    let cleaned = false;
    const cleanup = stored.cleanup().then(() => (cleaned = true));
    await Promise.resolve();
    expect(cleaned).toBe(false);
    finish();
    await cleanup;
    expect(stored.status).toBe("cleaned-up");
  });

  it("gives a batch's changes its transaction ids and resolves waits for them", async () => {
    const { source, packs, seen } = syncedPacks();
    await packs.preload();
    const waited = packs.awaitTxId(41);
    const matched = packs.waitForChange((c) => c.key === "p2");
    source.sink!.write({ type: "insert", value: { id: "p1", name: "One" }, txids: ["41"] });
    source.sink!.write({ type: "insert", value: { id: "p2", name: "Two" }, txids: ["42"] });
    await source.sink!.commit(null);
    await waited;
    expect((await matched).value.name).toBe("Two");
    expect(seen.map((c) => [c.key, c.txids])).toEqual([
      ["p1", ["41", "42"]],
      ["p2", ["41", "42"]],
    ]);
    await packs.awaitTxId("42");
    await expect(packs.awaitTxId("99", 20)).rejects.toThrow("collection_wait_timed_out");
  });

  it("shows an optimistic update at once and the synced row again after rollback", async () => {
    const { source, packs, seen } = syncedPacks();
    await packs.preload();
    source.sink!.write({ type: "insert", value: { id: "p1", name: "One" } });
    await source.sink!.commit(null);
    const tx = createTransaction().mutate(() => packs.update("p1", (p) => ({ ...p, name: "Mine" })));
    expect(packs.get("p1")?.name).toBe("Mine");
    tx.rollback();
    expect(packs.get("p1")?.name).toBe("One");
    expect(seen.slice(1).map((c) => [c.type, c.value.name])).toEqual([
      ["update", "Mine"],
      ["update", "One"],
    ]);
  });

  it("keeps the local value over a synced batch until the transaction ends", async () => {
    const { source, packs } = syncedPacks();
    await packs.preload();
    source.sink!.write({ type: "insert", value: { id: "p1", name: "One" } });
    await source.sink!.commit(null);
    const tx = createTransaction(async () => {}).mutate(() => packs.update("p1", (p) => ({ ...p, name: "Mine" })));
    source.sink!.write({ type: "update", value: { id: "p1", name: "Cloud" } });
    await source.sink!.commit(null);
    expect(packs.get("p1")?.name).toBe("Mine");
    await tx.commit();
    expect(packs.get("p1")?.name).toBe("Cloud");
  });

  it("clears the rows on truncate", async () => {
    const { source, packs, seen } = syncedPacks();
    await packs.preload();
    source.sink!.write({ type: "insert", value: { id: "p1", name: "One" } });
    await source.sink!.commit(null);
    source.sink!.truncate();
    expect(packs.size).toBe(0);
    expect(seen.at(-1)?.type).toBe("delete");
  });

  it("refuses local changes outside a transaction and rows that fail the check", async () => {
    const { packs } = syncedPacks();
    await packs.preload();
    expect(() => packs.insert({ id: "p9", name: "x" })).toThrow("collection_mutation_needs_transaction");
    const tx = createTransaction();
    expect(() => tx.mutate(() => packs.insert({ id: "p9" } as Pack))).toThrow();
    expect(packs.size).toBe(0);
  });

  it("rolls back when the transaction's work fails", async () => {
    const { packs } = syncedPacks();
    await packs.preload();
    const tx = createTransaction(async () => {
      throw new Error("refused");
    }).mutate(() => packs.insert({ id: "p9", name: "x" }));
    expect(packs.has("p9")).toBe(true);
    await expect(tx.commit()).rejects.toThrow("refused");
    expect(packs.has("p9")).toBe(false);
    expect(tx.state).toBe("failed");
  });
});

describe("local-only collections and live views", () => {
  it("applies local changes directly and keeps committed transaction changes", async () => {
    const notes = createCollection<Pack>({ id: "notes", getKey: (p) => p.id, schema: Pack });
    await notes.preload();
    expect(notes.status).toBe("ready");
    notes.insert({ id: "n1", name: "a" });
    const tx = createTransaction(async () => {}).mutate(() => notes.delete("n1"));
    expect(notes.has("n1")).toBe(false);
    await tx.commit();
    expect(notes.has("n1")).toBe(false);
    notes.insert({ id: "n2", name: "b" });
    createTransaction().mutate(() => notes.update("n2", (n) => ({ ...n, name: "c" }))).rollback();
    expect(notes.get("n2")?.name).toBe("b");
  });

  it("joins collections and follows their changes", async () => {
    const { source, packs } = syncedPacks();
    const picks = createCollection<Pack>({ id: "picks", getKey: (p) => p.id, schema: Pack });
    await Promise.all([packs.preload(), picks.preload()]);
    const view = liveView(
      [packs, picks],
      () => picks.values().flatMap((pick) => (packs.has(pick.id) ? [{ id: pick.id, name: packs.get(pick.id)!.name }] : [])),
      (row) => row.id,
    );
    const seen: string[] = [];
    view.subscribe((changes) => seen.push(...changes.map((c) => `${c.type} ${c.key}`)));
    picks.insert({ id: "p1", name: "" });
    expect(view.values()).toEqual([]);
    source.sink!.write({ type: "insert", value: { id: "p1", name: "One" } });
    await source.sink!.commit(null);
    expect(view.values()).toEqual([{ id: "p1", name: "One" }]);
    picks.delete("p1");
    expect(seen).toEqual(["insert p1", "delete p1"]);
    view.dispose();
  });
});
