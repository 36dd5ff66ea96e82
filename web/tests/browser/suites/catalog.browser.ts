// An organization's catalog collections in the built page: synced from the
// fake cloud's shapes through the fake core's bridge, stored through the SQL
// test peers.host(), and after a restart shown from the catalog cache, the library
// view joined again, while every shape answer is held.
import { describe, expect, it } from "vitest";
import { FakeCore, ok, openPage, useCatalogPeers, type OpenedPage } from "../harness";
import { conflictRecord, favoriteRow, ids, packRow, publisherRow, revisionRow, skillRow } from "../../support/catalogRows";
import { bridgeTo } from "../../support/fakeCloud";
import type { FakeShape } from "../../support/fakeShapes";

const peers = useCatalogPeers();

type Rows = Record<string, Record<string, unknown>[]>;
type CatalogWindow = {
  catalog: {
    start(origin: string, organizationId: string): Promise<void>;
    statuses(): Record<string, string>;
    rows(): Rows;
    addConflict(record: unknown): void;
    awaitTxId(name: string, txid: number): Promise<void>;
    stop(): Promise<void>;
  };
};
const page = (opened: OpenedPage) => opened.page;
const start = (opened: OpenedPage) =>
  page(opened).evaluate((origin) => (window as unknown as CatalogWindow).catalog.start(origin, "org_1"), peers.cloud().origin);
const statuses = (opened: OpenedPage) =>
  page(opened).evaluate(() => Object.values((window as unknown as CatalogWindow).catalog.statuses()));
const rows = (opened: OpenedPage) => page(opened).evaluate(() => (window as unknown as CatalogWindow).catalog.rows());
const stop = (opened: OpenedPage) => page(opened).evaluate(() => (window as unknown as CatalogWindow).catalog.stop());
const allReady = (opened: OpenedPage) =>
  expect.poll(() => statuses(opened), { timeout: 10_000 }).toEqual(Array.from({ length: 8 }, () => "ready"));

const conflict = conflictRecord(1);

describe("catalog collections in the page", () => {
  it("come back from the catalog cache before the shapes answer, with the library view joined again", async () => {
    const shape = (name: string, key?: string) => peers.cloud().shape(`/v1/sync/${name}`, key ? { key } : {});
    const shapes: Record<string, FakeShape> = {
      skills: shape("skills"),
      revisions: shape("revisions"),
      metadataVersions: shape("metadata-versions"),
      favorites: shape("favorites", "skill_id"),
      publishers: shape("publishers"),
      packs: shape("packs"),
    };
    shapes.skills!.insert(skillRow(1, { current_revision_id: ids.revision(1), publisher_id: ids.publisher(1), pack_id: ids.pack(1) }));
    shapes.skills!.insert(skillRow(2));
    shapes.revisions!.insert(revisionRow(1, 1, { version: 4 }));
    shapes.metadataVersions!.insert({ id: ids.version(1), skill_id: ids.skill(1), version: 1 });
    shapes.favorites!.insert(favoriteRow(1));
    shapes.publishers!.insert(publisherRow(1, "Acme"));
    shapes.packs!.insert(packRow(1, 1, { name: "Tools" }), 1);

    const core = new FakeCore()
      .on("cloud_sync_fetch", bridgeTo(peers.cloud()))
      .on("cloud_access_token", () => ok({ accessToken: "tok", expiresAt: new Date(Date.now() + 3_600_000).toISOString() }))
      .useCatalog(peers.host(), () => ({ serverOrigin: peers.cloud().origin, userId: "catalog-page-user" }));
    const opened = await openPage(peers.harness(), { entry: "catalog", core });
    await start(opened);
    await page(opened).evaluate(() => (window as unknown as CatalogWindow).catalog.awaitTxId("packs", 1));
    await allReady(opened);
    await page(opened).evaluate((record) => (window as unknown as CatalogWindow).catalog.addConflict(record), conflict);
    const synced = await rows(opened);
    expect(synced.library!.find((row) => row.id === ids.skill(1))).toMatchObject({
      revision_version: 4,
      publisher_name: "Acme",
      pack_name: "Tools",
      favorite_skill_id: ids.skill(1),
    });
    await stop(opened);

    for (const s of Object.values(shapes)) s.hold();
    const restarted = await openPage(peers.harness(), { entry: "catalog", core, sameContextAs: opened });
    await opened.page.close();
    await start(restarted);
    expect(await rows(restarted)).toEqual({ ...synced, conflicts: [conflict] });
    expect(await statuses(restarted)).toContain("loading");

    for (const s of Object.values(shapes)) s.release();
    await allReady(restarted);
    await stop(restarted);
    expect(opened.problems).toEqual([]);
    expect(restarted.problems).toEqual([]);
    await opened.close();
    expect(await peers.host().denials()).toEqual([]);
  });
});
