// Test-only page: one organization's runtime with its write queue on the
// page's own IndexedDB, started through `window.queue.start` against the fake
// core, the SQL test host and the fake cloud.
import { desktopApi } from "../../../src/api";
import { bridgeFetch, CloudTokenSource } from "../../../src/cloud";
import { catalogConnection, createPersistence } from "../../../src/sync/persistence";
import { createSync, type OrganizationSync } from "../../../src/sync/queue";

let sync: OrganizationSync | null = null;
const leadership = { isLeader: () => true, requestLeadership: async () => true, subscribe: () => () => {} };

async function start(origin: string, organizationId: string): Promise<void> {
  const account = await desktopApi.cloudSyncAccount();
  const tokens = new CloudTokenSource(desktopApi.cloudAccessToken);
  sync = await createSync(
    { serverOrigin: origin, userId: account.userId, organizationId },
    createPersistence(catalogConnection(account.database)),
    () => tokens.authorization(),
    bridgeFetch(desktopApi.cloudSyncFetch),
    leadership,
  );
  await sync.preload();
}

function current(): OrganizationSync {
  if (sync === null) throw new Error("not started");
  return sync;
}

Object.assign(window, {
  queue: {
    start,
    status: () => current().getStatus(),
    conflicts: () => current().collections.conflicts.values(),
    // Not awaited: the write waits in the outbox while the cloud does not answer.
    update: (skillId: string, title: string) => {
      current().updateSkillMetadata({ skillId, changes: { title } }).catch(() => {});
    },
    addConflict: (record: never) => current().collections.conflicts.insert(record),
    skillTitle: (skillId: string) => current().collections.skills.get(skillId)?.title ?? null,
    stop: () => current().stop(),
  },
});

document.getElementById("root")?.setAttribute("data-ready", "true");
