// The join view re-joins only what a change touches: one batch of the primary
// re-joins each row once, a change of a joined row re-joins the rows pointing
// at it, and a row that points elsewhere no longer hears of its old target.
import { describe, expect, it } from "vitest";
import { z } from "../../src/records/zod";
import { createCollection, joinView, type ChangeMessage, type SyncSink } from "../../src/sync/store";
import { manualSource } from "./manualSource";

const Item = z.object({ id: z.string(), ref: z.string().nullable() });
const Target = z.object({ id: z.string(), label: z.string() });
type Item = z.infer<typeof Item>;
type Target = z.infer<typeof Target>;

async function setup() {
  const itemSource = manualSource<Item>();
  const targetSource = manualSource<Target>();
  const items = createCollection<Item>({ id: "items", getKey: (r) => r.id, schema: Item, sync: itemSource });
  const targets = createCollection<Target>({ id: "targets", getKey: (r) => r.id, schema: Target, sync: targetSource });
  await Promise.all([items.preload(), targets.preload()]);
  const projected: string[] = [];
  const view = joinView({
    id: "view",
    primary: items,
    joins: [{ source: targets, keyOf: (item: Item) => item.ref }],
    project: (item: Item) => {
      projected.push(item.id);
      return { ...item, label: item.ref === null ? null : (targets.get(item.ref)?.label ?? null) };
    },
  });
  const batches: ChangeMessage<unknown>[][] = [];
  view.subscribe((changes) => batches.push(changes));
  type Operation = "insert" | "update" | "delete";
  const batch = async <T>(sink: SyncSink<T> | null, rows: [Operation, T][]) => {
    for (const [type, value] of rows) sink!.write({ type, value });
    await sink!.commit(null);
  };
  return { view, items, targets, projected, batches, items$: () => itemSource.sink, targets$: () => targetSource.sink, batch };
}

describe("join view", () => {
  it("re-joins a batch once and a joined change only for the rows that point at it", async () => {
    const t = await setup();
    await t.batch(t.targets$(), [["insert", { id: "t1", label: "One" }]]);
    const rows = Array.from({ length: 100 }, (_, n): ["insert", Item] => ["insert", { id: `i${n}`, ref: n < 3 ? "t1" : `t${n}` }]);
    await t.batch(t.items$(), rows);
    expect(t.batches).toHaveLength(1);
    expect(t.projected).toHaveLength(100);
    expect(t.view.get("i0")).toEqual({ id: "i0", ref: "t1", label: "One" });
    expect(t.view.status).toBe("ready");

    t.projected.length = 0;
    await t.batch(t.targets$(), [["update", { id: "t1", label: "Uno" }]]);
    expect(t.projected.sort()).toEqual(["i0", "i1", "i2"]);
    expect(t.batches.at(-1)!.map((c) => [c.type, c.key])).toEqual([
      ["update", "i0"],
      ["update", "i1"],
      ["update", "i2"],
    ]);

    t.projected.length = 0;
    await t.batch(t.targets$(), [["insert", { id: "t50", label: "Fifty" }]]);
    expect(t.projected).toEqual(["i50"]);
    expect(t.view.get("i50")?.label).toBe("Fifty");
  });

  it("follows a row that points elsewhere, and drops a deleted one", async () => {
    const t = await setup();
    await t.batch(t.targets$(), [
      ["insert", { id: "t1", label: "One" }],
      ["insert", { id: "t2", label: "Two" }],
    ]);
    await t.batch(t.items$(), [["insert", { id: "i1", ref: "t1" }]]);
    await t.batch(t.items$(), [["update", { id: "i1", ref: "t2" }]]);
    expect(t.view.get("i1")?.label).toBe("Two");

    t.projected.length = 0;
    await t.batch(t.targets$(), [["update", { id: "t1", label: "Uno" }]]);
    expect(t.projected).toEqual([]);
    await t.batch(t.targets$(), [["delete", { id: "t2", label: "Two" }]]);
    expect(t.view.get("i1")?.label).toBeNull();

    await t.batch(t.items$(), [["delete", { id: "i1", ref: "t2" }]]);
    expect(t.view.values()).toEqual([]);
    expect(t.batches.at(-1)).toEqual([{ type: "delete", key: "i1", value: { id: "i1", ref: "t2", label: null } }]);
    t.projected.length = 0;
    await t.batch(t.targets$(), [["insert", { id: "t2", label: "Two" }]]);
    expect(t.projected).toEqual([]);
  });

  it("reports error while a source does and stops listening after clean-up", async () => {
    const t = await setup();
    expect(t.view.status).toBe("loading");
    await t.batch(t.items$(), []);
    await t.batch(t.targets$(), []);
    expect(t.view.status).toBe("ready");
    t.targets$()!.fail(new Error("gone"));
    expect(t.view.status).toBe("error");
    await t.view.cleanup();
    await t.batch(t.items$(), [["insert", { id: "i1", ref: null }]]);
    expect([t.view.status, t.view.size, t.projected]).toEqual(["cleaned-up", 0, []]);
  });
});
