// One fake cloud and SQL test host per file; per test a fresh bridge and a
// fresh catalog database, the shapes of one organization, and the sets made
// by the test cleaned up afterwards.
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import { desktopApi } from "../../../src/api";
import { invoke } from "../../../src/api/shim/core";
import { bridgeFetch } from "../../../src/cloud";
import type { Availability } from "../../../src/cloud";
import { catalogConnection, createPersistence } from "../../../src/sync/persistence";
import type { PersistenceStore } from "../../../src/sync/store";
import { itemKey } from "../../support/catalogRows";
import { installFakeBridge, type FakeBridge } from "../../support/fakeBridge";
import { bridgeTo, shapeNames, startFakeCloud, type FakeCloud } from "../../support/fakeCloud";
import type { FakeShape } from "../../support/fakeShapes";
import { answerCatalogCommands, startSqlHost, type SqlHost } from "../../support/sqlHost";

export type ShapeName = (typeof shapeNames)[number];

export interface CatalogTestbed {
  cloud(): FakeCloud;
  bridge(): FakeBridge;
  host(): SqlHost;
  /** The shapes served this test, by name. */
  shapes(): Record<ShapeName, FakeShape>;
  /** A persistence store on this test's database. */
  persistence(): Promise<PersistenceStore>;
  /** The fetch adapter, logging every availability call. */
  fetch(): ReturnType<typeof bridgeFetch>;
  availability: [Availability, number | null, string][];
  /** Registers a clean-up to run after the test. */
  track(cleanup: () => Promise<void>): void;
}

export function useCatalogTestbed(liveWaitMs = 300): CatalogTestbed {
  let host: SqlHost;
  let cloud: FakeCloud;
  let bridge: FakeBridge;
  let database = "";
  let user = 0;
  let shapes: Record<ShapeName, FakeShape>;
  const cleanups: (() => Promise<void>)[] = [];
  const availability: CatalogTestbed["availability"] = [];

  beforeAll(async () => {
    [host, cloud] = await Promise.all([startSqlHost(), startFakeCloud()]);
  });
  afterAll(async () => {
    await Promise.all([host?.close(), cloud?.close()]);
  });
  beforeEach(async () => {
    cloud.reset();
    availability.length = 0;
    bridge = installFakeBridge();
    bridge.answer("cloud_sync_fetch", bridgeTo(cloud));
    user += 1;
    answerCatalogCommands(bridge, host, () => ({ serverOrigin: cloud.origin, userId: `catalog-${user}` }));
    database = ((await invoke("cloud_sync_account")) as { database: string }).database;
    const keys: Partial<Record<ShapeName, string | ((row: Record<string, unknown>) => string)>> = {
      favorites: "skill_id",
      "collection-items": itemKey,
    };
    shapes = Object.fromEntries(
      shapeNames.map((name) => {
        const key = keys[name];
        return [name, cloud.shape(`/v1/sync/${name}`, key === undefined ? { liveWaitMs } : { key, liveWaitMs })];
      }),
    ) as Record<ShapeName, FakeShape>;
  });
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0)) await cleanup();
    await catalogConnection(database).close();
    bridge.remove();
    expect(await host.denials()).toEqual([]);
  });

  return {
    cloud: () => cloud,
    bridge: () => bridge,
    host: () => host,
    shapes: () => shapes,
    async persistence() {
      return createPersistence(catalogConnection(database));
    },
    fetch: () => bridgeFetch(desktopApi.cloudSyncFetch, (...call) => availability.push(call)),
    availability,
    track: (cleanup) => cleanups.push(cleanup),
  };
}

/** Waits until every member reports "ready". */
export async function untilReady(...members: { status: string }[]): Promise<void> {
  await expect.poll(() => members.map((m) => m.status), { timeout: 10_000 }).toEqual(members.map(() => "ready"));
}
