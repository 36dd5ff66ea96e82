// A collection of rows under one id and key function. The rows shown are the
// synced (or, for a local-only collection, stored) rows with the changes of
// open transactions laid over them, in the order the transactions began.
// Synced rows change only in batches, committed at each up-to-date; a local
// change must pass the row check. Persistence failures put the collection in
// the error status and never escape as unhandled rejections.
import type { z } from "../../records/zod";
import { currentTransaction, type Transaction, type TransactionMember } from "./transaction";
import type {
  ChangeListener,
  ChangeMessage,
  CollectionStatus,
  PersistenceStore,
  ShapePosition,
  SyncSink,
  SyncSource,
} from "./types";
import { sameRow } from "./same";
import { boundedWait, type Waiter } from "./waits";

export interface CollectionConfig<T> {
  id: string;
  getKey: (row: T) => string;
  schema: z.ZodType<T>;
  schemaVersion?: number;
  /** Absent: a local-only collection. */
  sync?: SyncSource<T>;
  persistence?: PersistenceStore;
}

type Layer<T> = Map<string, { type: "upsert"; value: T } | { type: "delete" }>;

const absent = Symbol("absent");

// Built field by field: a literal with conditional spreads costs far more per message.
function message<T>(type: ChangeMessage<T>["type"], key: string, value: T, previousValue?: T, txids?: string[]) {
  const change: ChangeMessage<T> = { type, key, value };
  if (previousValue !== undefined) change.previousValue = previousValue;
  if (txids !== undefined && txids.length > 0) change.txids = txids;
  return change;
}

export class Collection<T> implements TransactionMember {
  readonly id: string;
  status: CollectionStatus = "idle";
  error: unknown = null;
  private readonly base = new Map<string, T>();
  private readonly visible = new Map<string, T>();
  private readonly layers = new Map<Transaction, Layer<T>>();
  private readonly listeners = new Set<ChangeListener<T>>();
  private readonly statusListeners = new Set<(status: CollectionStatus) => void>();
  private readonly syncedListeners = new Set<ChangeListener<T>>();
  private readonly seenTxids = new Set<string>();
  private readonly txidWaiters = new Map<string, Waiter<void>[]>();
  private pending: { truncate: boolean; rows: Map<string, T | typeof absent>; txids: Set<string> } = this.emptyBatch();
  private stop: (() => void) | null = null;
  private started: Promise<void> | null = null;
  // Persistence writes of this collection, in order.
  private writes: Promise<void> = Promise.resolve();

  constructor(private readonly config: CollectionConfig<T>) {
    this.id = config.id;
  }

  get isLocalOnly(): boolean {
    return this.config.sync === undefined;
  }

  get size(): number {
    return this.visible.size;
  }

  get(key: string): T | undefined {
    return this.visible.get(key);
  }

  has(key: string): boolean {
    return this.visible.has(key);
  }

  values(): T[] {
    return [...this.visible.values()];
  }

  entries(): [string, T][] {
    return [...this.visible.entries()];
  }

  subscribe(listener: ChangeListener<T>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onStatus(listener: (status: CollectionStatus) => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  /** Loads what is stored, then starts the stream from the stored position. */
  preload(): Promise<void> {
    this.started ??= this.start();
    return this.started;
  }

  /** Stops the stream and drops the rows; answers once the stored writes under way have ended. */
  cleanup(): Promise<void> {
    this.stop?.();
    this.stop = null;
    this.base.clear();
    this.visible.clear();
    this.setStatus("cleaned-up");
    return this.writes;
  }

  // ---- local changes -------------------------------------------------------

  insert(row: T): void {
    const value = this.config.schema.parse(row);
    const key = this.config.getKey(value);
    if (this.visible.has(key)) throw new Error("collection_key_exists");
    this.change(key, { type: "upsert", value });
  }

  update(key: string, edit: (draft: T) => T): void {
    const current = this.visible.get(key);
    if (current === undefined) throw new Error("collection_key_missing");
    const value = this.config.schema.parse(edit(structuredClone(current)));
    if (this.config.getKey(value) !== key) throw new Error("collection_key_changed");
    this.change(key, { type: "upsert", value });
  }

  delete(key: string): void {
    if (!this.visible.has(key)) throw new Error("collection_key_missing");
    this.change(key, { type: "delete" });
  }

  private change(key: string, entry: { type: "upsert"; value: T } | { type: "delete" }): void {
    const transaction = currentTransaction();
    if (transaction === null) {
      if (!this.isLocalOnly) throw new Error("collection_mutation_needs_transaction");
      this.applyLocal(new Map([[key, entry]]));
      return;
    }
    let layer = this.layers.get(transaction);
    if (layer === undefined) {
      layer = new Map();
      this.layers.set(transaction, layer);
      transaction.join(this);
    }
    layer.set(key, entry);
    this.refresh([key]);
  }

  endTransaction(transaction: Transaction, committed: boolean): void {
    const layer = this.layers.get(transaction);
    if (layer === undefined) return;
    this.layers.delete(transaction);
    // A committed local-only change becomes stored; a synced one waits for the service's batch.
    if (committed && this.isLocalOnly) this.applyLocal(layer);
    else this.refresh([...layer.keys()]);
  }

  private applyLocal(layer: Layer<T>): void {
    const upserts: [string, unknown][] = [];
    const deletes: string[] = [];
    for (const [key, entry] of layer) {
      if (entry.type === "upsert") {
        this.base.set(key, entry.value);
        upserts.push([key, entry.value]);
      } else {
        this.base.delete(key);
        deletes.push(key);
      }
    }
    this.refresh([...layer.keys()]);
    const store = this.config.persistence;
    if (store) this.persist(() => store.writeLocal(this.id, upserts, deletes));
  }

  // ---- waits ---------------------------------------------------------------

  /** Resolves once a synced batch carried `txid` (at once when one already did). */
  awaitTxId(txid: string | number, timeoutMs = 5000): Promise<void> {
    const id = String(txid);
    if (this.seenTxids.has(id)) return Promise.resolve();
    const list = this.txidWaiters.get(id) ?? [];
    const waiter = boundedWait<void>(timeoutMs, () => list.splice(list.indexOf(waiter), 1));
    list.push(waiter);
    this.txidWaiters.set(id, list);
    return waiter.promise;
  }

  /** Resolves with the first change that matches. */
  waitForChange(matches: (change: ChangeMessage<T>) => boolean, timeoutMs = 5000): Promise<ChangeMessage<T>> {
    let unsubscribe = () => {};
    const waiter = boundedWait<ChangeMessage<T>>(timeoutMs, () => unsubscribe());
    unsubscribe = this.subscribe((changes) => {
      const found = changes.find(matches);
      if (found) waiter.settle(found);
    });
    return waiter.promise;
  }

  /**
   * Resolves with the first synced change that matches, whether or not an open
   * transaction hides it from the shown rows.
   */
  waitForSyncedChange(matches: (change: ChangeMessage<T>) => boolean, timeoutMs = 5000): Promise<ChangeMessage<T>> {
    const listener: ChangeListener<T> = (changes) => {
      const found = changes.find(matches);
      if (found) waiter.settle(found);
    };
    const waiter = boundedWait<ChangeMessage<T>>(timeoutMs, () => this.syncedListeners.delete(listener));
    this.syncedListeners.add(listener);
    return waiter.promise;
  }

  // ---- start and sync ------------------------------------------------------

  private async start(): Promise<void> {
    this.setStatus("loading");
    let from: ShapePosition | null = null;
    const store = this.config.persistence;
    if (store) {
      try {
        const stored = await store.open({
          id: this.id,
          schemaVersion: this.config.schemaVersion ?? 1,
          kind: this.isLocalOnly ? "local" : "synced",
        });
        for (const [key, value] of stored.rows) this.base.set(key, value as T);
        for (const txid of stored.txids) this.seenTxids.add(txid);
        from = stored.position;
        this.refresh([...this.base.keys()]);
      } catch (error) {
        this.failWith(error);
        return;
      }
    }
    if (this.status !== "loading") return;
    const source = this.config.sync;
    if (source === undefined) {
      this.setStatus("ready");
      return;
    }
    try {
      this.stop = source.start(this.sink(), from);
    } catch (error) {
      this.failWith(error);
    }
  }

  private sink(): SyncSink<T> {
    return {
      write: ({ type, value, txids }) => {
        const key = this.config.getKey(value);
        this.pending.rows.set(key, type === "delete" ? absent : value);
        if (txids !== undefined) for (const txid of txids) this.pending.txids.add(txid);
      },
      truncate: () => {
        this.pending = this.emptyBatch();
        this.pending.truncate = true;
        const keys = [...this.base.keys()];
        this.base.clear();
        this.refresh(keys);
      },
      commit: (position) => this.commitBatch(position),
      fail: (error) => this.failWith(error),
    };
  }

  private commitBatch(position: ShapePosition | null): Promise<void> {
    if (this.status === "cleaned-up" || this.status === "error") return Promise.resolve();
    const batch = this.pending;
    this.pending = this.emptyBatch();
    const txids = [...batch.txids];
    const store = this.config.persistence;
    const upserts: [string, unknown][] = [];
    const deletes: string[] = [];
    const synced: ChangeMessage<T>[] = [];
    const tellSynced = this.syncedListeners.size > 0;
    // No open transaction: the shown rows are the synced ones, so one pass updates both.
    const direct = this.layers.size === 0;
    const changes: ChangeMessage<T>[] = [];
    for (const [key, value] of batch.rows) {
      const before = tellSynced ? this.base.get(key) : undefined;
      if (tellSynced) {
        if (value !== absent) synced.push(message(before === undefined ? "insert" : "update", key, value, before, txids));
        else if (before !== undefined) synced.push(message("delete", key, before, undefined, txids));
      }
      if (value === absent) {
        this.base.delete(key);
        if (store) deletes.push(key);
      } else {
        this.base.set(key, value);
        if (store) upserts.push([key, value]);
      }
      if (direct) {
        const shown = this.visible.get(key);
        if (value === absent) {
          if (shown === undefined) continue;
          this.visible.delete(key);
          changes.push(message("delete", key, shown, undefined, txids));
        } else if (shown === undefined || !sameRow(shown, value)) {
          this.visible.set(key, value);
          changes.push(message(shown === undefined ? "insert" : "update", key, value, shown, txids));
        }
      }
    }
    if (direct) this.tell(changes);
    else this.refresh(batch.rows.keys(), txids);
    if (synced.length > 0) for (const listener of [...this.syncedListeners]) listener(synced);
    const settle = () => {
      for (const txid of txids) {
        this.seenTxids.add(txid);
        for (const waiter of this.txidWaiters.get(txid) ?? []) waiter.settle();
      }
      if (this.status === "loading") this.setStatus("ready");
    };
    if (!store) {
      settle();
      return Promise.resolve();
    }
    return this.persist(async () => {
      await store.writeBatch(this.id, { truncate: batch.truncate, upserts, deletes, position, txids });
      settle();
    });
  }

  private persist(write: () => Promise<void>): Promise<void> {
    this.writes = this.writes.then(write).catch((error: unknown) => this.failWith(error));
    return this.writes;
  }

  private failWith(error: unknown): void {
    if (this.status === "cleaned-up") return;
    this.error = error;
    this.stop?.();
    this.stop = null;
    this.setStatus("error");
  }

  private setStatus(status: CollectionStatus): void {
    if (this.status === status) return;
    this.status = status;
    for (const listener of this.statusListeners) listener(status);
  }

  private emptyBatch() {
    return { truncate: false, rows: new Map<string, T | typeof absent>(), txids: new Set<string>() };
  }

  // Recomputes the shown value of `keys` (each named once) and tells subscribers what changed.
  private refresh(keys: Iterable<string>, txids?: string[]): void {
    const changes: ChangeMessage<T>[] = [];
    for (const key of keys) {
      let value: T | undefined = this.base.get(key);
      if (this.layers.size > 0) {
        for (const layer of this.layers.values()) {
          const entry = layer.get(key);
          if (entry) value = entry.type === "upsert" ? entry.value : undefined;
        }
      }
      const before = this.visible.get(key);
      if (value === undefined) {
        if (before === undefined) continue;
        this.visible.delete(key);
        changes.push(message("delete", key, before, undefined, txids));
      } else {
        if (before !== undefined && sameRow(before, value)) continue;
        this.visible.set(key, value);
        changes.push(message(before === undefined ? "insert" : "update", key, value, before, txids));
      }
    }
    this.tell(changes);
  }

  private tell(changes: ChangeMessage<T>[]): void {
    if (changes.length === 0) return;
    for (const listener of this.listeners) listener(changes);
  }
}

export function createCollection<T>(config: CollectionConfig<T>): Collection<T> {
  return new Collection(config);
}
