// The peers of a catalog suite, one set per file: the browser harness, the
// fake cloud and the SQL test host, started together and closed after.
import { afterAll, beforeAll } from "vitest";
import { startFakeCloud, type FakeCloud } from "../../support/fakeCloud";
import { startSqlHost, type SqlHost } from "../../support/sqlHost";
import { startHarness, type Harness } from "./browser";

export interface CatalogPeers {
  harness(): Harness;
  cloud(): FakeCloud;
  host(): SqlHost;
}

export function useCatalogPeers(): CatalogPeers {
  let harness: Harness;
  let cloud: FakeCloud;
  let host: SqlHost;
  beforeAll(async () => {
    [harness, cloud, host] = await Promise.all([startHarness(), startFakeCloud(), startSqlHost()]);
  });
  afterAll(async () => {
    await harness?.close();
    await cloud?.close();
    await host?.close();
  });
  return { harness: () => harness, cloud: () => cloud, host: () => host };
}
