// The collections state built from an organization's synced user
// collections: a folder id survives only when that folder exists, and a
// collection's skills follow its items by position, then added_at (text
// order), then skill id.
import type { CollectionFolderRow, CollectionItemRow, CollectionRow } from "../../sync/rows";
import { sortState, type CollectionsState } from "./state";

/** What the model reads of a synced collection: its rows, its changes and its transaction-id wait. */
export interface SyncedSource<T> {
  values(): T[];
  subscribe(listener: () => void): () => void;
  awaitTxId(txid: string | number, timeoutMs?: number): Promise<void>;
}

export interface SyncedUserCollections {
  folders: SyncedSource<CollectionFolderRow>;
  collections: SyncedSource<CollectionRow>;
  items: SyncedSource<CollectionItemRow>;
}

export type SyncedTarget = keyof SyncedUserCollections;

const textOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function itemOrder(a: CollectionItemRow, b: CollectionItemRow): number {
  return a.position - b.position || textOrder(a.added_at, b.added_at) || textOrder(a.skill_id, b.skill_id);
}

export function stateFromSynced(synced: SyncedUserCollections): CollectionsState {
  const folders = synced.folders.values().map((row) => ({ id: row.id, name: row.name, sortOrder: row.sort_order }));
  const folderIds = new Set(folders.map((folder) => folder.id));
  const itemsOf = new Map<string, CollectionItemRow[]>();
  for (const item of synced.items.values()) {
    const list = itemsOf.get(item.collection_id) ?? [];
    list.push(item);
    itemsOf.set(item.collection_id, list);
  }
  const collections = synced.collections.values().map((row) => ({
    id: row.id,
    folderId: row.folder_id !== null && folderIds.has(row.folder_id) ? row.folder_id : null,
    name: row.name,
    sortOrder: row.sort_order,
    skillIds: (itemsOf.get(row.id) ?? []).sort(itemOrder).map((item) => item.skill_id),
  }));
  return sortState({ folders, collections });
}
