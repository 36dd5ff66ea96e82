// The front-end sync runtime: every organization's synced catalog and write
// queue, its user collections and its automatic installs, over one
// persistence store, one token source and one fetch adapter. It starts,
// watches the shapes and collections, and tears everything down when it
// becomes unavailable or is stopped; restarting it is the controller's job.
// Loaded on first use only, so it is kept out of the page's first modules.
import { bridgeFetch, type Availability } from "../../cloud/bridgeFetch";
import { CloudTokenSource } from "../../cloud/tokenSource";
import { createUserCollections as builtInUserCollections, type CatalogCollections } from "../collections";
import { catalogConnection, createPersistence } from "../persistence";
import { createSync as builtInCreateSync, type OrganizationSync } from "../queue";
import type { Collection, PersistenceStore } from "../store";
import { automaticInstaller, type AutomaticInstaller } from "./automaticInstaller";
import { parseShapeKey, shapeVerdict, userShapes } from "./availability";
import { installedCollection, pendingInstallsView, reconcileInstalled, type PendingInstallsView } from "./installed";
import { singleWindowLeadership } from "./leadership";
import { broken, firstLoad, withinTime } from "./loads";
import { syncRetryDelay } from "./retryDelay";
import type {
  DesktopSyncHandle,
  DesktopSyncStartOptions,
  DesktopSyncStatus,
  InstalledCloudSkill,
  RuntimeState,
} from "./types";
import { UserCollectionsRegistry } from "./userCollections";

type Timer = ReturnType<typeof setTimeout>;

interface OrganizationRuntime {
  sync: OrganizationSync;
  installed?: Collection<InstalledCloudSkill>;
  view?: PendingInstallsView;
  installer?: AutomaticInstaller;
}

const catalogNames = ["skills", "revisions", "metadataVersions", "favorites", "publishers", "packs"] as const;
const catalogMembers = (catalog: CatalogCollections) => catalogNames.map((name) => catalog[name]);

const defaultPersistence = (database: string): PersistenceStore => createPersistence(catalogConnection(database));

export async function startDesktopSync(options: DesktopSyncStartOptions): Promise<DesktopSyncHandle> {
  const { api } = options;
  const makeSync = options.createSync ?? builtInCreateSync;
  const graceMs = options.failureGraceMs ?? 60_000;
  const preloadMs = options.preloadTimeoutMs ?? 20_000;

  const account = await api.cloudSyncAccount();
  const persistence = (options.createPersistence ?? defaultPersistence)(account.database);
  const tokens = new CloudTokenSource(api.cloudAccessToken);

  let state: RuntimeState = "starting";
  let failure = false;
  let installedRows = [...options.installed];
  const failing = new Map<string, Timer | null>();
  const organizations = new Map<string, OrganizationRuntime>();
  const catalogWatchers: (() => void)[] = [];
  const leadership = singleWindowLeadership();

  const report = () => {
    try {
      options.onStatus?.(status());
    } catch {
      // A failing listener does not change the runtime.
    }
  };

  const fetch = bridgeFetch(api.cloudSyncFetch, onAvailability);
  const users = new UserCollectionsRegistry({
    runtimeReady: () => state === "ready",
    scopeOf: (organizationId) => ({ serverOrigin: account.serverOrigin, userId: account.userId, organizationId }),
    persistence,
    token: () => tokens.token(),
    fetch,
    create: options.createUserCollections ?? builtInUserCollections,
    retryDelay: options.collectionRetryDelay ?? syncRetryDelay,
    failureGraceMs: graceMs,
    preloadTimeoutMs: preloadMs,
    report,
  });

  function status(): DesktopSyncStatus {
    const ready = state === "ready";
    const collections: DesktopSyncStatus["collections"] = {};
    const userCollections: DesktopSyncStatus["userCollections"] = new Map();
    if (ready) {
      for (const [id, entry] of users.states) {
        collections[id] = entry.state;
        if (entry.state === "ready" && entry.sync) userCollections.set(id, entry.sync);
      }
    }
    const queues = [...organizations.values()].map((organization) => organization.sync.getStatus());
    return {
      account: { serverOrigin: account.serverOrigin, userId: account.userId },
      collections,
      userCollections,
      state,
      pendingCount: queues.reduce((sum, queue) => sum + queue.pendingCount, 0),
      canSaveOffline: queues.length > 0 && queues.every((queue) => queue.canSaveOffline),
      storageFailure: queues[0]?.storageFailure?.message ?? null,
      shapesReachable: failing.size === 0,
    };
  }

  function catalogFailure(): void {
    failure = true;
    if (state === "ready") becomeUnavailable();
  }

  function onAvailability(availability: Availability, code: number | null, key: string): void {
    if (state === "unavailable" || state === "stopped") return;
    const verdict = shapeVerdict(availability, code);
    const { shape, organizationId } = parseShapeKey(key);
    if (userShapes.has(shape)) {
      users.onShape(organizationId, key, verdict);
      return;
    }
    const wasEmpty = failing.size === 0;
    if (verdict === "available") {
      const timer = failing.get(key);
      if (timer) clearTimeout(timer);
      failing.delete(key);
    } else if (state !== "ready") {
      if (!failing.has(key)) failing.set(key, null);
    } else if (verdict === "immediate") {
      becomeUnavailable();
      return;
    } else if (!failing.has(key)) {
      failing.set(key, setTimeout(becomeUnavailable, graceMs));
    }
    if (state === "ready" && wasEmpty !== (failing.size === 0)) report();
  }

  async function authorization(): Promise<string> {
    try {
      return `Bearer ${await tokens.token()}`;
    } catch (error) {
      catalogFailure();
      throw error;
    }
  }

  let teardownDone: Promise<void> = Promise.resolve();
  function teardown(): Promise<void> {
    for (const timer of failing.values()) if (timer) clearTimeout(timer);
    failing.clear();
    const userCleanup = users.teardownAll();
    for (const unwatch of catalogWatchers.splice(0)) unwatch();
    const runtimes = [...organizations.values()];
    organizations.clear();
    for (const organization of runtimes) organization.installer?.dispose();
    for (const organization of runtimes) organization.view?.cleanup();
    const stops = runtimes.map((organization) => organization.sync.stop());
    tokens.clear();
    teardownDone = Promise.allSettled([userCleanup, ...stops]).then(() => undefined);
    return teardownDone;
  }

  function becomeUnavailable(): void {
    if (state !== "starting" && state !== "ready") return;
    state = "unavailable";
    void teardown();
    report();
  }

  const inert: DesktopSyncHandle = {
    status,
    setInstalled: () => {},
    recheckInstalls: () => {},
    runtimes: () => new Map(),
    stop,
  };

  async function stop(): Promise<void> {
    if (state === "stopped") return teardownDone;
    const live = state === "starting" || state === "ready";
    state = "stopped";
    if (live) void teardown();
    report();
    return teardownDone;
  }

  function startFailed(): DesktopSyncHandle {
    becomeUnavailable();
    return inert;
  }

  report();

  try {
    for (const organizationId of options.organizationIds) {
      const sync = await makeSync(
        { serverOrigin: account.serverOrigin, userId: account.userId, organizationId },
        persistence,
        authorization,
        fetch,
        leadership,
      );
      organizations.set(organizationId, { sync });
      for (const member of catalogMembers(sync.collections)) {
        catalogWatchers.push(member.onStatus((next) => broken(next) && catalogFailure()));
        if (broken(member.status)) failure = true;
      }
    }
    const syncs = [...organizations.values()].map((organization) => organization.sync);
    await withinTime(
      Promise.all(
        syncs.map(async (sync) => {
          await sync.preload();
          await Promise.all(catalogMembers(sync.collections).map(firstLoad));
        }),
      ),
      preloadMs,
    );
  } catch {
    return startFailed();
  }
  const anyBroken = [...organizations.values()].some(({ sync }) =>
    catalogMembers(sync.collections).some((member) => broken(member.status)),
  );
  if (failing.size > 0 || failure || anyBroken) return startFailed();

  state = "ready";
  const enabled = () => {
    if (state !== "ready") return false;
    try {
      return options.autoUpdate();
    } catch {
      return false;
    }
  };
  for (const [organizationId, organization] of organizations) {
    const suffix = `${account.database}:${organizationId}`;
    const installed = installedCollection(
      `installed:${suffix}`,
      installedRows.filter((row) => row.organizationId === organizationId),
    );
    const view = pendingInstallsView(`pending-installs:${suffix}`, installed, organization.sync.collections.library);
    organization.installed = installed;
    organization.view = view;
    await view.preload();
    if (state !== "ready") return inert;
    organization.installer = automaticInstaller({
      view,
      install: (row) => api.automaticCloudInstall(row),
      enabled,
      onInstalled: options.onInstalled,
      onInstallFailed: options.onInstallFailed,
    });
  }

  for (const organizationId of organizations.keys()) users.add(organizationId);
  report();
  for (const organizationId of organizations.keys()) void users.start(organizationId);

  return {
    status,
    setInstalled(rows) {
      installedRows = [...rows];
      if (state !== "ready") return;
      for (const [organizationId, organization] of organizations) {
        if (organization.installed)
          reconcileInstalled(
            organization.installed,
            installedRows.filter((row) => row.organizationId === organizationId),
          );
      }
    },
    recheckInstalls() {
      if (state !== "ready") return;
      for (const organization of organizations.values()) organization.installer?.recheck();
    },
    runtimes: () => new Map([...organizations].map(([id, organization]) => [id, organization.sync])),
    stop,
  };
}
