// The durable outbox: one IndexedDB object store holding the queue's
// transaction records under their ids and plain texts under other keys (the
// acknowledgement chains). Without IndexedDB the texts live in memory and no
// transaction is stored.
export interface LocalChange {
  collection: string;
  type: "upsert" | "delete";
  key: string;
  value?: unknown;
}

export interface StoredTransaction {
  id: string;
  mutation: string;
  idempotencyKey: string;
  changes: LocalChange[];
  metadata: Record<string, unknown>;
  createdAt: number;
  sequence: number;
  retryCount: number;
}

export interface TextStore {
  getText(key: string): Promise<string | undefined>;
  putText(key: string, text: string): Promise<void>;
  removeKey(key: string): Promise<void>;
}

export interface Outbox extends TextStore {
  list(): Promise<StoredTransaction[]>;
  put(record: StoredTransaction): Promise<void>;
  remove(id: string): Promise<void>;
  close(): void;
}

export const storeName = "transactions";
const transactionPrefix = "tx:";

const done = <T>(request: IDBRequest<T>) =>
  new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("indexeddb_request_failed"));
  });

const openDatabase = (name: string) =>
  new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(name, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(storeName)) request.result.createObjectStore(storeName);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("indexeddb_open_failed"));
    request.onblocked = () => reject(new Error("indexeddb_blocked"));
  });

/** Opens and deletes a scratch database: false when IndexedDB is missing or refuses. */
export async function probeIndexedDb(): Promise<boolean> {
  if (typeof indexedDB === "undefined") return false;
  const name = `quenmarrow-probe-${crypto.randomUUID()}`;
  try {
    const database = await openDatabase(name);
    database.close();
    await done(indexedDB.deleteDatabase(name));
    return true;
  } catch {
    return false;
  }
}

export async function openOutbox(name: string): Promise<Outbox> {
  const database = await openDatabase(name);
  const store = (mode: IDBTransactionMode) => database.transaction(storeName, mode).objectStore(storeName);
  const write = async (request: () => IDBRequest) => {
    await done(request());
  };
  return {
    async list() {
      const keys = await done(store("readonly").getAllKeys());
      const values = await done(store("readonly").getAll());
      return values
        .filter((_, index) => String(keys[index]).startsWith(transactionPrefix))
        .map((value) => value as StoredTransaction)
        .sort((a, b) => a.sequence - b.sequence);
    },
    put: (record) => write(() => store("readwrite").put(structuredClone(record), transactionPrefix + record.id)),
    remove: (id) => write(() => store("readwrite").delete(transactionPrefix + id)),
    async getText(key) {
      const value: unknown = await done(store("readonly").get(key));
      return typeof value === "string" ? value : undefined;
    },
    putText: (key, text) => write(() => store("readwrite").put(text, key)),
    removeKey: (key) => write(() => store("readwrite").delete(key)),
    close: () => database.close(),
  };
}

export function memoryTexts(): TextStore {
  const texts = new Map<string, string>();
  return {
    getText: async (key) => texts.get(key),
    putText: async (key, text) => void texts.set(key, text),
    removeKey: async (key) => void texts.delete(key),
  };
}
