// The persistence store on real catalog cache files through the SQL test host:
// restarts, schema versions, removal, applied-transaction records, closed
// pools, a reload mid-transaction and a statement the guard refuses. Every
// test ends with the host's denial log empty unless it injected the refusal.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../../src/api/shim/core";
import { z } from "../../src/records/zod";
import { catalogConnection, createPersistence, type CatalogConnection } from "../../src/sync/persistence";
import { createCollection, type Collection, type PersistenceStore } from "../../src/sync/store";
import { installFakeBridge, type FakeBridge } from "../support/fakeBridge";
import { answerCatalogCommands, sqlScripts, startSqlHost, type SqlHost } from "../support/sqlHost";
import { manualSource, type ManualSource } from "./manualSource";

const Row = z.object({ id: z.string(), name: z.string() });
type Row = z.infer<typeof Row>;

let host: SqlHost;
let bridge: FakeBridge;
let user = 0;
let database = "";
let expectedDenials: string[] = [];

beforeAll(async () => {
  host = await startSqlHost();
});
afterAll(() => host.close());

beforeEach(async () => {
  bridge = installFakeBridge();
  user += 1;
  answerCatalogCommands(bridge, host, () => ({ serverOrigin: "http://127.0.0.1:1", userId: `u${user}` }));
  database = ((await invoke("cloud_sync_account")) as { database: string }).database;
  expectedDenials = [];
});
afterEach(async () => {
  await catalogConnection(database).close();
  bridge.remove();
  expect(await host.denials()).toEqual(expectedDenials);
});

interface Runtime {
  db: CatalogConnection;
  store: PersistenceStore;
  synced(id: string, version?: number): { rows: Collection<Row>; source: ManualSource<Row> };
  local(id: string, version?: number): Collection<Row>;
}

/** One start of the page's runtime: a new connection object over the same file. */
async function runtime(options: { now?: () => number; wrap?: (store: PersistenceStore) => PersistenceStore } = {}): Promise<Runtime> {
  await catalogConnection(database).close();
  const db = catalogConnection(database);
  const base = createPersistence(db, options.now ? { now: options.now } : {});
  const store = options.wrap ? options.wrap(base) : base;
  return {
    db,
    store,
    synced(id, version = 1) {
      const source = manualSource<Row>();
      const rows = createCollection<Row>({ id, getKey: (r) => r.id, schema: Row, schemaVersion: version, sync: source, persistence: store });
      return { rows, source };
    },
    local: (id, version = 1) =>
      createCollection<Row>({ id, getKey: (r) => r.id, schema: Row, schemaVersion: version, persistence: store }),
  };
}

async function syncBatch(source: ManualSource<Row>, rows: Row[], position: { handle: string; offset: string }, txids: string[] = []) {
  for (const value of rows) source.sink!.write({ type: "insert", value, txids });
  await source.sink!.commit(position);
}

const rowCount = async (db: CatalogConnection, table: string) =>
  ((await db.select<{ n: number }>(`SELECT count(*) AS n FROM ${table}`))[0]!).n;

describe("restarts", () => {
  it("shows stored rows before the stream starts and resumes at the stored position", async () => {
    const first = await runtime();
    const packs = first.synced("packs");
    const conflicts = first.local("conflicts");
    await Promise.all([packs.rows.preload(), conflicts.preload()]);
    expect(packs.source.starts).toEqual([null]);
    await syncBatch(packs.source, [{ id: "p1", name: "One" }], { handle: "h1", offset: "10_0" }, ["7"]);
    conflicts.insert({ id: "s1", name: "mine" });
    conflicts.update("s1", (c) => ({ ...c, name: "mine too" }));
    // A restart comes after the first runtime's writes are stored; under load they can still be queued.
    for (let i = 0; i < 200; i += 1) {
      const stored = await first.db.select<{ value: string }>("SELECT value FROM qm_rows WHERE collection_id = ?", ["conflicts"]);
      if (stored.some((row) => row.value.includes("mine too"))) break;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }

    const second = await runtime();
    const again = second.synced("packs");
    const conflictsAgain = second.local("conflicts");
    await Promise.all([again.rows.preload(), conflictsAgain.preload()]);
    expect(again.rows.values()).toEqual([{ id: "p1", name: "One" }]);
    expect(again.source.starts).toEqual([{ handle: "h1", offset: "10_0" }]);
    expect(conflictsAgain.values()).toEqual([{ id: "s1", name: "mine too" }]);
    await again.rows.awaitTxId("7", 1);
  });

  it("discards a synced collection's rows when its schema version changed, and only those", async () => {
    const first = await runtime();
    const packs = first.synced("packs", 1);
    const skills = first.synced("skills", 2);
    await Promise.all([packs.rows.preload(), skills.rows.preload()]);
    await syncBatch(packs.source, [{ id: "p1", name: "One" }], { handle: "h1", offset: "1_0" });
    await syncBatch(skills.source, [{ id: "s1", name: "Skill" }], { handle: "h2", offset: "2_0" });

    const second = await runtime();
    const packs2 = second.synced("packs", 2);
    const skills2 = second.synced("skills", 2);
    await Promise.all([packs2.rows.preload(), skills2.rows.preload()]);
    expect(packs2.rows.size).toBe(0);
    expect(packs2.source.starts).toEqual([null]);
    expect(skills2.rows.values()).toEqual([{ id: "s1", name: "Skill" }]);
    expect(skills2.source.starts).toEqual([{ handle: "h2", offset: "2_0" }]);
  });

  it("puts a local-only collection whose schema version changed in the error status", async () => {
    const first = await runtime();
    await first.local("conflicts", 1).preload();
    const second = await runtime();
    const conflicts = second.local("conflicts", 2);
    await conflicts.preload();
    expect(conflicts.status).toBe("error");
  });

  it("leaves the other collection's rows when one is removed", async () => {
    const first = await runtime();
    const orgA = first.synced("packs|org-a");
    const orgB = first.synced("packs|org-b");
    await Promise.all([orgA.rows.preload(), orgB.rows.preload()]);
    await syncBatch(orgA.source, [{ id: "p1", name: "A" }], { handle: "a", offset: "1_0" });
    await syncBatch(orgB.source, [{ id: "p1", name: "B" }], { handle: "b", offset: "1_0" });
    await first.store.remove("packs|org-a");

    const second = await runtime();
    const a = second.synced("packs|org-a");
    const b = second.synced("packs|org-b");
    await Promise.all([a.rows.preload(), b.rows.preload()]);
    expect(a.rows.size).toBe(0);
    expect(b.rows.values()).toEqual([{ id: "p1", name: "B" }]);
  });

  it("clears stored rows on truncate", async () => {
    const first = await runtime();
    const packs = first.synced("packs");
    await packs.rows.preload();
    await syncBatch(packs.source, [{ id: "p1", name: "One" }], { handle: "h1", offset: "1_0" });
    packs.source.sink!.truncate();
    await syncBatch(packs.source, [{ id: "p2", name: "Two" }], { handle: "h2", offset: "0_0" });
    const second = await runtime();
    const again = second.synced("packs");
    await again.rows.preload();
    expect(again.rows.values()).toEqual([{ id: "p2", name: "Two" }]);
  });
});

describe("applied transaction records", () => {
  it("keeps 1,000 per collection and none older than a day", async () => {
    let now = 1_000_000;
    const first = await runtime({ now: () => now });
    const packs = first.synced("packs");
    await packs.rows.preload();
    await syncBatch(packs.source, [{ id: "p0", name: "old" }], { handle: "h", offset: "1_0" }, ["old"]);
    now += 86_401;
    const txids = Array.from({ length: 1001 }, (_, i) => String(i + 1));
    await syncBatch(packs.source, [{ id: "p1", name: "new" }], { handle: "h", offset: "2_0" }, txids);
    expect(await rowCount(first.db, "qm_applied_txids")).toBe(1000);
    expect(await first.db.select("SELECT txid FROM qm_applied_txids WHERE txid = 'old'")).toEqual([]);
  });
});

describe("failures", () => {
  it("reports the error status when the pool was closed, without an unhandled rejection", async () => {
    const first = await runtime();
    const conflicts = first.local("conflicts");
    await conflicts.preload();
    await invoke("cloud_sign_out");
    conflicts.insert({ id: "s1", name: "x" });
    await expect.poll(() => conflicts.status).toBe("error");
  });

  it("rolls back a transaction a reloaded page left open", async () => {
    const first = await runtime();
    const packs = first.synced("packs");
    await packs.rows.preload();
    await syncBatch(packs.source, [{ id: "p1", name: "One" }], { handle: "h1", offset: "1_0" });
    // The next batch never sees its COMMIT answered: the page goes away.
    const held = new Promise<never>(() => {});
    const execute = sqlScripts(host, () => ({ serverOrigin: "", userId: "" }))["plugin:sql|execute"]!;
    let commitSent = false;
    bridge.answer("plugin:sql|execute", (args) => {
      if (args.query !== "COMMIT") return execute(args);
      commitSent = true;
      return held;
    });
    void syncBatch(packs.source, [{ id: "p2", name: "Two" }], { handle: "h1", offset: "2_0" });
    await expect.poll(() => commitSent).toBe(true);
    await host.request("rollback");
    bridge.answer("plugin:sql|execute", execute);

    const second = await runtime();
    const again = second.synced("packs");
    await again.rows.preload();
    expect(again.rows.values()).toEqual([{ id: "p1", name: "One" }]);
    expect(again.source.starts).toEqual([{ handle: "h1", offset: "1_0" }]);
  });

  it("reports the error status when the guard refuses a statement", async () => {
    expectedDenials = ["attach x"];
    const first = await runtime({
      wrap: (store) => ({
        ...store,
        writeLocal: async (...args) => {
          await catalogConnection(database).execute("ATTACH DATABASE 'x' AS y");
          return store.writeLocal(...args);
        },
      }),
    });
    const conflicts = first.local("conflicts");
    await conflicts.preload();
    conflicts.insert({ id: "s1", name: "x" });
    await expect.poll(() => conflicts.status).toBe("error");
    expect(String((conflicts.error as Error).message)).toMatch(/not authorized/);
  });
});
