// A live view of one collection's rows left-joined with others by key. It
// keeps, per join, which rows point at which key, so a change of a joined
// collection re-joins only the rows that point at the changed keys, and one
// batch of changes re-joins each touched row once. Projected rows are flat:
// two are the same when every field holds the same value.
import type { ChangeListener, ChangeMessage, CollectionStatus } from "./types";

/** What the view needs of a collection it reads. */
export interface JoinSource<T> {
  readonly status: CollectionStatus;
  get(key: string): T | undefined;
  subscribe(listener: ChangeListener<T>): () => void;
  onStatus(listener: (status: CollectionStatus) => void): () => void;
  preload(): Promise<void>;
}

export interface JoinPrimary<T> extends JoinSource<T> {
  entries(): [string, T][];
}

export interface Join<P> {
  source: JoinSource<unknown>;
  /** The key in `source` that a primary row points at; null: none. */
  keyOf(primary: P): string | null;
}

export interface JoinViewConfig<P, R> {
  id: string;
  primary: JoinPrimary<P>;
  joins: Join<P>[];
  /** The view's row of a primary row; it reads the joined rows itself. */
  project(primary: P): R;
  /**
   * The fields of a row that come from joined rows. When given, a change of a
   * joined collection compares only these, as the primary fields stay as they were.
   */
  joinedFields?: readonly (keyof R & string)[];
}

function sameFields(a: unknown, b: unknown): boolean {
  const [x, y] = [a as Record<string, unknown>, b as Record<string, unknown>];
  let fields = 0;
  for (const key in x) {
    if (!Object.is(x[key], y[key])) return false;
    fields += 1;
  }
  return fields === Object.keys(y).length;
}

function sameJoined<R>(a: R, b: R, fields: readonly (keyof R)[]): boolean {
  for (const field of fields) if (!Object.is(a[field], b[field])) return false;
  return true;
}

export class JoinView<P, R> {
  readonly id: string;
  status: CollectionStatus = "loading";
  private readonly rows = new Map<string, R>();
  private readonly listeners = new Set<ChangeListener<R>>();
  private readonly statusListeners = new Set<(status: CollectionStatus) => void>();
  // Per join: joined key -> the primary key (or keys) pointing at it; and per primary key the
  // joined key of each join (null: none), one entry for all joins.
  private readonly pointedBy: Map<string, string | Set<string>>[];
  private readonly pointers = new Map<string, (string | null)[]>();
  private readonly unsubscribes: (() => void)[] = [];

  constructor(private readonly config: JoinViewConfig<P, R>) {
    this.id = config.id;
    this.pointedBy = config.joins.map(() => new Map());
    const { primary, joins } = config;
    this.unsubscribes.push(primary.subscribe((changes) => this.onPrimary(changes)));
    joins.forEach(({ source }, i) => {
      this.unsubscribes.push(source.subscribe((changes) => this.onJoined(i, changes)));
    });
    for (const source of this.sources()) this.unsubscribes.push(source.onStatus(() => this.updateStatus()));
    this.apply(primary.entries().map(([key]) => key));
    this.updateStatus();
  }

  get size(): number {
    return this.rows.size;
  }

  get(key: string): R | undefined {
    return this.rows.get(key);
  }

  values(): R[] {
    return [...this.rows.values()];
  }

  subscribe(listener: ChangeListener<R>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onStatus(listener: (status: CollectionStatus) => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  /** Waits for the first load of every collection the view reads. */
  async preload(): Promise<void> {
    await Promise.all(this.sources().map((source) => source.preload()));
  }

  cleanup(): Promise<void> {
    for (const unsubscribe of this.unsubscribes.splice(0)) unsubscribe();
    this.rows.clear();
    for (const map of this.pointedBy) map.clear();
    this.pointers.clear();
    this.setStatus("cleaned-up");
    this.listeners.clear();
    return Promise.resolve();
  }

  private sources(): JoinSource<unknown>[] {
    return [this.config.primary, ...this.config.joins.map((join) => join.source)];
  }

  // A collection names each key once per change list, so the keys need no set.
  private onPrimary(changes: ChangeMessage<P>[]): void {
    const keys: string[] = new Array(changes.length);
    for (let i = 0; i < changes.length; i++) keys[i] = changes[i]!.key;
    this.apply(keys);
  }

  // A primary row points at one key per join, so distinct joined keys touch distinct rows.
  private onJoined(index: number, changes: ChangeMessage<unknown>[]): void {
    const touched: string[] = [];
    const pointedBy = this.pointedBy[index]!;
    for (const change of changes) {
      const pointing = pointedBy.get(change.key);
      if (typeof pointing === "string") touched.push(pointing);
      else if (pointing !== undefined) for (const key of pointing) touched.push(key);
    }
    this.apply(touched, false);
  }

  // Re-joins the rows of `keys` (each named once) as the primary collection now holds them;
  // only a change of the primary rows can move what they point at.
  private apply(keys: Iterable<string>, primaryChanged = true): void {
    // Nobody listening: keep the rows, skip the messages.
    const changes: ChangeMessage<R>[] | null = this.listeners.size > 0 ? [] : null;
    const joined = primaryChanged ? undefined : this.config.joinedFields;
    for (const key of keys) {
      const primary = this.config.primary.get(key);
      if (primaryChanged) this.repoint(key, primary);
      const before = this.rows.get(key);
      if (primary === undefined) {
        if (before === undefined) continue;
        this.rows.delete(key);
        changes?.push({ type: "delete", key, value: before });
        continue;
      }
      const value = this.config.project(primary);
      if (before !== undefined && (joined ? sameJoined(before, value, joined) : sameFields(before, value))) continue;
      this.rows.set(key, value);
      changes?.push(
        before === undefined ? { type: "insert", key, value } : { type: "update", key, value, previousValue: before },
      );
    }
    if (changes !== null && changes.length > 0) for (const listener of this.listeners) listener(changes);
  }

  private repoint(key: string, primary: P | undefined): void {
    const { joins } = this.config;
    const before = this.pointers.get(key);
    let after: (string | null)[] | undefined;
    if (primary !== undefined) {
      after = new Array<string | null>(joins.length);
      let same = before !== undefined;
      for (let i = 0; i < joins.length; i++) {
        const pointed = joins[i]!.keyOf(primary);
        after[i] = pointed;
        if (same && before![i] !== pointed) same = false;
      }
      if (same) return;
      this.pointers.set(key, after);
    } else {
      if (before === undefined) return;
      this.pointers.delete(key);
    }
    for (let i = 0; i < joins.length; i++) {
      const was = before === undefined ? null : before[i]!;
      const now = after === undefined ? null : after[i]!;
      if (was === now) continue;
      const pointedBy = this.pointedBy[i]!;
      if (was !== null) {
        const pointing = pointedBy.get(was);
        if (pointing === key) pointedBy.delete(was);
        else if (typeof pointing !== "string" && pointing !== undefined) {
          pointing.delete(key);
          if (pointing.size === 0) pointedBy.delete(was);
        }
      }
      if (now !== null) {
        // Most joins are one to one: a lone pointer is kept as its key, a second one makes a set.
        const pointing = pointedBy.get(now);
        if (pointing === undefined) pointedBy.set(now, key);
        else if (typeof pointing === "string") pointedBy.set(now, new Set([pointing, key]));
        else pointing.add(key);
      }
    }
  }

  private updateStatus(): void {
    if (this.status === "cleaned-up") return;
    const statuses = this.sources().map((source) => source.status);
    const status: CollectionStatus = statuses.includes("error")
      ? "error"
      : statuses.every((s) => s === "ready")
        ? "ready"
        : "loading";
    this.setStatus(status);
  }

  private setStatus(status: CollectionStatus): void {
    if (this.status === status) return;
    this.status = status;
    for (const listener of this.statusListeners) listener(status);
  }
}

export function joinView<P, R>(config: JoinViewConfig<P, R>): JoinView<P, R> {
  return new JoinView(config);
}
