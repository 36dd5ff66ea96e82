// An organization's catalog: the six synced catalog collections, the stored
// conflict records and the library view over them.
import type { FetchLike } from "../../cloud/bridgeFetch";
import type { Collection, PersistenceStore } from "../store";
import type {
  CloudRevisionRow,
  CloudSkillRow,
  ConflictRecord,
  FavoriteRow,
  MetadataVersionRow,
  PackRow,
  PublisherRow,
} from "../rows";
import { definitions, libraryKind } from "./definitions";
import { libraryView, type LibraryView } from "./library";
import { cleanupAll, makeCollection, type Authorization, type CollectionContext } from "./make";
import { collectionScopeId, type SyncScope } from "./scopeId";

export interface CatalogCollections {
  skills: Collection<CloudSkillRow>;
  revisions: Collection<CloudRevisionRow>;
  metadataVersions: Collection<MetadataVersionRow>;
  favorites: Collection<FavoriteRow>;
  publishers: Collection<PublisherRow>;
  packs: Collection<PackRow>;
  conflicts: Collection<ConflictRecord>;
  library: LibraryView;
}

export function createCatalogCollections(
  scope: SyncScope,
  persistence: PersistenceStore,
  authorization: Authorization,
  fetch: FetchLike,
): CatalogCollections {
  const context: CollectionContext = { scope, persistence, authorization, fetch };
  const libraryId = collectionScopeId(scope, libraryKind);
  const skills = makeCollection(definitions.skills, context);
  const revisions = makeCollection(definitions.revisions, context);
  const metadataVersions = makeCollection(definitions.metadataVersions, context);
  const favorites = makeCollection(definitions.favorites, context);
  const publishers = makeCollection(definitions.publishers, context);
  const packs = makeCollection(definitions.packs, context);
  const conflicts = makeCollection(definitions.conflicts, context);
  const library = libraryView(libraryId, { skills, revisions, favorites, publishers, packs });
  return { skills, revisions, metadataVersions, favorites, publishers, packs, conflicts, library };
}

/** The library view first, then every collection, whatever each one's outcome. */
export async function cleanupCatalogCollections(catalog: CatalogCollections): Promise<void> {
  const { library, ...collections } = catalog;
  await cleanupAll([library]);
  await cleanupAll(Object.values(collections));
}
