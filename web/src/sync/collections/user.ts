// An organization's user collections: the user's folders, collections and
// the skills in them.
import type { FetchLike } from "../../cloud/bridgeFetch";
import type { Collection, PersistenceStore } from "../store";
import type { CollectionFolderRow, CollectionItemRow, CollectionRow } from "../rows";
import { definitions } from "./definitions";
import { cleanupAll, makeCollection, type Authorization } from "./make";
import type { SyncScope } from "./scopeId";

export interface UserCollections {
  folders: Collection<CollectionFolderRow>;
  collections: Collection<CollectionRow>;
  items: Collection<CollectionItemRow>;
}

export function createUserCollections(
  scope: SyncScope,
  persistence: PersistenceStore,
  authorization: Authorization,
  fetch: FetchLike,
): UserCollections {
  const context = { scope, persistence, authorization, fetch };
  return {
    folders: makeCollection(definitions.folders, context),
    collections: makeCollection(definitions.collections, context),
    items: makeCollection(definitions.items, context),
  };
}

export function cleanupUserCollections(user: UserCollections): Promise<void> {
  return cleanupAll(Object.values(user));
}
