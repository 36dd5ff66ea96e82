// An organization's catalog runtime: its synced collections and the write
// queue for metadata updates, restores and favourite marks. A write shows at
// once, waits in the outbox until the cloud answers, and counts as confirmed
// when its change comes back through the shapes; a version conflict becomes a
// stored conflict record the user resolves with `keepMine` or `takeCloud`.
import type { FetchLike } from "../../cloud/bridgeFetch";
import { NonRetriableError, RetriableError, SyncBugError } from "../../cloud/errors";
import { fetchCloudMetadata, type CloudMetadataRead } from "../../cloud/metadata";
import { ackedMetadataVersion, type WriteAck } from "../../cloud/records";
import { favoriteUrl, metadataRestoreUrl, skillUrl } from "../../cloud/urls";
import { mapWriteAnswer, sendCloudWrite } from "../../cloud/writes";
import {
  cleanupCatalogCollections,
  collectionScopeId,
  createCatalogCollections,
  type Authorization,
  type CatalogCollections,
  type SyncScope,
} from "../collections";
import type { CloudSkillRow, ConflictRecord, MetadataProposal } from "../rows";
import type { CollectionStatus, PersistenceStore } from "../store";
import { addLink, readChain, rebased } from "./ackChain";
import { mergedConflict } from "./conflicts";
import {
  browserConnectivity,
  memoryTexts,
  openOutbox,
  probeIndexedDb,
  QueueEngine,
  type Connectivity,
  type Leadership,
  type LocalChange,
  type StoredTransaction,
  type TextStore,
} from "./engine";
import { changedFields, checkedProposal, comparedFields, isEmpty, withProposal } from "./proposal";
import {
  mutationOf,
  type AwaitingEntry,
  type MutationName,
  type StorageDiagnostic,
  type WriteConfirmation,
  type WriteKind,
  type WriteMetadata,
  type WriteRejection,
} from "./types";

export const databaseKind = "quenmarrow-sync";
export const confirmationWaitMs = 10_000;

const available: StorageDiagnostic = { code: "STORAGE_AVAILABLE", mode: "offline", message: "" };
export const unavailableDiagnostic: StorageDiagnostic = {
  code: "INDEXEDDB_UNAVAILABLE",
  mode: "online-only",
  message: "IndexedDB is unavailable. Writes run online-only and are not admitted to durable storage.",
};

export interface SyncOptions {
  connectivity?: Connectivity;
  onWriteRejected?: (rejection: WriteRejection) => void;
  random?: () => number;
}

export interface SyncStatus {
  collections: Record<string, CollectionStatus>;
  pendingCount: number;
  activeWrites: number;
  mode: "offline" | "online-only";
  storageDiagnostic: StorageDiagnostic;
  storageFailure: StorageDiagnostic | null;
  isQueueOwner: boolean;
  canSaveOffline: boolean;
  awaitingConfirmation: Pick<AwaitingEntry, "transactionId" | "skillId" | "txid" | "mutation" | "metadataVersion">[];
}

export interface OrganizationSync {
  databaseName: string;
  collections: CatalogCollections;
  getStatus(): SyncStatus;
  peekOutbox(): StoredTransaction[];
  preload(): Promise<void>;
  stop(): Promise<void>;
  updateSkillMetadata(input: {
    skillId: string;
    changes: unknown;
    expectedMetadataVersion?: number;
    onTransaction?: (id: string) => void;
  }): Promise<WriteConfirmation>;
  restoreSkillMetadata(input: { skillId: string; version: number; expectedMetadataVersion?: number }): Promise<WriteConfirmation>;
  setFavorite(input: { skillId: string; favorite: boolean }): Promise<WriteConfirmation>;
  keepMine(skillId: string): Promise<WriteConfirmation>;
  takeCloud(skillId: string): Promise<void>;
}

const codeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const refuse = (code: string) => new NonRetriableError(code);
const now = () => new Date().toISOString();
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const sameScope = (a: SyncScope | undefined, b: SyncScope) =>
  a !== undefined && a.serverOrigin === b.serverOrigin && a.userId === b.userId && a.organizationId === b.organizationId;
const unreported = new Set(["metadata_version_conflict", "metadata_unchanged", "mutation_scope_mismatch", "sync_stopped"]);

export async function createSync(
  scope: SyncScope,
  persistence: PersistenceStore,
  authorization: Authorization,
  fetch: FetchLike,
  leadership: Leadership,
  options: SyncOptions = {},
): Promise<OrganizationSync> {
  const catalog = createCatalogCollections(scope, persistence, authorization, fetch);
  try {
    return await createQueue(catalog, scope, authorization, fetch, leadership, options);
  } catch (error) {
    await cleanupCatalogCollections(catalog);
    throw error;
  }
}

async function createQueue(
  catalog: CatalogCollections,
  scope: SyncScope,
  authorization: Authorization,
  fetch: FetchLike,
  leadership: Leadership,
  options: SyncOptions,
): Promise<OrganizationSync> {
  const { skills, favorites, conflicts, metadataVersions } = catalog;
  const clientId = crypto.randomUUID();
  const databaseName = collectionScopeId(scope, databaseKind);
  const connectivity = options.connectivity ?? browserConnectivity();
  const durable = await probeIndexedDb();
  let diagnostic: StorageDiagnostic = durable ? available : unavailableDiagnostic;
  const outbox = durable ? await openOutbox(databaseName) : null;
  const texts: TextStore = outbox ?? memoryTexts();

  let stopped = false;
  let activeWrites = 0;
  const stopController = new AbortController();
  const openWrites = new Map<string, Set<string>>();
  const results = new Map<string, WriteConfirmation>();
  const awaiting = new Map<string, AwaitingEntry>();
  const unfetchable = new Set<string>();
  const reading = new Set<string>();
  const resolving = new Set<string>();
  const unsubscribes: (() => void)[] = [];

  const metadataOf = (record: StoredTransaction) => record.metadata as unknown as WriteMetadata;
  const lineOf = (record: StoredTransaction) => {
    const metadata = metadataOf(record);
    return `${metadata.kind === "favorite" ? "favorite" : "metadata"}:${metadata.skillId}`;
  };

  const engine = new QueueEngine({
    collections: { skills, favorites, conflicts, metadataVersions, revisions: catalog.revisions },
    mutations: {
      updateSkillMetadata: (record, signal) => runWrite(record, signal),
      restoreSkillMetadata: (record, signal) => runWrite(record, signal),
      setFavorite: (record, signal) => runWrite(record, signal),
    },
    outbox,
    leadership,
    connectivity,
    retryDecision: (error) =>
      error instanceof RetriableError || codeOf(error) === "sync_stopped" ? "retry" : undefined,
    lineOf,
    onStorageError: (message) => {
      diagnostic = { code: "STORAGE_ERROR", mode: diagnostic.mode, message };
    },
    random: options.random,
  });
  if (engine.mode === "durable" && outbox === null) {
    engine.dispose();
    throw new Error("unscoped_offline_storage");
  }

  // ---- running a queued write ----------------------------------------------

  async function runWrite(record: StoredTransaction, signal: AbortSignal): Promise<void> {
    if (stopped) throw refuse("sync_stopped");
    activeWrites += 1;
    try {
      await runCounted(record, signal);
    } finally {
      activeWrites -= 1;
    }
  }

  async function runCounted(record: StoredTransaction, signal: AbortSignal): Promise<void> {
    const metadata = metadataOf(record);
    if (metadata.kind === "favorite") dropAwaitingFavorites(metadata.skillId, record.id);
    if (!sameScope(metadata.scope, scope)) throw refuse("mutation_scope_mismatch");
    if (mutationOf[metadata.kind] !== record.mutation || typeof metadata.slug !== "string" || !metadata.body)
      throw refuse("missing_mutation_metadata");

    let ack = metadata.acknowledgedWrite;
    if (ack === undefined) {
      if (metadata.kind !== "favorite") await rebase(record, metadata);
      ack = await send(record, metadata, signal);
      metadata.acknowledgedWrite = ack;
    }
    if (metadata.kind !== "favorite") await link(record, metadata, ack).catch(() => {});
    await afterResolution(metadata);
    await confirm(record, metadata, ack);
  }

  async function rebase(record: StoredTransaction, metadata: WriteMetadata): Promise<void> {
    const expected = metadata.body.expectedMetadataVersion;
    if (typeof expected !== "number") return;
    const next = rebased(await readChain(texts, metadata.skillId), record.id, clientId, expected);
    if (next !== expected) metadata.body = { ...metadata.body, expectedMetadataVersion: next };
  }

  async function send(record: StoredTransaction, metadata: WriteMetadata, signal: AbortSignal): Promise<WriteAck> {
    const { serverOrigin, organizationId } = scope;
    const target =
      metadata.kind === "update"
        ? { url: skillUrl(serverOrigin, organizationId, metadata.slug), method: "PATCH" as const }
        : metadata.kind === "restore"
          ? { url: metadataRestoreUrl(serverOrigin, organizationId, metadata.slug, metadata.version ?? 0), method: "POST" as const }
          : { url: favoriteUrl(serverOrigin, organizationId, metadata.slug), method: "PUT" as const };
    let answer;
    try {
      answer = await sendCloudWrite({
        ...target,
        idempotencyKey: record.idempotencyKey,
        body: metadata.body,
        authorization,
        fetch,
        signal,
      });
    } catch (error) {
      if (stopped || signal.aborted) throw refuse("sync_stopped");
      throw error;
    }
    const outcome = mapWriteAnswer(metadata.kind, answer);
    if (outcome.outcome === "acknowledged") return outcome.ack;
    await recordConflict(metadata);
    throw refuse("metadata_version_conflict");
  }

  async function link(record: StoredTransaction, metadata: WriteMetadata, ack: WriteAck): Promise<void> {
    const version = ackedMetadataVersion(ack);
    const expected = metadata.body.expectedMetadataVersion;
    if (version === undefined || typeof expected !== "number" || version <= expected) return;
    const rowVersion = skills.get(metadata.skillId)?.metadata_version;
    const others = engine
      .peek()
      .some((queued) => queued.id !== record.id && metadataOf(queued).skillId === metadata.skillId && metadataOf(queued).kind !== "favorite");
    await addLink(texts, metadata.skillId, { transactionId: record.id, expected, version, clientId }, others ? undefined : rowVersion);
  }

  // ---- conflicts ----------------------------------------------------------

  const readCloud = (slug: string): Promise<CloudMetadataRead> =>
    fetchCloudMetadata({ url: skillUrl(scope.serverOrigin, scope.organizationId, slug), authorization, fetch, signal: stopController.signal });

  async function recordConflict(metadata: WriteMetadata): Promise<void> {
    const read = await readCloud(metadata.slug);
    const record: ConflictRecord = {
      skillId: metadata.skillId,
      proposal: metadata.proposal ?? {},
      cloud: read.outcome === "ok" ? read.cloud : null,
      cloudVersion: read.outcome === "ok" ? read.cloudVersion : null,
      createdAt: now(),
      action: metadata.kind === "restore" ? "restore" : "update",
    };
    if (metadata.kind === "restore" && metadata.version !== undefined) record.restoreVersion = metadata.version;
    putConflict(mergedConflict(conflicts.get(metadata.skillId), record));
    if (read.outcome === "unavailable") void completeCloudData(metadata.skillId);
    else if (read.outcome !== "ok") unfetchable.add(metadata.skillId);
  }

  function putConflict(record: ConflictRecord): void {
    if (conflicts.has(record.skillId)) conflicts.update(record.skillId, () => record);
    else conflicts.insert(record);
  }

  /** Reads a conflict's cloud data until it has some, is gone or the skill cannot be read. */
  async function completeCloudData(skillId: string): Promise<void> {
    if (reading.has(skillId) || unfetchable.has(skillId)) return;
    reading.add(skillId);
    try {
      for (let failures = 0; !stopped; ) {
        const record = conflicts.get(skillId);
        const slug = skills.get(skillId)?.slug;
        if (!record || record.cloud !== null || slug === undefined) return;
        if (!connectivity.isOnline()) return;
        const read = await readCloud(slug);
        if (stopped) return;
        if (read.outcome === "ok") {
          const current = conflicts.get(skillId);
          if (current) putConflict({ ...current, cloud: read.cloud, cloudVersion: read.cloudVersion });
          return;
        }
        if (read.outcome !== "unavailable") {
          unfetchable.add(skillId);
          return;
        }
        await sleep(Math.min(60_000, 200 * 2 ** failures++));
      }
    } finally {
      reading.delete(skillId);
    }
  }

  function completeAllCloudData(): void {
    for (const record of conflicts.values()) {
      if (record.cloud === null && skills.has(record.skillId) && !unfetchable.has(record.skillId))
        void completeCloudData(record.skillId);
    }
  }

  async function afterResolution(metadata: WriteMetadata): Promise<void> {
    const resolves = metadata.resolvesConflict;
    if (!resolves) return;
    const record = conflicts.get(metadata.skillId);
    if (!record || JSON.stringify(record.proposal) !== JSON.stringify(resolves.proposal)) return;
    if (metadata.kind === "restore") {
      if (record.action !== "restore" || record.restoreVersion !== metadata.version) return;
      if (!isEmpty(record.proposal)) {
        const { restoreVersion: _dropped, ...rest } = record;
        putConflict({ ...rest, action: "update", cloud: null, cloudVersion: null });
        unfetchable.delete(metadata.skillId);
        void completeCloudData(metadata.skillId);
        return;
      }
    }
    conflicts.delete(metadata.skillId);
  }

  // ---- confirmation -------------------------------------------------------

  async function confirm(record: StoredTransaction, metadata: WriteMetadata, ack: WriteAck): Promise<void> {
    if (!ack.changed) {
      results.set(record.id, { status: "confirmed" });
      return;
    }
    if (ack.txid === undefined) throw new SyncBugError("missing_txid");
    const txid = ack.txid;
    const entry: AwaitingEntry = {
      transactionId: record.id,
      skillId: metadata.skillId,
      txid,
      mutation: record.mutation as MutationName,
      metadataVersion: ackedMetadataVersion(ack),
      baselineVersion: metadata.baseline?.metadata_version,
      alreadyApplied: ack.alreadyApplied,
      favorite: metadata.favorite,
    };
    awaiting.set(record.id, entry);
    const seen = await untilStopped(confirmationSeen(metadata, ack, txid));
    if (seen === true) {
      awaiting.delete(record.id);
      results.set(record.id, { status: "confirmed", txid });
      return;
    }
    results.set(record.id, { status: "awaiting-confirmation", txid });
    if (!stopped) void watch(entry);
  }

  /** True when seen in time, false when the wait timed out; other failures pass on. */
  async function confirmationSeen(metadata: WriteMetadata, ack: WriteAck, txid: number): Promise<boolean> {
    const version = ackedMetadataVersion(ack);
    try {
      if (metadata.kind === "favorite") {
        if (ack.alreadyApplied)
          await favorites.waitForSyncedChange(
            (change) => change.key === metadata.skillId && (metadata.favorite ? change.type !== "delete" : change.type === "delete"),
            confirmationWaitMs,
          );
        else await favorites.awaitTxId(txid, confirmationWaitMs);
      } else if (ack.alreadyApplied) {
        await skills.waitForSyncedChange(
          (change) => change.key === metadata.skillId && (version === undefined || change.value.metadata_version === version),
          confirmationWaitMs,
        );
      } else await skills.awaitTxId(txid, confirmationWaitMs);
      return true;
    } catch (error) {
      if (codeOf(error) === "collection_wait_timed_out") return false;
      throw error;
    }
  }

  function untilStopped<V>(work: Promise<V>): Promise<V | "stopped"> {
    if (stopped) return Promise.resolve("stopped");
    return Promise.race([
      work,
      new Promise<"stopped">((resolve) => stopController.signal.addEventListener("abort", () => resolve("stopped"))),
    ]);
  }

  async function watch(entry: AwaitingEntry): Promise<void> {
    const favoriteApplied = entry.mutation === "setFavorite" && entry.alreadyApplied;
    for (let checks = 0; !stopped && awaiting.has(entry.transactionId); checks++) {
      if (favoriteApplied) {
        if (checks >= 30) return;
        await untilStopped(sleep(confirmationWaitMs));
        settleFavorite(entry);
        continue;
      }
      const seen = await untilStopped(skillsOrFavorites(entry).awaitTxId(entry.txid, confirmationWaitMs).then(() => true, () => false));
      if (seen === true) awaiting.delete(entry.transactionId);
    }
  }

  const skillsOrFavorites = (entry: AwaitingEntry) => (entry.mutation === "setFavorite" ? favorites : skills);

  function settleFavorite(entry: AwaitingEntry): void {
    const pending = [...(openWrites.get(`favorite:${entry.skillId}`) ?? [])].length > 0;
    if (!pending && favorites.has(entry.skillId) === entry.favorite) awaiting.delete(entry.transactionId);
  }

  function dropAwaitingFavorites(skillId: string, except?: string): void {
    for (const [id, entry] of awaiting)
      if (id !== except && entry.mutation === "setFavorite" && entry.skillId === skillId) awaiting.delete(id);
  }

  unsubscribes.push(
    skills.subscribe((changes) => {
      for (const change of changes)
        for (const [id, entry] of awaiting) {
          if (entry.mutation === "setFavorite") continue;
          const carries = change.txids?.includes(String(entry.txid)) ?? false;
          const reached =
            change.key === entry.skillId &&
            entry.metadataVersion !== undefined &&
            entry.metadataVersion !== entry.baselineVersion &&
            change.value.metadata_version >= entry.metadataVersion;
          if (carries || reached) awaiting.delete(id);
        }
    }),
    favorites.subscribe((changes) => {
      for (const change of changes)
        for (const [id, entry] of awaiting) {
          if (entry.mutation !== "setFavorite") continue;
          if (change.txids?.includes(String(entry.txid))) awaiting.delete(id);
          else if (change.key === entry.skillId) settleFavorite(entry);
        }
    }),
  );

  // ---- queueing -----------------------------------------------------------

  async function queue(metadata: WriteMetadata, changes: LocalChange[], onTransaction?: (id: string) => void): Promise<WriteConfirmation> {
    if (stopped) throw refuse("sync_stopped");
    metadata.clientId = clientId;
    const handle = engine.createTransaction(mutationOf[metadata.kind], metadata as unknown as Record<string, unknown>);
    const id = handle.record.id;
    try {
      onTransaction?.(id);
    } catch {
      // The caller's notice is only informative.
    }
    const line = metadata.kind === "favorite" ? `favorite:${metadata.skillId}` : `metadata:${metadata.skillId}`;
    const open = openWrites.get(line) ?? new Set<string>();
    openWrites.set(line, open);
    open.add(id);
    try {
      handle.mutate(changes);
      await handle.commit();
    } catch (error) {
      if (stopped) {
        const recorded = results.get(id);
        if (recorded?.status === "awaiting-confirmation") return recorded;
        throw refuse("sync_stopped");
      }
      report(metadata, error);
      throw error;
    } finally {
      open.delete(id);
    }
    const result = results.get(id);
    results.delete(id);
    if (!result) throw new SyncBugError("missing_write_confirmation");
    return result;
  }

  function report(metadata: WriteMetadata, error: unknown): void {
    const code = codeOf(error);
    const final = error instanceof NonRetriableError || error instanceof SyncBugError;
    if (!final || unreported.has(code) || !options.onWriteRejected) return;
    const rejection: WriteRejection = { kind: metadata.kind, skillId: metadata.skillId, slug: metadata.slug, code };
    if (metadata.proposal && !isEmpty(metadata.proposal)) rejection.proposal = metadata.proposal;
    if (metadata.favorite !== undefined) rejection.favorite = metadata.favorite;
    try {
      options.onWriteRejected(rejection);
    } catch {
      // A failing listener does not change the write's outcome.
    }
  }

  function loadedSkill(skillId: string): CloudSkillRow {
    const row = skills.get(skillId);
    if (!row) throw refuse("skill_not_loaded");
    if (row.organization_id !== scope.organizationId) throw refuse("skill_organization_mismatch");
    return row;
  }

  const skillChange = (row: CloudSkillRow): LocalChange => ({ collection: "skills", type: "upsert", key: row.id, value: row });

  function queueUpdate(row: CloudSkillRow, proposal: MetadataProposal, expected: number, extra: Partial<WriteMetadata> = {}, onTransaction?: (id: string) => void) {
    return queue(
      {
        kind: "update",
        skillId: row.id,
        slug: row.slug,
        body: { ...proposal, expectedMetadataVersion: expected },
        proposal,
        baseline: structuredClone(row),
        scope,
        clientId,
        ...extra,
      },
      [skillChange(withProposal(row, proposal, now()))],
      onTransaction,
    );
  }

  function queueRestore(row: CloudSkillRow, version: number, expected: number, extra: Partial<WriteMetadata> = {}) {
    const snapshot = metadataVersions.values().find((entry) => entry.skill_id === row.id && entry.version === version)?.snapshot;
    const restored: Record<string, unknown> = { ...row, updated_at: now() };
    if (snapshot) for (const field of comparedFields) restored[field] = snapshot[field];
    return queue(
      {
        kind: "restore",
        skillId: row.id,
        slug: row.slug,
        body: { expectedMetadataVersion: expected },
        proposal: {},
        baseline: structuredClone(row),
        scope,
        version,
        clientId,
        ...extra,
      },
      [skillChange(restored as CloudSkillRow)],
    );
  }

  function resolutionPending(skillId: string): boolean {
    return (
      resolving.has(skillId) ||
      engine.peek().some((queued) => metadataOf(queued).skillId === skillId && metadataOf(queued).resolvesConflict !== undefined)
    );
  }

  async function keepMine(skillId: string): Promise<WriteConfirmation> {
    const record = conflicts.get(skillId);
    if (!record) throw refuse("conflict_not_found");
    if (resolutionPending(skillId)) throw refuse("conflict_resolution_pending");
    resolving.add(skillId);
    try {
      const row = loadedSkill(skillId);
      const expected = record.cloudVersion ?? row.metadata_version;
      const changes = changedFields(row, record.proposal);
      const changesNothing = !comparedFields.some((field) => field in changes) && !("publisherName" in changes) && !("packName" in changes);
      if (record.action !== "restore" && changesNothing && record.cloudVersion !== null && row.metadata_version >= record.cloudVersion) {
        conflicts.delete(skillId);
        return { status: "confirmed" };
      }
      const resolvesConflict = { proposal: record.proposal };
      if (record.action === "restore") {
        const restored = await queueRestore(row, record.restoreVersion ?? row.metadata_version, expected, { resolvesConflict });
        if (isEmpty(record.proposal)) return restored;
        return await queueUpdate(loadedSkill(skillId), record.proposal, loadedSkill(skillId).metadata_version, { resolvesConflict });
      }
      return await queueUpdate(row, changesNothing ? record.proposal : changes, expected, { resolvesConflict });
    } finally {
      resolving.delete(skillId);
    }
  }

  // ---- start --------------------------------------------------------------

  unsubscribes.push(connectivity.subscribe(() => completeAllCloudData()));
  try {
    await engine.start();
  } catch (error) {
    engine.dispose();
    for (const unsubscribe of unsubscribes) unsubscribe();
    throw error;
  }

  const statusOf = (): Record<string, CollectionStatus> => {
    const { library, ...collections } = catalog;
    const statuses: Record<string, CollectionStatus> = {};
    for (const [name, collection] of Object.entries(collections)) statuses[name] = collection.status;
    statuses.library = library.status;
    return statuses;
  };

  let stopping: Promise<void> | null = null;
  const stop = () => {
    stopping ??= (async () => {
      stopped = true;
      for (const unsubscribe of unsubscribes.splice(0)) unsubscribe();
      stopController.abort();
      engine.halt();
      while (activeWrites > 0 || engine.running) await sleep(5);
      engine.dispose();
      await cleanupCatalogCollections(catalog);
    })();
    return stopping;
  };

  return {
    databaseName,
    collections: catalog,
    getStatus() {
      const mode = engine.mode === "durable" ? "offline" : "online-only";
      const isQueueOwner = engine.isLeader;
      return {
        collections: statusOf(),
        pendingCount: engine.pendingCount,
        activeWrites,
        mode,
        storageDiagnostic: diagnostic,
        storageFailure: mode === "online-only" || diagnostic.code !== "STORAGE_AVAILABLE" ? diagnostic : null,
        isQueueOwner,
        canSaveOffline: mode === "offline" && isQueueOwner && !stopped,
        awaitingConfirmation: [...awaiting.values()].map(({ transactionId, skillId, txid, mutation, metadataVersion }) => ({
          transactionId,
          skillId,
          txid,
          mutation,
          metadataVersion,
        })),
      };
    },
    peekOutbox: () => engine.peek(),
    async preload() {
      const { library, ...collections } = catalog;
      await Promise.all([...Object.values(collections).map((collection) => collection.preload()), library.preload?.()]);
      completeAllCloudData();
    },
    stop,
    async updateSkillMetadata({ skillId, changes, expectedMetadataVersion, onTransaction }) {
      if (stopped) throw refuse("sync_stopped");
      const row = loadedSkill(skillId);
      const expected = expectedMetadataVersion ?? row.metadata_version;
      const proposal = changedFields(row, checkedProposal(changes));
      if (isEmpty(proposal)) throw refuse("metadata_unchanged");
      return queueUpdate(row, proposal, expected, {}, onTransaction);
    },
    async restoreSkillMetadata({ skillId, version, expectedMetadataVersion }) {
      if (stopped) throw refuse("sync_stopped");
      const row = loadedSkill(skillId);
      return queueRestore(row, version, expectedMetadataVersion ?? row.metadata_version);
    },
    async setFavorite({ skillId, favorite }) {
      if (stopped) throw refuse("sync_stopped");
      const row = skills.get(skillId);
      if (!row) throw refuse("skill_not_loaded");
      const newest = [...awaiting.values()].filter((entry) => entry.mutation === "setFavorite" && entry.skillId === skillId).at(-1);
      const current = newest?.favorite ?? favorites.has(skillId);
      if (current === favorite) return { status: "confirmed" };
      dropAwaitingFavorites(skillId);
      const changes: LocalChange[] = [];
      if (favorite && !favorites.has(skillId))
        changes.push({
          collection: "favorites",
          type: "upsert",
          key: skillId,
          value: { organization_id: scope.organizationId, skill_id: skillId, user_id: scope.userId, created_at: now() },
        });
      else if (!favorite && favorites.has(skillId)) changes.push({ collection: "favorites", type: "delete", key: skillId });
      return queue({ kind: "favorite", skillId, slug: row.slug, body: { favorite }, scope, favorite, clientId }, changes);
    },
    keepMine,
    async takeCloud(skillId) {
      if (!conflicts.has(skillId) || resolutionPending(skillId)) return;
      conflicts.delete(skillId);
    },
  };
}

export type { WriteKind };
