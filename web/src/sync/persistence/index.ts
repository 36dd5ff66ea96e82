// Catalog cache persistence: the connection object and the store's persistence over it.
export { catalogConnection, catalogPrefix, CatalogSqlError, type CatalogConnection, type SqlScope } from "./connection";
export { createPersistence, txidLimit, txidMaxAgeSeconds, type PersistenceOptions } from "./createPersistence";
export { numberPlaceholders } from "./placeholders";
