// `catalogConnection`: the page's one database object per catalog cache name.
// Every statement of an object runs through its one queue, in order; a
// transaction holds the queue from "BEGIN IMMEDIATE" to "COMMIT" or "ROLLBACK",
// and nested transactions are savepoints named with the object's own counter.
// The page never opens or closes the native pool; `close` only forgets the object.
import { invoke } from "../../api/shim/core";
import { toDomainError } from "../../errors";
import { numberPlaceholders } from "./placeholders";

export const catalogPrefix = "sqlite:catalog-";

export type SqlValue = string | number | boolean | null;
export type Row = Record<string, unknown>;

/** What a transaction's work may run; `transaction` inside it is a savepoint. */
export interface SqlScope {
  execute(statement: string, values?: SqlValue[]): Promise<[number, number]>;
  select<T extends Row = Row>(query: string, values?: SqlValue[]): Promise<T[]>;
  transaction<T>(work: (scope: SqlScope) => Promise<T>): Promise<T>;
}

export interface CatalogConnection extends SqlScope {
  readonly path: string;
  close(): Promise<boolean>;
}

/** A statement the SQL service refused; the message is the shell's text. */
export class CatalogSqlError extends Error {
  override readonly name = "CatalogSqlError";
}

const connections = new Map<string, CatalogConnection>();

function sqlFailure(error: unknown): CatalogSqlError {
  if (error instanceof CatalogSqlError) return error;
  const text = typeof error === "string" ? error : toDomainError(error).message;
  return new CatalogSqlError(text, { cause: error });
}

async function call(cmd: "plugin:sql|execute" | "plugin:sql|select", db: string, query: string, values: SqlValue[]) {
  try {
    return await invoke(cmd, { db, query: numberPlaceholders(query), values });
  } catch (error) {
    throw sqlFailure(error);
  }
}

function isInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value);
}

function openConnection(path: string): CatalogConnection {
  let tail: Promise<unknown> = Promise.resolve();
  let savepoints = 0;

  // Runs `work` when every earlier statement of this object has finished.
  const queued = <T>(work: () => Promise<T>): Promise<T> => {
    const run = tail.then(work, work);
    tail = run.catch(() => undefined);
    return run;
  };

  const direct: Omit<SqlScope, "transaction"> = {
    async execute(statement, values = []) {
      const answer = await call("plugin:sql|execute", path, statement, values);
      if (!Array.isArray(answer) || answer.length !== 2 || !answer.every(isInteger)) {
        throw new CatalogSqlError("The SQL service answered a statement with something other than two integers.");
      }
      return [answer[0], answer[1]];
    },
    async select<T extends Row = Row>(query: string, values: SqlValue[] = []) {
      const answer = await call("plugin:sql|select", path, query, values);
      if (!Array.isArray(answer)) throw new CatalogSqlError("The SQL service answered a query with something other than a list.");
      return answer as T[];
    },
  };

  const nested: SqlScope = {
    ...direct,
    async transaction(work) {
      const name = `qm_sp_${++savepoints}`;
      await direct.execute(`SAVEPOINT ${name}`);
      try {
        const result = await work(nested);
        await direct.execute(`RELEASE SAVEPOINT ${name}`);
        return result;
      } catch (error) {
        await direct.execute(`ROLLBACK TO SAVEPOINT ${name}`).catch(() => undefined);
        await direct.execute(`RELEASE SAVEPOINT ${name}`).catch(() => undefined);
        throw error;
      }
    },
  };

  const connection: CatalogConnection = {
    path,
    execute: (statement, values) => queued(() => direct.execute(statement, values)),
    select: (query, values) => queued(() => direct.select(query, values)),
    transaction: (work) =>
      queued(async () => {
        await direct.execute("BEGIN IMMEDIATE");
        try {
          const result = await work(nested);
          await direct.execute("COMMIT");
          return result;
        } catch (error) {
          await direct.execute("ROLLBACK").catch(() => undefined);
          throw error;
        }
      }),
    async close() {
      if (connections.get(path) === connection) connections.delete(path);
      return true;
    },
  };
  return connection;
}

export function catalogConnection(name: string): CatalogConnection {
  if (!name.startsWith(catalogPrefix)) throw new Error("catalog_cache_name_invalid");
  let connection = connections.get(name);
  if (connection === undefined) {
    connection = openConnection(name);
    connections.set(name, connection);
  }
  return connection;
}
