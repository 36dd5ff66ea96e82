// Scripted factories for the sync runtime: organizations whose collections
// the test loads, fails and cleans up by hand, shape requests through the
// runtime's own fetch adapter with statuses the test chooses, and a command
// client that records what it was asked.
import { vi } from "vitest";
import type { FetchLike } from "../../../src/cloud";
import type { AutomaticInstallOutcome, CloudAccessToken, CloudSyncAccount, SyncFetchResponse } from "../../../src/records";
import { z } from "../../../src/records/zod";
import type { Authorization, SyncScope, UserCollections } from "../../../src/sync/collections";
import type { OrganizationSync } from "../../../src/sync/queue";
import { createCollection, type Collection, type CollectionStatus } from "../../../src/sync/store";
import type { DesktopSyncStartOptions, DesktopSyncStatus, PendingInstall } from "../../../src/sync/runtime";

export const origin = "https://cloud.test";

/** A collection as the runtime watches it: status, first load and clean-up. */
export class FakeMember {
  status: CollectionStatus = "idle";
  readonly listeners = new Set<(status: CollectionStatus) => void>();
  cleanedUp = false;
  constructor(private readonly autoReady: boolean) {}
  preload(): Promise<void> {
    if (this.status === "idle") this.set(this.autoReady ? "ready" : "loading");
    return Promise.resolve();
  }
  onStatus(listener: (status: CollectionStatus) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  set(status: CollectionStatus | "crashed"): void {
    this.status = status as CollectionStatus;
    for (const listener of [...this.listeners]) listener(this.status);
  }
  cleanup(): Promise<void> {
    this.cleanedUp = true;
    this.set("cleaned-up");
    return Promise.resolve();
  }
  values() {
    return [];
  }
  subscribe() {
    return () => {};
  }
  awaitTxId() {
    return Promise.resolve();
  }
}

const catalogNames = ["skills", "revisions", "metadataVersions", "favorites", "publishers", "packs"] as const;
const shapeOf: Record<string, string> = {
  skills: "skills",
  revisions: "revisions",
  metadataVersions: "metadata-versions",
  favorites: "favorites",
  publishers: "publishers",
  packs: "packs",
};

export interface FakeOrganization {
  scope: SyncScope;
  members: Record<(typeof catalogNames)[number], FakeMember>;
  library: Collection<Record<string, unknown>>;
  stopped: boolean;
  pendingCount: number;
  storageFailure: string | null;
  authorization: Authorization;
  /** Sends one request of a shape through the runtime's fetch adapter. */
  request(shape: string): Promise<void>;
  loadAll(): void;
}

export interface FakeUser {
  scope: SyncScope;
  members: FakeMember[];
  collections: UserCollections;
  authorization: Authorization;
  request(shape: string): Promise<void>;
  loadAll(): void;
  listenerCount(): number;
}

export interface ScriptOptions {
  organizationIds?: string[];
  autoReadyCatalog?: boolean;
  autoReadyUser?: boolean;
  autoUpdate?: () => boolean;
  install?: (target: PendingInstall) => Promise<AutomaticInstallOutcome>;
  account?: () => Promise<CloudSyncAccount>;
}

const libraryRow = z.record(z.string(), z.unknown());

export function scriptedRuntime(script: ScriptOptions = {}) {
  const organizations = new Map<string, FakeOrganization>();
  const users: FakeUser[] = [];
  const statuses: DesktopSyncStatus[] = [];
  const installed: PendingInstall[] = [];
  const failedInstalls: [PendingInstall, unknown][] = [];
  const shapeStatus = new Map<string, number | "unreachable">();
  const installs: PendingInstall[] = [];

  const statusFor = (path: string, organizationId: string) =>
    shapeStatus.get(`${path}#${organizationId}`) ?? shapeStatus.get(path) ?? 200;

  const api = {
    cloudSyncAccount: vi.fn(
      script.account ??
        (async (): Promise<CloudSyncAccount> => ({ serverOrigin: origin, userId: "u1", database: "sqlite:catalog-test.sqlite" })),
    ),
    cloudAccessToken: vi.fn(async (): Promise<CloudAccessToken> => ({
      accessToken: "tok",
      expiresAt: new Date(Date.now() + 3_600_000).toISOString(),
    })),
    cloudSyncFetch: vi.fn(async (request: { url: string }): Promise<SyncFetchResponse> => {
      const url = new URL(request.url);
      const answer = statusFor(url.pathname, url.searchParams.get("organization_id") ?? "");
      if (answer === "unreachable") throw new Error("unreachable");
      return { status: answer, headers: [], body: "" };
    }),
    automaticCloudInstall: vi.fn(async (target: PendingInstall): Promise<AutomaticInstallOutcome> => {
      installs.push(target);
      return script.install ? script.install(target) : "applied";
    }),
  };

  const requester = (fetch: FetchLike, scope: SyncScope) => async (shape: string) => {
    await fetch(`${origin}/v1/sync/${shape}?organization_id=${encodeURIComponent(scope.organizationId)}`).catch(() => {});
  };

  const options: DesktopSyncStartOptions = {
    api: api as unknown as DesktopSyncStartOptions["api"],
    organizationIds: script.organizationIds ?? ["a"],
    installed: [],
    autoUpdate: script.autoUpdate ?? (() => true),
    onStatus: (status) => statuses.push(status),
    onInstalled: (row) => installed.push(row),
    onInstallFailed: (row, error) => failedInstalls.push([row, error]),
    createPersistence: () => ({
      open: async () => ({ rows: [], position: null, txids: [] }),
      writeBatch: async () => {},
      writeLocal: async () => {},
      remove: async () => {},
    }),
    async createSync(scope, _persistence, authorization, fetch) {
      const members = Object.fromEntries(
        catalogNames.map((name) => [name, new FakeMember(script.autoReadyCatalog ?? true)]),
      ) as FakeOrganization["members"];
      const library = createCollection<Record<string, unknown>>({
        id: `library:${scope.organizationId}`,
        getKey: (row) => String(row.id),
        schema: libraryRow,
      });
      void library.preload();
      const organization: FakeOrganization = {
        scope,
        members,
        library,
        stopped: false,
        pendingCount: 0,
        storageFailure: null,
        authorization,
        request: requester(fetch, scope),
        loadAll: () => Object.values(members).forEach((member) => member.set("ready")),
      };
      organizations.set(scope.organizationId, organization);
      const sync = {
        databaseName: `queue:${scope.organizationId}`,
        collections: { ...members, conflicts: new FakeMember(true), library },
        getStatus: () => ({
          pendingCount: organization.pendingCount,
          canSaveOffline: true,
          storageFailure: organization.storageFailure ? { code: "STORAGE_ERROR", mode: "offline", message: organization.storageFailure } : null,
        }),
        preload: async () => {
          await Promise.all(Object.values(members).map((member) => member.preload()));
        },
        stop: async () => {
          organization.stopped = true;
        },
      };
      return sync as unknown as OrganizationSync;
    },
    createUserCollections(scope, _persistence, authorization, fetch) {
      const members = [0, 1, 2].map(() => new FakeMember(script.autoReadyUser ?? true));
      const collections = { folders: members[0], collections: members[1], items: members[2] } as unknown as UserCollections;
      users.push({
        scope,
        members,
        collections,
        authorization,
        request: requester(fetch, scope),
        loadAll: () => members.forEach((member) => member.set("ready")),
        listenerCount: () => members.reduce((sum, member) => sum + member.listeners.size, 0),
      });
      return collections;
    },
    collectionRetryDelay: undefined,
  };
  delete options.collectionRetryDelay;

  return {
    api,
    options,
    organizations,
    users,
    statuses,
    installed,
    failedInstalls,
    installs,
    /** Answers a shape path (for every organization, or one with "#id") with a status, or with no answer. */
    answer(key: string, status: number | "unreachable") {
      shapeStatus.set(key, status);
    },
    last: () => statuses.at(-1),
    usersOf: (organizationId: string) => users.filter((user) => user.scope.organizationId === organizationId),
  };
}

/** Lets promises and timers due by now run. */
export const flush = () => vi.advanceTimersByTimeAsync(0);
