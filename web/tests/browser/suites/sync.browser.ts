// The catalog cache from the built page: the page opens the catalog connection
// through the fake core and the SQL test host, syncs a fake shape, and after a
// reload or a restart shows the stored rows while the shape answer is held.
import { describe, expect, it } from "vitest";
import { FakeCore, openPage, useCatalogPeers, type OpenedPage } from "../harness";
import { bridgeTo } from "../../support/fakeCloud";

const peers = useCatalogPeers();

type SyncWindow = {
  sync: {
    start(origin: string): Promise<void>;
    rows(): unknown[];
    status(): string;
    awaitTxId(txid: number): Promise<void>;
  };
};

const start = (opened: OpenedPage) =>
  opened.page.evaluate((origin) => (window as unknown as SyncWindow).sync.start(origin), peers.cloud().origin);
const rows = (opened: OpenedPage) => opened.page.evaluate(() => (window as unknown as SyncWindow).sync.rows());
const awaitTxId = (opened: OpenedPage, txid: number) =>
  opened.page.evaluate((id) => (window as unknown as SyncWindow).sync.awaitTxId(id), txid);

describe("catalog cache in the page", () => {
  it("syncs a shape, then after a reload and a restart shows the stored rows before the cloud answers", async () => {
    const shape = peers.cloud().shape("/v1/sync/packs");
    shape.insert({ id: "p1", name: "One" }, 1);
    shape.insert({ id: "p2", name: "Two" }, 2);
    const core = new FakeCore().on("cloud_sync_fetch", bridgeTo(peers.cloud())).useCatalog(peers.host(), () => ({
      serverOrigin: peers.cloud().origin,
      userId: "page-user",
    }));
    const opened = await openPage(peers.harness(), { entry: "sync", core });
    await start(opened);
    await awaitTxId(opened, 2);
    expect(await rows(opened)).toEqual([
      { id: "p1", name: "One" },
      { id: "p2", name: "Two" },
    ]);

    shape.hold();
    const before = shape.requests.length;
    await opened.page.reload();
    await opened.page.waitForSelector("#root[data-ready='true']", { state: "attached" });
    await start(opened);
    expect(await rows(opened)).toEqual([
      { id: "p1", name: "One" },
      { id: "p2", name: "Two" },
    ]);
    await expect.poll(() => shape.requests.length).toBeGreaterThan(before);
    expect([shape.requests[before]!.get("handle"), shape.requests[before]!.get("offset")]).toEqual([shape.handle, "2_0"]);
    shape.release();
    shape.insert({ id: "p3", name: "Three" }, 3);
    await awaitTxId(opened, 3);

    shape.hold();
    const restarted = await openPage(peers.harness(), { entry: "sync", core, sameContextAs: opened });
    await opened.page.close();
    await start(restarted);
    expect(await rows(restarted)).toHaveLength(3);
    shape.release();
    expect(opened.problems).toEqual([]);
    expect(restarted.problems).toEqual([]);
    await opened.close();
    expect(await peers.host().denials()).toEqual([]);
  });
});
