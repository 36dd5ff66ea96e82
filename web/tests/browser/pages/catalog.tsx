// Test-only page: one organization's catalog collections on the catalog
// cache, started through `window.catalog.start` against the fake core, the
// SQL test host and the fake cloud's shapes.
import { desktopApi } from "../../../src/api";
import { bridgeFetch, CloudTokenSource } from "../../../src/cloud";
import { cleanupCatalogCollections, createCatalogCollections, type CatalogCollections } from "../../../src/sync/collections";
import { catalogConnection, createPersistence } from "../../../src/sync/persistence";
import type { ConflictRecord } from "../../../src/sync/rows";

let catalog: CatalogCollections | null = null;

async function start(origin: string, organizationId: string): Promise<void> {
  const account = await desktopApi.cloudSyncAccount();
  const tokens = new CloudTokenSource(desktopApi.cloudAccessToken);
  catalog = createCatalogCollections(
    { serverOrigin: origin, userId: account.userId, organizationId },
    createPersistence(catalogConnection(account.database)),
    () => tokens.authorization(),
    bridgeFetch(desktopApi.cloudSyncFetch),
  );
  // Stored rows are shown once every collection has read them.
  await catalog.library.preload();
  await catalog.conflicts.preload();
}

function current(): CatalogCollections {
  if (catalog === null) throw new Error("not started");
  return catalog;
}

Object.assign(window, {
  catalog: {
    start,
    statuses: () => Object.fromEntries(Object.entries(current()).map(([name, c]) => [name, c.status])),
    rows: () => Object.fromEntries(Object.entries(current()).map(([name, c]) => [name, c.values()])),
    addConflict: (record: ConflictRecord) => current().conflicts.insert(record),
    awaitTxId: (name: "skills" | "revisions" | "favorites" | "publishers" | "packs" | "metadataVersions", txid: number) =>
      current()[name].awaitTxId(txid, 10_000),
    stop: () => cleanupCatalogCollections(current()),
  },
});

document.getElementById("root")?.setAttribute("data-ready", "true");
