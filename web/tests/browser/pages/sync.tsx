// Test-only page: one synced collection on the catalog cache, started through
// `window.sync.start` against the fake core, the SQL test host and a fake shape.
import { desktopApi } from "../../../src/api";
import { invoke } from "../../../src/api/shim/core";
import { bridgeFetch } from "../../../src/cloud";
import { z } from "../../../src/records/zod";
import { catalogConnection, createPersistence } from "../../../src/sync/persistence";
import { createCollection, shapeSource, type Collection } from "../../../src/sync/store";

const Pack = z.object({ id: z.string(), name: z.string() });
type Pack = z.infer<typeof Pack>;
let packs: Collection<Pack> | null = null;

async function start(origin: string): Promise<void> {
  const account = (await invoke("cloud_sync_account")) as { database: string };
  packs = createCollection<Pack>({
    id: "packs|org-1",
    getKey: (p) => p.id,
    schema: Pack,
    schemaVersion: 2,
    persistence: createPersistence(catalogConnection(account.database)),
    sync: shapeSource<Pack>({
      url: `${origin}/v1/sync/packs`,
      params: { organization_id: "org-1" },
      fetchClient: bridgeFetch(desktopApi.cloudSyncFetch) as typeof fetch,
    }),
  });
  await packs.preload();
}

Object.assign(window, {
  sync: {
    start,
    rows: () => packs?.values() ?? [],
    status: () => packs?.status ?? "idle",
    awaitTxId: (txid: number) => packs?.awaitTxId(txid, 10_000),
  },
});

document.getElementById("root")?.setAttribute("data-ready", "true");
