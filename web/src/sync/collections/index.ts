// The collections of an organization: catalog, user collections, library view and their ids.
export { collectionScopeId, type SyncScope } from "./scopeId";
export { definitions, libraryKind, type CollectionDefinition } from "./definitions";
export { cleanupAll, makeCollection, type Authorization, type CollectionContext } from "./make";
export { libraryView, type LibrarySources, type LibraryView } from "./library";
export { cleanupCatalogCollections, createCatalogCollections, type CatalogCollections } from "./catalog";
export { cleanupUserCollections, createUserCollections, type UserCollections } from "./user";
