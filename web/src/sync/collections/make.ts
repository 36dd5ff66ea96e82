// Makes one collection of an organization from its definition: a synced one
// follows its shape (long polling, the authorization asked anew for every
// request, the runtime's fetch adapter), a local-only one is only stored.
// Both start loading at once.
import type { FetchLike } from "../../cloud/bridgeFetch";
import { shapeUrl } from "../../cloud/urls";
import { createCollection, shapeSource, type Collection, type PersistenceStore } from "../store";
import type { CollectionDefinition } from "./definitions";
import { collectionScopeId, type SyncScope } from "./scopeId";

export type Authorization = () => Promise<string>;

/** What every collection of one organization is made with. */
export interface CollectionContext {
  scope: SyncScope;
  persistence: PersistenceStore;
  authorization: Authorization;
  fetch: FetchLike;
}

export function makeCollection<T>(definition: CollectionDefinition<T>, context: CollectionContext): Collection<T> {
  const { scope, persistence, authorization, fetch } = context;
  const { shape } = definition;
  const collection = createCollection<T>({
    id: collectionScopeId(scope, definition.kind),
    getKey: definition.key,
    schema: definition.schema,
    schemaVersion: definition.schemaVersion,
    persistence,
    ...(shape === undefined
      ? {}
      : {
          sync: shapeSource<T>({
            url: shapeUrl(scope.serverOrigin, shape, scope.organizationId),
            subscribe: true,
            liveSse: false,
            headers: { Authorization: authorization },
            fetchClient: fetch as typeof globalThis.fetch,
            // A refused request ends the stream and the collection reports "error"; the client retries the others itself.
            onError: () => {},
          }),
        }),
  });
  void collection.preload();
  return collection;
}

/** Cleans up every member, waiting for all of them whatever their outcome. */
export async function cleanupAll(members: { cleanup(): Promise<void> | void }[]): Promise<void> {
  await Promise.allSettled(members.map(async (member) => member.cleanup()));
}
