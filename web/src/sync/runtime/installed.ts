// The installed collection of an organization, and the view of its rows with
// a newer current revision in the synced catalog that may be installed.
import { z } from "../../records/zod";
import type { LibraryView } from "../collections";
import { createCollection, liveView, type Collection, type LiveView } from "../store";
import type { InstalledCloudSkill, PendingInstall } from "./types";

const InstalledRow = z.object({
  id: z.string(),
  organizationId: z.string(),
  downloadedHash: z.string(),
  installedVersion: z.number().nullable(),
  pinnedRevisionId: z.string().nullable(),
  syncStatus: z.string(),
});

export function installedCollection(id: string, rows: readonly InstalledCloudSkill[]): Collection<InstalledCloudSkill> {
  const collection = createCollection<InstalledCloudSkill>({ id, getKey: (row) => row.id, schema: InstalledRow });
  for (const row of rows) collection.insert(row);
  void collection.preload();
  return collection;
}

const sameInstalled = (a: InstalledCloudSkill, b: InstalledCloudSkill) =>
  a.organizationId === b.organizationId &&
  a.downloadedHash === b.downloadedHash &&
  a.installedVersion === b.installedVersion &&
  a.pinnedRevisionId === b.pinnedRevisionId &&
  a.syncStatus === b.syncStatus;

/** Deletes the rows that are gone, updates the changed ones and inserts the new ones. */
export function reconcileInstalled(collection: Collection<InstalledCloudSkill>, rows: readonly InstalledCloudSkill[]): void {
  const wanted = new Map(rows.map((row) => [row.id, row]));
  for (const [key] of collection.entries()) if (!wanted.has(key)) collection.delete(key);
  for (const row of wanted.values()) {
    const current = collection.get(row.id);
    if (current === undefined) collection.insert(row);
    else if (!sameInstalled(current, row)) collection.update(row.id, () => row);
  }
}

export interface PendingInstallsView {
  readonly id: string;
  get(skillId: string): PendingInstall | undefined;
  values(): PendingInstall[];
  subscribe: LiveView<PendingInstall>["subscribe"];
  /** The first load of the installed rows and of the library view. */
  preload(): Promise<void>;
  cleanup(): void;
}

export function pendingInstallsView(
  id: string,
  installed: Collection<InstalledCloudSkill>,
  library: LibraryView,
): PendingInstallsView {
  const compute = function* (): Iterable<PendingInstall> {
    for (const row of installed.values()) {
      const cloud = library.get(row.id);
      if (!cloud || cloud.organization_id !== row.organizationId || cloud.deleted_at !== null) continue;
      const { current_revision_id: revisionId, content_hash: hash, revision_version: version } = cloud;
      if (revisionId === null || hash === null || version === null) continue;
      if (hash === row.downloadedHash) continue;
      if (row.installedVersion !== null && row.installedVersion >= version) continue;
      if (row.pinnedRevisionId !== null || row.syncStatus === "local_changes") continue;
      yield { skillId: row.id, organizationId: row.organizationId, revisionId, expectedHash: hash };
    }
  };
  const view = liveView<PendingInstall>([installed, library], compute, (row) => row.skillId);
  return {
    id,
    get: (skillId) => view.get(skillId),
    values: () => view.values(),
    subscribe: (listener) => view.subscribe(listener),
    async preload() {
      await Promise.all([installed.preload(), library.preload()]);
    },
    cleanup: () => view.dispose(),
  };
}
