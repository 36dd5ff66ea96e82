// The collection store's persistence in the catalog cache file. One registry
// row per collection (schema version and shape position), its rows keyed by
// collection id and row key, and the transaction ids its stored batches
// carried. A batch, its position and its ids are written in one transaction;
// rows travel as one JSON value per statement (json_each) so a large batch is
// a handful of statements.
import type { PersistenceStore, ShapePosition, StoredCollection } from "../store/types";
import type { CatalogConnection, SqlScope } from "./connection";

export const txidLimit = 1000;
export const txidMaxAgeSeconds = 86_400;

export interface PersistenceOptions {
  /** Seconds since the epoch; the clock of the applied-transaction records. */
  now?: () => number;
}

const schema = [
  `CREATE TABLE IF NOT EXISTS qm_collections (
     id TEXT PRIMARY KEY, kind TEXT NOT NULL, schema_version INTEGER NOT NULL,
     shape_handle TEXT, shape_offset TEXT)`,
  `CREATE TABLE IF NOT EXISTS qm_rows (
     collection_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
     PRIMARY KEY (collection_id, key))`,
  `CREATE TABLE IF NOT EXISTS qm_applied_txids (
     collection_id TEXT NOT NULL, txid TEXT NOT NULL, applied_at INTEGER NOT NULL,
     PRIMARY KEY (collection_id, txid))`,
  `CREATE INDEX IF NOT EXISTS qm_applied_txids_age ON qm_applied_txids (collection_id, applied_at)`,
];

const upsertRows = `INSERT INTO qm_rows (collection_id, key, value)
  SELECT ?, json_extract(e.value, '$[0]'), json_extract(e.value, '$[1]') FROM json_each(?) AS e WHERE true
  ON CONFLICT (collection_id, key) DO UPDATE SET value = excluded.value`;
const deleteRows = `DELETE FROM qm_rows WHERE collection_id = ? AND key IN (SELECT value FROM json_each(?))`;

async function writeRows(sql: SqlScope, id: string, upserts: [string, unknown][], deletes: string[]) {
  if (deletes.length > 0) await sql.execute(deleteRows, [id, JSON.stringify(deletes)]);
  if (upserts.length > 0) {
    const pairs = upserts.map(([key, value]) => [key, JSON.stringify(value)]);
    await sql.execute(upsertRows, [id, JSON.stringify(pairs)]);
  }
}

async function clearCollection(sql: SqlScope, id: string) {
  await sql.execute("DELETE FROM qm_rows WHERE collection_id = ?", [id]);
  await sql.execute("DELETE FROM qm_applied_txids WHERE collection_id = ?", [id]);
}

export function createPersistence(connection: CatalogConnection, options: PersistenceOptions = {}): PersistenceStore {
  const now = options.now ?? (() => Math.floor(Date.now() / 1000));
  let ready: Promise<void> | null = null;
  const ensureSchema = () => {
    ready ??= connection
      .transaction(async (sql) => {
        for (const statement of schema) await sql.execute(statement);
      })
      .catch((error: unknown) => {
        ready = null;
        throw error;
      });
    return ready;
  };

  return {
    async open({ id, schemaVersion, kind }): Promise<StoredCollection> {
      await ensureSchema();
      return connection.transaction(async (sql) => {
        const [registered] = await sql.select<{ schema_version: number; shape_handle: string | null; shape_offset: string | null }>(
          "SELECT schema_version, shape_handle, shape_offset FROM qm_collections WHERE id = ?",
          [id],
        );
        if (registered === undefined) {
          await sql.execute("INSERT INTO qm_collections (id, kind, schema_version) VALUES (?, ?, ?)", [id, kind, schemaVersion]);
          return { rows: [], position: null, txids: [] };
        }
        if (registered.schema_version !== schemaVersion) {
          if (kind === "local") throw new Error("catalog_cache_schema_version_changed");
          await clearCollection(sql, id);
          await sql.execute(
            "UPDATE qm_collections SET schema_version = ?, kind = ?, shape_handle = NULL, shape_offset = NULL WHERE id = ?",
            [schemaVersion, kind, id],
          );
          return { rows: [], position: null, txids: [] };
        }
        const rows = await sql.select<{ key: string; value: string }>(
          "SELECT key, value FROM qm_rows WHERE collection_id = ? ORDER BY key",
          [id],
        );
        const txids = await sql.select<{ txid: string }>("SELECT txid FROM qm_applied_txids WHERE collection_id = ?", [id]);
        const position: ShapePosition | null =
          registered.shape_handle !== null && registered.shape_offset !== null
            ? { handle: registered.shape_handle, offset: registered.shape_offset }
            : null;
        return {
          rows: rows.map(({ key, value }) => [key, JSON.parse(value) as unknown]),
          position,
          txids: txids.map(({ txid }) => txid),
        };
      });
    },

    writeBatch(id, batch) {
      return connection.transaction(async (sql) => {
        if (batch.truncate) await sql.execute("DELETE FROM qm_rows WHERE collection_id = ?", [id]);
        await writeRows(sql, id, batch.upserts, batch.deletes);
        await sql.execute("UPDATE qm_collections SET shape_handle = ?, shape_offset = ? WHERE id = ?", [
          batch.position?.handle ?? null,
          batch.position?.offset ?? null,
          id,
        ]);
        const at = now();
        if (batch.txids.length > 0) {
          await sql.execute(
            `INSERT INTO qm_applied_txids (collection_id, txid, applied_at)
               SELECT ?, value, ? FROM json_each(?) WHERE true
               ON CONFLICT (collection_id, txid) DO UPDATE SET applied_at = excluded.applied_at`,
            [id, at, JSON.stringify(batch.txids)],
          );
        }
        await sql.execute(
          `DELETE FROM qm_applied_txids WHERE collection_id = ? AND (applied_at <= ? OR rowid NOT IN (
             SELECT rowid FROM qm_applied_txids WHERE collection_id = ? ORDER BY applied_at DESC, rowid DESC LIMIT ?))`,
          [id, at - txidMaxAgeSeconds, id, txidLimit],
        );
      });
    },

    writeLocal(id, upserts, deletes) {
      return connection.transaction((sql) => writeRows(sql, id, upserts, deletes));
    },

    remove(id) {
      return connection.transaction(async (sql) => {
        await clearCollection(sql, id);
        await sql.execute("DELETE FROM qm_collections WHERE id = ?", [id]);
      });
    },
  };
}
