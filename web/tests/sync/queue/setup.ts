// An organization runtime on the catalog testbed: fake IndexedDB, a leadership
// that is granted at once and connectivity the test switches.
import "fake-indexeddb/auto";
import { createSync, type OrganizationSync, type SyncOptions } from "../../../src/sync/queue";
import type { Connectivity, Leadership } from "../../../src/sync/queue";
import type { SyncScope } from "../../../src/sync/collections";
import type { CatalogTestbed } from "../collections/setup";

export const grantedLeadership = (): Leadership => ({
  isLeader: () => true,
  requestLeadership: async () => true,
  subscribe: () => () => {},
});

export interface Switch extends Connectivity {
  set(online: boolean): void;
}

export function connectivitySwitch(online = true): Switch {
  const listeners = new Set<() => void>();
  return {
    isOnline: () => online,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(value) {
      online = value;
      for (const listener of listeners) listener();
    },
  };
}

let users = 0;

export async function startSync(
  bed: CatalogTestbed,
  options: SyncOptions & { userId?: string } = {},
): Promise<{ sync: OrganizationSync; scope: SyncScope }> {
  const scope: SyncScope = {
    serverOrigin: bed.cloud().origin,
    userId: options.userId ?? `queue-user-${++users}`,
    organizationId: "org_1",
  };
  const sync = await createSync(scope, await bed.persistence(), async () => "Bearer t", bed.fetch(), grantedLeadership(), options);
  bed.track(() => sync.stop());
  return { sync, scope };
}
