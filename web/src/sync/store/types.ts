// Shared shapes of the collection store: statuses, change messages, the stream
// position a synced collection resumes from, and the persistence seam.
export type CollectionStatus = "idle" | "loading" | "ready" | "error" | "cleaned-up";

export interface ChangeMessage<T> {
  type: "insert" | "update" | "delete";
  key: string;
  value: T;
  previousValue?: T;
  /** The transaction ids of the synced batch that made this change. */
  txids?: string[];
}

export type ChangeListener<T> = (changes: ChangeMessage<T>[]) => void;

/** Where a shape stream stands: its handle and the offset it has reached. */
export interface ShapePosition {
  handle: string;
  offset: string;
}

export interface SyncedBatch {
  truncate: boolean;
  upserts: [string, unknown][];
  deletes: string[];
  position: ShapePosition | null;
  txids: string[];
}

export interface StoredCollection {
  rows: [string, unknown][];
  position: ShapePosition | null;
  txids: string[];
}

export interface CollectionRegistration {
  id: string;
  schemaVersion: number;
  kind: "synced" | "local";
}

/** What a collection asks of the file behind it; every call may fail. */
export interface PersistenceStore {
  /** Registers the collection and answers what is stored for it. */
  open(registration: CollectionRegistration): Promise<StoredCollection>;
  writeBatch(id: string, batch: SyncedBatch): Promise<void>;
  writeLocal(id: string, upserts: [string, unknown][], deletes: string[]): Promise<void>;
  /** Forgets the collection's rows, position and records. */
  remove(id: string): Promise<void>;
}

/** Receives a sync source's messages; `commit` ends a batch. */
export interface SyncSink<T> {
  write(change: { type: "insert" | "update" | "delete"; value: T; txids?: string[] }): void;
  commit(position: ShapePosition | null): Promise<void>;
  truncate(): void;
  fail(error: unknown): void;
}

export interface SyncSource<T> {
  /** Starts feeding `sink` from `from` (null: from the beginning); answers the stop. */
  start(sink: SyncSink<T>, from: ShapePosition | null): () => void;
}
