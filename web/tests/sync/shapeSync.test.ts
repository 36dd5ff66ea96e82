// Synced collections fed by the shape-stream client over the fetch bridge and
// the fake cloud, stored through the SQL test host: the first sync, a restart
// that shows stored rows before any shape answer and resumes at the stored
// position, a rotated handle, and transaction ids across a restart.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { desktopApi } from "../../src/api";
import { invoke } from "../../src/api/shim/core";
import { bridgeFetch } from "../../src/cloud";
import { z } from "../../src/records/zod";
import { catalogConnection, createPersistence } from "../../src/sync/persistence";
import { createCollection, shapeSource } from "../../src/sync/store";
import { installFakeBridge, type FakeBridge } from "../support/fakeBridge";
import { bridgeTo, startFakeCloud, type FakeCloud } from "../support/fakeCloud";
import { answerCatalogCommands, startSqlHost, type SqlHost } from "../support/sqlHost";

const Pack = z.object({ id: z.string(), name: z.string() });
type Pack = z.infer<typeof Pack>;
const path = "/v1/sync/packs";

let host: SqlHost;
let cloud: FakeCloud;
let bridge: FakeBridge;
let database = "";
let user = 0;
const started: { cleanup(): void }[] = [];

beforeAll(async () => {
  [host, cloud] = await Promise.all([startSqlHost(), startFakeCloud()]);
});
afterAll(async () => {
  await Promise.all([host.close(), cloud.close()]);
});
beforeEach(async () => {
  cloud.reset();
  bridge = installFakeBridge();
  bridge.answer("cloud_sync_fetch", bridgeTo(cloud));
  user += 1;
  answerCatalogCommands(bridge, host, () => ({ serverOrigin: cloud.origin, userId: `shape-${user}` }));
  database = ((await invoke("cloud_sync_account")) as { database: string }).database;
});
afterEach(async () => {
  for (const collection of started.splice(0)) collection.cleanup();
  await catalogConnection(database).close();
  bridge.remove();
  expect(await host.denials()).toEqual([]);
});

/** One start of the runtime: a new connection object and a packs collection on the shape. */
async function startPacks() {
  await catalogConnection(database).close();
  const store = createPersistence(catalogConnection(database));
  const packs = createCollection<Pack>({
    id: "packs|org-1",
    getKey: (p) => p.id,
    schema: Pack,
    schemaVersion: 2,
    persistence: store,
    sync: shapeSource<Pack>({
      url: `${cloud.origin}${path}`,
      params: { organization_id: "org-1" },
      fetchClient: bridgeFetch(desktopApi.cloudSyncFetch) as typeof fetch,
    }),
  });
  started.push(packs);
  await packs.preload();
  return packs;
}

describe("shape sync", () => {
  it("syncs, then after a restart shows stored rows before the first answer and resumes where it stood", async () => {
    const shape = cloud.shape(path);
    shape.insert({ id: "p1", name: "One" }, 11);
    const packs = await startPacks();
    await packs.awaitTxId(11);
    expect(packs.status).toBe("ready");
    shape.insert({ id: "p2", name: "Two" }, 12);
    await packs.awaitTxId(12);
    expect(shape.requests[0]!.get("offset")).toBe("-1");
    packs.cleanup();

    shape.hold();
    const before = shape.requests.length;
    const again = await startPacks();
    expect(again.values()).toEqual([
      { id: "p1", name: "One" },
      { id: "p2", name: "Two" },
    ]);
    await again.awaitTxId(12, 1);
    await expect.poll(() => shape.requests.length).toBeGreaterThan(before);
    const resumed = shape.requests[before]!;
    expect([resumed.get("handle"), resumed.get("offset")]).toEqual([shape.handle, "2_0"]);
    shape.release();
    shape.delete({ id: "p1", name: "One" }, 13);
    await again.awaitTxId(13);
    expect(again.values()).toEqual([{ id: "p2", name: "Two" }]);
  });

  it("clears the rows when the handle rotates and reloads them from -1", async () => {
    const shape = cloud.shape(path);
    shape.insert({ id: "p1", name: "One" }, 21);
    const packs = await startPacks();
    await packs.awaitTxId(21);
    const deleted = packs.waitForChange((c) => c.type === "delete" && c.key === "p1");
    const before = shape.requests.length;
    shape.update({ id: "p1", name: "Uno" });
    shape.rotate();
    await deleted;
    await packs.waitForChange((c) => c.type === "insert" && c.key === "p1");
    expect(packs.values()).toEqual([{ id: "p1", name: "Uno" }]);
    expect(shape.requests.slice(before).some((r) => r.get("offset") === "-1")).toBe(true);
  });
});
