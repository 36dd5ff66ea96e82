// Each organization's user collections (folders, collections, items): started
// once the runtime is ready, made unavailable on their own failures without
// touching the catalog, and restarted after a back-off counted per
// organization. A teardown raises the generation, so a start that ends after
// it drops its result.
import type { FetchLike } from "../../cloud/bridgeFetch";
import type { SyncScope, UserCollections } from "../collections";
import type { PersistenceStore } from "../store";
import { type ShapeVerdict } from "./availability";
import { broken, firstLoad, withinTime } from "./loads";
import type { CreateUserCollections, UserCollectionsPhase } from "./types";

type Timer = ReturnType<typeof setTimeout>;

export interface UserCollectionsState {
  organizationId: string;
  state: UserCollectionsPhase;
  sync: UserCollections | null;
  failing: Map<string, Timer | null>;
  watchers: (() => void)[];
  retry: Timer | null;
  attempt: number;
  generation: number;
  /** The clean-up of the collections last torn down. */
  cleaning: Promise<void>;
}

export interface UserCollectionsContext {
  runtimeReady(): boolean;
  scopeOf(organizationId: string): SyncScope;
  persistence: PersistenceStore;
  token(): Promise<string>;
  fetch: FetchLike;
  create: CreateUserCollections;
  retryDelay(attempt: number): number;
  failureGraceMs: number;
  preloadTimeoutMs: number;
  report(): void;
}

const members = (sync: UserCollections) => [sync.folders, sync.collections, sync.items];

export class UserCollectionsRegistry {
  readonly states = new Map<string, UserCollectionsState>();

  constructor(private readonly context: UserCollectionsContext) {}

  add(organizationId: string): void {
    this.states.set(organizationId, {
      organizationId,
      state: "starting",
      sync: null,
      failing: new Map(),
      watchers: [],
      retry: null,
      attempt: 0,
      generation: 0,
      cleaning: Promise.resolve(),
    });
  }

  async start(organizationId: string): Promise<void> {
    const entry = this.states.get(organizationId);
    if (!entry || !this.context.runtimeReady()) return;
    this.teardown(entry);
    const generation = entry.generation;
    entry.state = "starting";
    this.context.report();
    await entry.cleaning;
    const current = () => entry.generation === generation && this.context.runtimeReady();
    if (!current()) return;

    let failed = false;
    const fail = () => {
      if (entry.generation !== generation) return;
      failed = true;
      if (entry.state === "ready") this.makeUnavailable(entry);
    };
    let threw = false;
    try {
      const sync = this.context.create(
        this.context.scopeOf(organizationId),
        this.context.persistence,
        async () => {
          try {
            return `Bearer ${await this.context.token()}`;
          } catch (error) {
            fail();
            throw error;
          }
        },
        this.context.fetch,
      );
      entry.sync = sync;
      for (const member of members(sync)) {
        entry.watchers.push(member.onStatus((status) => broken(status) && fail()));
      }
      await withinTime(Promise.all(members(sync).map(firstLoad)), this.context.preloadTimeoutMs);
    } catch {
      threw = true;
    }
    if (!current()) return;
    const brokenNow = entry.sync !== null && members(entry.sync).some((member) => broken(member.status));
    if (failed || threw || brokenNow || entry.failing.size > 0) {
      this.makeUnavailable(entry);
      return;
    }
    entry.state = "ready";
    entry.attempt = 0;
    this.context.report();
  }

  /** A shape answer of one of this organization's user-collection shapes. */
  onShape(organizationId: string, key: string, verdict: ShapeVerdict): void {
    const entry = this.states.get(organizationId);
    if (!entry || entry.state === "unavailable") return;
    if (entry.state === "starting") {
      if (verdict === "available") entry.failing.delete(key);
      else if (!entry.failing.has(key)) entry.failing.set(key, null);
      return;
    }
    if (verdict === "available") {
      const timer = entry.failing.get(key);
      if (timer) clearTimeout(timer);
      entry.failing.delete(key);
    } else if (verdict === "immediate") {
      this.makeUnavailable(entry);
    } else if (!entry.failing.has(key)) {
      entry.failing.set(
        key,
        setTimeout(() => this.makeUnavailable(entry), this.context.failureGraceMs),
      );
    }
  }

  makeUnavailable(entry: UserCollectionsState): void {
    if (entry.state === "unavailable" || !this.context.runtimeReady() || this.states.get(entry.organizationId) !== entry) return;
    entry.state = "unavailable";
    this.teardown(entry);
    this.context.report();
    if (entry.retry) clearTimeout(entry.retry);
    entry.retry = setTimeout(() => {
      entry.retry = null;
      void this.start(entry.organizationId);
    }, this.context.retryDelay(entry.attempt));
    entry.attempt += 1;
  }

  /** Raises the generation, ends timers and watchers, and cleans up the collections. */
  teardown(entry: UserCollectionsState): void {
    entry.generation += 1;
    for (const timer of entry.failing.values()) if (timer) clearTimeout(timer);
    entry.failing.clear();
    for (const unwatch of entry.watchers.splice(0)) unwatch();
    const sync = entry.sync;
    entry.sync = null;
    if (sync) {
      const previous = entry.cleaning;
      entry.cleaning = Promise.allSettled([previous, ...members(sync).map(async (member) => member.cleanup())]).then(
        () => undefined,
      );
    }
  }

  /** Every organization's restart cancelled and collections torn down; the records forgotten. */
  teardownAll(): Promise<void> {
    const cleanups: Promise<void>[] = [];
    for (const entry of this.states.values()) {
      if (entry.retry) clearTimeout(entry.retry);
      entry.retry = null;
      this.teardown(entry);
      cleanups.push(entry.cleaning);
    }
    this.states.clear();
    return Promise.allSettled(cleanups).then(() => undefined);
  }
}
