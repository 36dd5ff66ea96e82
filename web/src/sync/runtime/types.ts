// What the front-end sync runtime takes, reports and hands back.
import type { DesktopApi } from "../../api/desktopApi";
import type { FetchLike } from "../../cloud/bridgeFetch";
import type { Authorization, SyncScope, UserCollections } from "../collections";
import type { Leadership, OrganizationSync } from "../queue";
import type { PersistenceStore } from "../store";

export type RuntimeState = "starting" | "ready" | "unavailable" | "stopped";
export type UserCollectionsPhase = "starting" | "ready" | "unavailable";

/** A downloaded cloud skill of the library, as the automatic installs compare it. */
export interface InstalledCloudSkill {
  id: string;
  organizationId: string;
  downloadedHash: string;
  installedVersion: number | null;
  pinnedRevisionId: string | null;
  syncStatus: string;
}

export interface PendingInstall {
  skillId: string;
  organizationId: string;
  revisionId: string;
  expectedHash: string;
}

export interface DesktopSyncStatus {
  account: { serverOrigin: string; userId: string };
  collections: Record<string, UserCollectionsPhase>;
  userCollections: Map<string, UserCollections>;
  state: RuntimeState;
  pendingCount: number;
  canSaveOffline: boolean;
  storageFailure: string | null;
  shapesReachable: boolean;
}

export type SyncApi = Pick<DesktopApi, "cloudSyncAccount" | "cloudAccessToken" | "cloudSyncFetch" | "automaticCloudInstall">;

export type CreateSync = (
  scope: SyncScope,
  persistence: PersistenceStore,
  authorization: Authorization,
  fetch: FetchLike,
  leadership: Leadership,
) => Promise<OrganizationSync>;

export type CreateUserCollections = (
  scope: SyncScope,
  persistence: PersistenceStore,
  authorization: Authorization,
  fetch: FetchLike,
) => UserCollections;

export interface DesktopSyncStartOptions {
  api: SyncApi;
  organizationIds: readonly string[];
  installed: readonly InstalledCloudSkill[];
  autoUpdate: () => boolean;
  onStatus?: (status: DesktopSyncStatus) => void;
  onInstalled?: (install: PendingInstall) => void;
  onInstallFailed?: (install: PendingInstall, error: unknown) => void;
  createSync?: CreateSync;
  createUserCollections?: CreateUserCollections;
  /** Makes the persistence store over the named catalog cache database. */
  createPersistence?: (database: string) => PersistenceStore;
  collectionRetryDelay?: (attempt: number) => number;
  failureGraceMs?: number;
  preloadTimeoutMs?: number;
}

export interface DesktopSyncHandle {
  status(): DesktopSyncStatus;
  setInstalled(installed: readonly InstalledCloudSkill[]): void;
  recheckInstalls(): void;
  runtimes(): Map<string, OrganizationSync>;
  stop(): Promise<void>;
}

export type StartDesktopSync = (options: DesktopSyncStartOptions) => Promise<DesktopSyncHandle>;
