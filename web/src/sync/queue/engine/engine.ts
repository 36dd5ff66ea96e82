// The offline transaction queue. A transaction's local change shows at once
// through an optimistic store transaction; committing stores the record and
// waits until its mutation has succeeded or failed for good, and a failure
// for good rolls the change back. Transactions of one line run in order.
// Only the leadership holder runs anything, and only while online. Without
// an outbox every transaction runs once.
import { createTransaction, type Transaction } from "../../store";
import type { Connectivity } from "./connectivity";
import type { Leadership } from "./leadership";
import type { LocalChange, Outbox, StoredTransaction } from "./outbox";
import { engineDecision, retryDelayMs, type RetryDecision } from "./retry";

export type Mutation = (transaction: StoredTransaction, signal: AbortSignal) => Promise<void>;

/** What the engine needs of a collection to lay a local change over it. */
export interface ChangeTarget {
  has(key: string): boolean;
  insert(row: unknown): void;
  update(key: string, edit: (draft: unknown) => unknown): void;
  delete(key: string): void;
}

export interface EngineSettings {
  collections: Record<string, ChangeTarget>;
  mutations: Record<string, Mutation>;
  outbox: Outbox | null;
  leadership: Leadership;
  connectivity: Connectivity;
  /** The program's decision; undefined leaves it to the engine. */
  retryDecision(error: unknown, transaction: StoredTransaction): RetryDecision | undefined;
  /** Transactions of one line run one after another. */
  lineOf(transaction: StoredTransaction): string;
  onStorageError(message: string): void;
  random?: () => number;
}

export interface QueuedHandle {
  readonly record: StoredTransaction;
  /** Applies local changes inside the transaction, shown at once and kept in the record. */
  mutate(changes: LocalChange[]): void;
  commit(): Promise<void>;
}

interface Entry {
  record: StoredTransaction;
  store: Transaction;
  running: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  controller: AbortController | null;
  resolve(): void;
  reject(error: unknown): void;
}

export const stoppedError = () => new Error("sync_stopped");

let sequence = 0;

export class QueueEngine {
  private readonly entries = new Map<string, Entry>();
  private readonly unsubscribes: (() => void)[] = [];
  private halted = false;
  private disposed = false;

  constructor(private readonly settings: EngineSettings) {}

  get mode(): "durable" | "online-only" {
    return this.settings.outbox ? "durable" : "online-only";
  }

  get isLeader(): boolean {
    return this.settings.leadership.isLeader();
  }

  get pendingCount(): number {
    return this.entries.size;
  }

  get running(): boolean {
    return [...this.entries.values()].some((entry) => entry.running);
  }

  peek(): StoredTransaction[] {
    return [...this.entries.values()].map((entry) => structuredClone(entry.record));
  }

  /** Takes leadership and replays the stored transactions. */
  async start(): Promise<void> {
    const { leadership, connectivity, outbox } = this.settings;
    this.unsubscribes.push(leadership.subscribe(() => this.kick()));
    this.unsubscribes.push(connectivity.subscribe(() => this.wake()));
    await leadership.requestLeadership();
    const stored = outbox ? await outbox.list() : [];
    for (const record of stored) {
      sequence = Math.max(sequence, record.sequence);
      const entry = this.enter(record);
      entry.store.mutate(() => this.apply(record.changes));
      entry.store.commit().catch(() => {});
    }
    this.kick();
  }

  createTransaction(mutation: string, metadata: Record<string, unknown>): QueuedHandle {
    if (this.halted) throw stoppedError();
    const record: StoredTransaction = {
      id: crypto.randomUUID(),
      mutation,
      idempotencyKey: crypto.randomUUID(),
      changes: [],
      metadata,
      createdAt: Date.now(),
      sequence: ++sequence,
      retryCount: 0,
    };
    let entry: Entry | null = null;
    const store = createTransaction(() => {
      entry = this.enter(record, store);
      return new Promise<void>((resolve, reject) => {
        Object.assign(entry!, { resolve, reject });
        void this.save(record).then(() => this.kick());
      });
    });
    return {
      record,
      mutate: (changes) => {
        store.mutate(() => this.apply(changes));
        record.changes.push(...changes);
      },
      commit: () => store.commit(),
    };
  }

  /** Cancels timers and requests; from now on nothing is run, retried or stored. */
  halt(): void {
    if (this.halted) return;
    this.halted = true;
    for (const unsubscribe of this.unsubscribes.splice(0)) unsubscribe();
    for (const entry of this.entries.values()) {
      if (entry.timer) clearTimeout(entry.timer);
      entry.timer = null;
      entry.controller?.abort();
    }
  }

  /** Halts; waiting commits fail with "sync_stopped" and their records stay stored. */
  dispose(): void {
    if (this.disposed) return;
    this.halt();
    this.disposed = true;
    for (const entry of this.entries.values()) entry.reject(stoppedError());
    this.entries.clear();
    this.settings.outbox?.close();
  }

  private enter(record: StoredTransaction, existing?: Transaction): Entry {
    const entry: Entry = {
      record,
      store: existing ?? createTransaction(() => new Promise((resolve, reject) => Object.assign(entry, { resolve, reject }))),
      running: false,
      timer: null,
      controller: null,
      resolve: () => {},
      reject: () => {},
    };
    this.entries.set(record.id, entry);
    return entry;
  }

  private apply(changes: LocalChange[]): void {
    for (const change of changes) {
      const collection = this.settings.collections[change.collection];
      if (!collection) continue;
      if (change.type === "delete") {
        if (collection.has(change.key)) collection.delete(change.key);
      } else if (collection.has(change.key)) collection.update(change.key, () => change.value);
      else collection.insert(change.value);
    }
  }

  /** Connectivity is back: transactions waiting for a retry run now. */
  private wake(): void {
    for (const entry of this.entries.values()) {
      if (entry.timer) clearTimeout(entry.timer);
      entry.timer = null;
    }
    this.kick();
  }

  private kick(): void {
    if (this.halted || !this.isLeader || !this.settings.connectivity.isOnline()) return;
    const busy = new Set<string>();
    for (const entry of [...this.entries.values()].sort((a, b) => a.record.sequence - b.record.sequence)) {
      const line = this.settings.lineOf(entry.record);
      if (busy.has(line)) continue;
      busy.add(line);
      if (!entry.running && entry.timer === null) void this.run(entry);
    }
  }

  private async run(entry: Entry): Promise<void> {
    const mutation = this.settings.mutations[entry.record.mutation];
    entry.running = true;
    entry.controller = new AbortController();
    try {
      if (!mutation) throw new Error("missing_mutation_metadata");
      await mutation(entry.record, entry.controller.signal);
      if (this.disposed) return;
      this.finish(entry);
      entry.resolve();
    } catch (error) {
      if (this.halted) return;
      const decision = this.settings.retryDecision(error, entry.record) ?? engineDecision(error);
      if (decision === "retry" && this.settings.outbox) {
        entry.record.retryCount += 1;
        await this.save(entry.record);
        if (this.halted) return;
        const delay = retryDelayMs(entry.record.retryCount - 1, this.settings.random);
        entry.timer = setTimeout(() => {
          entry.timer = null;
          this.kick();
        }, delay);
      } else {
        this.finish(entry);
        entry.reject(error);
      }
    } finally {
      entry.running = false;
      entry.controller = null;
      this.kick();
    }
  }

  private finish(entry: Entry): void {
    this.entries.delete(entry.record.id);
    const { outbox } = this.settings;
    if (outbox && !this.disposed) void this.guard(() => outbox.remove(entry.record.id));
  }

  private save(record: StoredTransaction): Promise<void> {
    const { outbox } = this.settings;
    if (!outbox || this.halted) return Promise.resolve();
    return this.guard(() => outbox.put(record));
  }

  private async guard(write: () => Promise<void>): Promise<void> {
    try {
      await write();
    } catch (error) {
      this.settings.onStorageError(error instanceof Error ? error.message : String(error));
    }
  }
}
