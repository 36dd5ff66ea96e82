// A live view: rows computed from other collections (a join, a filter) and
// computed again whenever one of them changes; subscribers see the difference.
import { sameRow } from "./same";
import type { ChangeListener, ChangeMessage } from "./types";

/** Any collection or view: something that tells when it changed. */
export interface ChangeSource {
  subscribe(listener: () => void): () => void;
}

export class LiveView<T> {
  private rows = new Map<string, T>();
  private readonly listeners = new Set<ChangeListener<T>>();
  private readonly unsubscribes: (() => void)[];

  constructor(
    sources: ChangeSource[],
    private readonly compute: () => Iterable<T>,
    private readonly getKey: (row: T) => string,
  ) {
    this.unsubscribes = sources.map((source) => source.subscribe(() => this.recompute()));
    this.recompute();
  }

  values(): T[] {
    return [...this.rows.values()];
  }

  get(key: string): T | undefined {
    return this.rows.get(key);
  }

  subscribe(listener: ChangeListener<T>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dispose(): void {
    for (const unsubscribe of this.unsubscribes) unsubscribe();
    this.listeners.clear();
  }

  private recompute(): void {
    const next = new Map<string, T>();
    for (const row of this.compute()) next.set(this.getKey(row), row);
    const changes: ChangeMessage<T>[] = [];
    for (const [key, value] of next) {
      const before = this.rows.get(key);
      if (before === undefined) changes.push({ type: "insert", key, value });
      else if (!sameRow(before, value)) changes.push({ type: "update", key, value, previousValue: before });
    }
    for (const [key, value] of this.rows) if (!next.has(key)) changes.push({ type: "delete", key, value });
    this.rows = next;
    if (changes.length > 0) for (const listener of this.listeners) listener(changes);
  }
}

export function liveView<T>(
  sources: ChangeSource[],
  compute: () => Iterable<T>,
  getKey: (row: T) => string,
): LiveView<T> {
  return new LiveView(sources, compute, getKey);
}
