// The organization runtime's write queue against the fake cloud, stored on the
// SQL test host, with the outbox in fake IndexedDB: queueing and rebasing,
// the answer mapping, conflicts and their resolution, retries, confirmation,
// the storage modes, the restart replay and stopping.
import { describe, expect, it, vi } from "vitest";
import type { LoggedRequest } from "../../support/fakeCloud";
import type { ConflictRecord } from "../../../src/sync/rows";
import { collectionScopeId } from "../../../src/sync/collections";
import { openOutbox, type StoredTransaction } from "../../../src/sync/queue/engine";
import { conflictRecord, favoriteRow, ids, skillRow } from "../../support/catalogRows";
import { skillRecord } from "../../cloud/samples";
import { untilReady, useCatalogTestbed } from "../collections/setup";
import { connectivitySwitch, startSync } from "./setup";

vi.setConfig({ testTimeout: 30_000 });

const bed = useCatalogTestbed(300);
const skillPath = (n: number) => `/v1/organizations/org_1/skills/skill-${n}`;
const writesTo = (path: string) => bed.cloud().requests.filter((r) => r.method !== "GET" && r.url === path);
const bodyOf = (request: LoggedRequest) => JSON.parse(request.body) as Record<string, unknown>;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Answers a metadata write and lets its change arrive through the skills shape. */
function acknowledging(n: number, version: number, txid: number) {
  return () => {
    bed.shapes().skills.update(skillRow(n, { metadata_version: version }), txid);
    return { status: 200, body: { changed: true, txid, metadataVersion: version } };
  };
}

async function ready(options: Parameters<typeof startSync>[1] = {}) {
  const started = await startSync(bed, options);
  await started.sync.preload();
  const { library: _library, ...collections } = started.sync.collections;
  await untilReady(...Object.values(collections));
  return started;
}

describe("queueing metadata updates", () => {
  it("rebases a second offline update onto the version the first one produced", async () => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 3 }));
    let answered = 0;
    bed.cloud().route("PATCH", skillPath(1), () => {
      answered += 1;
      return acknowledging(1, 3 + answered, 40 + answered)();
    });
    const online = connectivitySwitch(false);
    const { sync } = await ready({ connectivity: online });

    const first = sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "First" } });
    const second = sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Second" } });
    await pause(50);
    expect(sync.collections.skills.get(ids.skill(1))?.title).toBe("Second");
    expect(sync.getStatus().pendingCount).toBe(2);
    expect(writesTo(skillPath(1))).toEqual([]);

    online.set(true);
    await expect(first).resolves.toEqual({ status: "confirmed", txid: 41 });
    await expect(second).resolves.toEqual({ status: "confirmed", txid: 42 });
    expect(writesTo(skillPath(1)).map(bodyOf)).toEqual([
      { title: "First", expectedMetadataVersion: 3 },
      { title: "Second", expectedMetadataVersion: 4 },
    ]);
    const keys = writesTo(skillPath(1)).map((r) => r.headers["idempotency-key"]);
    expect(new Set(keys).size).toBe(2);
  });

  it.each([
    ["changes equal to the row", { title: "Skill 1", tags: [] }, "metadata_unchanged", null],
    ["a publisher name alone", { publisherName: "Acme" }, null, { publisherName: "Acme", expectedMetadataVersion: 1 }],
    [
      "equal fields left out, pack name kept",
      { title: "Skill 1", notes: "new", packName: "Tools" },
      null,
      { notes: "new", packName: "Tools", expectedMetadataVersion: 1 },
    ],
    ["an unknown key", { colour: "red" }, "invalid_metadata_proposal", null],
  ])("sends only what changes: %s", async (_case, changes, refused, sent) => {
    bed.shapes().skills.insert(skillRow(1));
    bed.cloud().route("PATCH", skillPath(1), acknowledging(1, 2, 51));
    const { sync } = await ready();
    const write = sync.updateSkillMetadata({ skillId: ids.skill(1), changes });
    if (refused) await expect(write).rejects.toThrow(refused);
    else await expect(write).resolves.toMatchObject({ status: "confirmed" });
    expect(writesTo(skillPath(1)).map(bodyOf)).toEqual(sent ? [sent] : []);
  });

  it.each([
    ["a skill that is not synced", 2, "org_1", "skill_not_loaded"],
    ["a skill of another organization", 1, "org_2", "skill_organization_mismatch"],
  ])("refuses %s", async (_case, skill, organization, code) => {
    bed.shapes().skills.insert(skillRow(1, {}, organization));
    const { sync } = await ready();
    await expect(sync.updateSkillMetadata({ skillId: ids.skill(skill), changes: { title: "X" } })).rejects.toThrow(code);
    await expect(sync.restoreSkillMetadata({ skillId: ids.skill(skill), version: 1 })).rejects.toThrow(code);
    expect(bed.cloud().requests.filter((r) => r.method !== "GET")).toEqual([]);
  });
});

describe("answers", () => {
  it.each([
    [422, { error: "invalid_body" }, "SyncBugError", "invalid_body"],
    [400, { error: "slug_taken" }, "NonRetriableError", "slug_taken"],
  ])("status %i ends the write, rolls the change back and reports it", async (status, body, kind, code) => {
    bed.shapes().skills.insert(skillRow(1));
    bed.cloud().route("PATCH", skillPath(1), { status, body });
    const rejected: unknown[] = [];
    const { sync } = await ready({ onWriteRejected: (rejection) => rejected.push(rejection) });
    const write = sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } });
    expect(sync.collections.skills.get(ids.skill(1))?.title).toBe("Mine");
    await expect(write).rejects.toMatchObject({ name: kind, message: code });
    expect(sync.collections.skills.get(ids.skill(1))?.title).toBe("Skill 1");
    expect(writesTo(skillPath(1))).toHaveLength(1);
    expect(rejected).toEqual([{ kind: "update", skillId: ids.skill(1), slug: "skill-1", proposal: { title: "Mine" }, code }]);
    expect(sync.getStatus().pendingCount).toBe(0);
  });

  it("retries refusals that may pass later with growing delays, then confirms", async () => {
    bed.shapes().skills.insert(skillRow(1));
    const times: number[] = [];
    const script = [503, 401, 503];
    bed.cloud().route("PATCH", skillPath(1), () => {
      times.push(Date.now());
      const status = script.shift();
      return status ? { status, body: { error: "later" } } : acknowledging(1, 2, 61)();
    });
    // No random part: the delays are exactly 1 s, 2 s and 4 s.
    const { sync } = await ready({ random: () => 0 });
    await expect(sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } })).resolves.toEqual({
      status: "confirmed",
      txid: 61,
    });
    const gaps = times.slice(1).map((t, i) => t - times[i]!);
    expect(gaps).toHaveLength(3);
    [1000, 2000, 4000].forEach((delay, i) => {
      expect(gaps[i]).toBeGreaterThanOrEqual(delay - 20);
      expect(gaps[i]).toBeLessThan(delay + 800);
    });
    expect(new Set(writesTo(skillPath(1)).map((r) => r.headers["idempotency-key"])).size).toBe(1);
  });

  it("answers awaiting-confirmation when an already applied change never arrives", async () => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 4 }));
    bed.cloud().route("PATCH", skillPath(1), { status: 200, body: { changed: true, txid: 9, alreadyApplied: true, metadataVersion: 5 } });
    bed.cloud().route("PUT", `${skillPath(1)}/favorite`, { status: 200, body: { changed: true, txid: 10 } });
    const { sync } = await ready();
    const [update, favorite] = await Promise.all([
      sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } }),
      sync.setFavorite({ skillId: ids.skill(1), favorite: true }),
    ]);
    expect(update).toEqual({ status: "awaiting-confirmation", txid: 9 });
    expect(favorite).toEqual({ status: "awaiting-confirmation", txid: 10 });
    const awaiting = sync.getStatus().awaitingConfirmation.map((entry) => [entry.txid, entry.mutation, entry.metadataVersion]);
    expect(awaiting.sort((a, b) => Number(a[0]) - Number(b[0]))).toEqual([
      [9, "updateSkillMetadata", 5],
      [10, "setFavorite", undefined],
    ]);
    // The newest awaiting favourite already wants true: nothing to send.
    await expect(sync.setFavorite({ skillId: ids.skill(1), favorite: true })).resolves.toEqual({ status: "confirmed" });
    expect(writesTo(`${skillPath(1)}/favorite`)).toHaveLength(1);
    expect(bodyOf(writesTo(`${skillPath(1)}/favorite`)[0]!)).toEqual({ favorite: true });

    bed.shapes().skills.update(skillRow(1, { metadata_version: 5 }), 9);
    await expect.poll(() => sync.getStatus().awaitingConfirmation.map((entry) => entry.txid)).toEqual([10]);
  });

  it("confirms a favourite removal when its change arrives", async () => {
    bed.shapes().skills.insert(skillRow(1));
    bed.shapes().favorites.insert(favoriteRow(1));
    bed.cloud().route("PUT", `${skillPath(1)}/favorite`, () => {
      bed.shapes().favorites.delete(favoriteRow(1), 71);
      return { status: 200, body: { changed: true, txid: 71 } };
    });
    const { sync } = await ready();
    const write = sync.setFavorite({ skillId: ids.skill(1), favorite: false });
    expect(sync.collections.favorites.has(ids.skill(1))).toBe(false);
    await expect(write).resolves.toEqual({ status: "confirmed", txid: 71 });
    expect(sync.collections.favorites.has(ids.skill(1))).toBe(false);
  });
});

describe("conflicts", () => {
  it("records a conflict without cloud data when the skill cannot be read, and reads it no more", async () => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 3 }));
    bed.cloud().route("PATCH", skillPath(1), { status: 409, body: { error: "metadata_version_conflict" } });
    bed.cloud().route("GET", skillPath(1), { status: 404, body: { error: "not_found" } });
    const { sync } = await ready();
    await expect(sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } })).rejects.toThrow(
      "metadata_version_conflict",
    );
    expect(sync.collections.conflicts.get(ids.skill(1))).toMatchObject({
      skillId: ids.skill(1),
      proposal: { title: "Mine" },
      cloud: null,
      cloudVersion: null,
      action: "update",
    });
    await sync.preload();
    await pause(300);
    expect(bed.cloud().requests.filter((r) => r.method === "GET" && r.url === skillPath(1))).toHaveLength(1);
    expect(sync.collections.skills.get(ids.skill(1))?.title).toBe("Skill 1");
  });

  it("keeps conflict records in the catalog cache across a restart", async () => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 3 }));
    bed.cloud().route("PATCH", skillPath(1), { status: 409, body: { error: "metadata_version_conflict" } });
    bed.cloud().route("GET", skillPath(1), { status: 200, body: cloudSkill(1, 4) });
    const first = await ready({ userId: "conflict-user" });
    await expect(first.sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } })).rejects.toThrow(
      "metadata_version_conflict",
    );
    await first.sync.stop();
    const second = await ready({ userId: "conflict-user" });
    expect(second.sync.collections.conflicts.get(ids.skill(1))).toMatchObject({
      proposal: { title: "Mine" },
      cloudVersion: 4,
      cloud: { title: "Cloud 1" },
    });
  });

  it("reads the cloud data again after growing delays while the cloud is unavailable", async () => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 3 }));
    bed.cloud().route("PATCH", skillPath(1), { status: 409, body: { error: "metadata_version_conflict" } });
    const reads: number[] = [];
    bed.cloud().route("GET", skillPath(1), () => {
      reads.push(Date.now());
      if (reads.length <= 3) return { status: 503 };
      return { status: 200, body: cloudSkill(1, 6) };
    });
    const { sync } = await ready();
    await expect(sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } })).rejects.toThrow(
      "metadata_version_conflict",
    );
    await expect.poll(() => sync.collections.conflicts.get(ids.skill(1))?.cloudVersion, { timeout: 5000 }).toBe(6);
    expect(sync.collections.conflicts.get(ids.skill(1))?.cloud?.title).toBe("Cloud 1");
    const gaps = reads.slice(1).map((t, i) => t - reads[i]!);
    expect(gaps[1]).toBeGreaterThanOrEqual(180);
    expect(gaps[2]).toBeGreaterThanOrEqual(380);
  });

  it("keepMine sends the proposal's changes and deletes the record once it succeeds; takeCloud sends nothing", async () => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 3 }));
    bed.shapes().skills.insert(skillRow(2, { metadata_version: 3 }));
    bed.cloud().route("PATCH", skillPath(1), { status: 409, body: { error: "metadata_version_conflict" } });
    bed.cloud().route("PATCH", skillPath(2), { status: 409, body: { error: "metadata_version_conflict" } });
    bed.cloud().route("GET", skillPath(1), { status: 200, body: cloudSkill(1, 5) });
    bed.cloud().route("GET", skillPath(2), { status: 200, body: cloudSkill(2, 5) });
    const { sync } = await ready();
    await expect(sync.keepMine(ids.skill(1))).rejects.toThrow("conflict_not_found");
    for (const n of [1, 2])
      await expect(
        sync.updateSkillMetadata({ skillId: ids.skill(n), changes: { title: "Skill 1", notes: "mine", packName: "Tools" } }),
      ).rejects.toThrow("metadata_version_conflict");
    expect(sync.collections.conflicts.get(ids.skill(1))).toMatchObject({ cloudVersion: 5, cloud: { title: "Cloud 1" } });

    bed.cloud().route("PATCH", skillPath(1), acknowledging(1, 6, 81));
    const kept = sync.keepMine(ids.skill(1));
    await expect(sync.keepMine(ids.skill(1))).rejects.toThrow("conflict_resolution_pending");
    await expect(kept).resolves.toEqual({ status: "confirmed", txid: 81 });
    expect(bodyOf(writesTo(skillPath(1)).at(-1)!)).toEqual({ notes: "mine", packName: "Tools", expectedMetadataVersion: 5 });
    expect(sync.collections.conflicts.has(ids.skill(1))).toBe(false);

    const before = bed.cloud().requests.length;
    await sync.takeCloud(ids.skill(2));
    expect(sync.collections.conflicts.has(ids.skill(2))).toBe(false);
    expect(bed.cloud().requests.slice(before).filter((r) => r.method !== "GET")).toEqual([]);
  });
});

describe("resolving with keepMine", () => {
  const conflict = (overrides: Partial<ConflictRecord>): ConflictRecord => ({ ...conflictRecord(1), ...overrides });

  it.each([
    [
      "an unchanged proposal with the row short of the cloud version sends the whole proposal",
      conflict({ proposal: { title: "Skill 1" }, cloudVersion: 4 }),
      [{ title: "Skill 1", expectedMetadataVersion: 4 }],
    ],
    [
      "a changing proposal sends only its changes, the named fields kept",
      conflict({ proposal: { title: "Skill 1", notes: "mine", publisherName: "Acme" }, cloudVersion: 4 }),
      [{ notes: "mine", publisherName: "Acme", expectedMetadataVersion: 4 }],
    ],
    [
      "an unchanged proposal with the row at the cloud version sends nothing",
      conflict({ proposal: { title: "Skill 1" }, cloudVersion: 3 }),
      [],
    ],
  ])("%s", async (_case, record, sent) => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 3 }));
    bed.cloud().route("PATCH", skillPath(1), acknowledging(1, 5, 101));
    const { sync } = await ready();
    sync.collections.conflicts.insert(record);
    const result = await sync.keepMine(ids.skill(1));
    expect(result).toEqual(sent.length > 0 ? { status: "confirmed", txid: 101 } : { status: "confirmed" });
    expect(writesTo(skillPath(1)).map(bodyOf)).toEqual(sent);
    expect(sync.collections.conflicts.has(ids.skill(1))).toBe(false);
  });

  it("a restore conflict restores, becomes an update conflict read again, then sends the proposal", async () => {
    bed.shapes().skills.insert(skillRow(1, { metadata_version: 3 }));
    const restorePath = `${skillPath(1)}/metadata-versions/2/restore`;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    bed.cloud().route("POST", restorePath, acknowledging(1, 5, 111));
    bed.cloud().route("PATCH", skillPath(1), async () => {
      await held;
      return acknowledging(1, 6, 112)();
    });
    bed.cloud().route("GET", skillPath(1), { status: 200, body: cloudSkill(1, 5) });
    const { sync } = await ready();
    sync.collections.conflicts.insert(
      conflict({ action: "restore", restoreVersion: 2, proposal: { notes: "mine" }, cloudVersion: 4 }),
    );
    const kept = sync.keepMine(ids.skill(1));
    await expect.poll(() => writesTo(skillPath(1)).length).toBe(1);
    expect(bodyOf(writesTo(restorePath)[0]!)).toEqual({ expectedMetadataVersion: 4 });
    await expect.poll(() => sync.collections.conflicts.get(ids.skill(1))?.cloudVersion).toBe(5);
    expect(sync.collections.conflicts.get(ids.skill(1))).toMatchObject({ action: "update", proposal: { notes: "mine" } });
    expect(sync.collections.conflicts.get(ids.skill(1))?.restoreVersion).toBeUndefined();
    release();
    await expect(kept).resolves.toEqual({ status: "confirmed", txid: 112 });
    expect(bodyOf(writesTo(skillPath(1))[0]!)).toEqual({ notes: "mine", expectedMetadataVersion: 5 });
    expect(sync.collections.conflicts.has(ids.skill(1))).toBe(false);
  });
});

describe("storage and stopping", () => {
  it("runs online-only without IndexedDB and writes nothing to local storage", async () => {
    const { indexedDB } = globalThis;
    const stored: string[] = [];
    const localStorage = { setItem: (key: string) => stored.push(key), getItem: () => null, removeItem: () => {} };
    vi.stubGlobal("localStorage", localStorage);
    vi.stubGlobal("indexedDB", undefined);
    try {
      bed.shapes().skills.insert(skillRow(1));
      bed.cloud().route("PATCH", skillPath(1), { status: 503 });
      const { sync } = await ready();
      expect(sync.getStatus()).toMatchObject({
        mode: "online-only",
        storageFailure: {
          code: "INDEXEDDB_UNAVAILABLE",
          mode: "online-only",
          message: "IndexedDB is unavailable. Writes run online-only and are not admitted to durable storage.",
        },
        canSaveOffline: false,
        isQueueOwner: true,
      });
      // Run once: the refusal is not retried.
      await expect(sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } })).rejects.toThrow();
      expect(writesTo(skillPath(1))).toHaveLength(1);
      expect(stored).toEqual([]);
    } finally {
      vi.stubGlobal("indexedDB", indexedDB);
      vi.unstubAllGlobals();
    }
  });

  it("reports its status", async () => {
    bed.shapes().skills.insert(skillRow(1));
    const { sync } = await ready();
    expect(sync.getStatus()).toEqual({
      collections: {
        skills: "ready",
        revisions: "ready",
        metadataVersions: "ready",
        favorites: "ready",
        publishers: "ready",
        packs: "ready",
        conflicts: "ready",
        library: "ready",
      },
      pendingCount: 0,
      activeWrites: 0,
      mode: "offline",
      storageDiagnostic: { code: "STORAGE_AVAILABLE", mode: "offline", message: "" },
      storageFailure: null,
      isQueueOwner: true,
      canSaveOffline: true,
      awaitingConfirmation: [],
    });
    expect(sync.databaseName).toMatch(/^15:quenmarrow-sync\//);
  });

  it("stop while a write waits for its retry: no request afterwards", async () => {
    bed.shapes().skills.insert(skillRow(1));
    bed.cloud().route("PATCH", skillPath(1), { status: 503 });
    const { sync } = await ready({ random: () => 0 });
    const write = sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } });
    await bed.cloud().received(bed.cloud().requests.length + 1);
    await pause(50);
    await sync.stop();
    await expect(write).rejects.toThrow("sync_stopped");
    const count = writesTo(skillPath(1)).length;
    await pause(1500);
    expect(writesTo(skillPath(1))).toHaveLength(count);
    expect(sync.getStatus().canSaveOffline).toBe(false);
  });

  it("stop while waiting for confirmation answers awaiting-confirmation after the answer, sync_stopped before it", async () => {
    bed.shapes().skills.insert(skillRow(1));
    bed.shapes().skills.insert(skillRow(2));
    bed.cloud().route("PATCH", skillPath(1), { status: 200, body: { changed: true, txid: 91, metadataVersion: 2 } });
    bed.cloud().route("PATCH", skillPath(2), { status: 200, hang: true });
    const { sync } = await ready();
    const answered = sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } });
    const unanswered = sync.updateSkillMetadata({ skillId: ids.skill(2), changes: { title: "Mine" } });
    await expect.poll(() => sync.getStatus().awaitingConfirmation.length).toBe(1);
    await sync.stop();
    await expect(answered).resolves.toEqual({ status: "awaiting-confirmation", txid: 91 });
    await expect(unanswered).rejects.toThrow("sync_stopped");
  });

  it("retries a write whose confirmation wait failed with the stored answer, sending nothing again", async () => {
    bed.shapes().skills.insert(skillRow(1));
    const ack = { changed: true, txid: 131, metadataVersion: 2 };
    bed.cloud().route("PATCH", skillPath(1), { status: 200, body: ack });
    const { sync } = await ready({ random: () => 0 });
    // The store's waits only time out, and a time-out means awaiting-confirmation: fail the first wait outright.
    const wait = vi.spyOn(sync.collections.skills, "awaitTxId").mockRejectedValueOnce(new Error("shape_stream_lost"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    try {
      const write = sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } });
      await expect.poll(() => wait.mock.calls.length).toBe(1);
      await expect.poll(() => sync.peekOutbox()[0]?.retryCount).toBe(1);
      const outbox = await openOutbox(sync.databaseName);
      const [stored] = await outbox.list();
      outbox.close();
      expect(stored?.metadata.acknowledgedWrite).toEqual(ack);
      expect(sync.collections.skills.get(ids.skill(1))?.title).toBe("Mine");

      await vi.advanceTimersByTimeAsync(1000);
      await expect.poll(() => wait.mock.calls.length).toBe(2);
      expect(wait.mock.calls[1]).toEqual([131, 10_000]);
      bed.shapes().skills.update(skillRow(1, { metadata_version: 2, title: "Mine" }), 131);
      await expect(write).resolves.toEqual({ status: "confirmed", txid: 131 });
      expect(writesTo(skillPath(1))).toHaveLength(1);
      expect(sync.getStatus()).toMatchObject({ pendingCount: 0, awaitingConfirmation: [] });
    } finally {
      vi.useRealTimers();
      wait.mockRestore();
    }
  });

  it("at start, runs a stored answer without sending again and drops a write of another scope unsent", async () => {
    bed.shapes().skills.insert(skillRow(1));
    bed.shapes().skills.insert(skillRow(2));
    const scope = { serverOrigin: bed.cloud().origin, userId: "stored-user", organizationId: "org_1" };
    const outbox = await openOutbox(collectionScopeId(scope, "quenmarrow-sync"));
    const stored = (n: number, metadata: Record<string, unknown>): StoredTransaction => ({
      id: `00000000-0000-4000-8000-00000000000${n}`,
      mutation: "updateSkillMetadata",
      idempotencyKey: `key-${n}`,
      changes: [],
      createdAt: 0,
      sequence: n,
      retryCount: 1,
      metadata: {
        kind: "update",
        skillId: ids.skill(n),
        slug: `skill-${n}`,
        body: { title: "Stored", expectedMetadataVersion: 1 },
        proposal: { title: "Stored" },
        clientId: "an-earlier-client",
        ...metadata,
      },
    });
    await outbox.put(stored(1, { scope, acknowledgedWrite: { changed: true, txid: 121, metadataVersion: 2 } }));
    await outbox.put(stored(2, { scope: { ...scope, organizationId: "org_2" } }));
    outbox.close();

    const { sync } = await ready({ userId: "stored-user" });
    bed.shapes().skills.update(skillRow(1, { metadata_version: 2 }), 121);
    await expect.poll(() => sync.getStatus().pendingCount, { timeout: 10_000 }).toBe(0);
    expect(bed.cloud().requests.filter((r) => r.method !== "GET")).toEqual([]);
    const after = await openOutbox(collectionScopeId(scope, "quenmarrow-sync"));
    await expect.poll(() => after.list()).toEqual([]);
    after.close();
  });

  it("replays a queued write after a restart with the same idempotency key, its change shown until it ends", async () => {
    bed.shapes().skills.insert(skillRow(1));
    bed.cloud().route("PATCH", skillPath(1), { status: 200, hang: true });
    const first = await ready({ userId: "restart-user" });
    const lost = first.sync.updateSkillMetadata({ skillId: ids.skill(1), changes: { title: "Mine" } });
    await expect.poll(() => writesTo(skillPath(1)).length).toBe(1);
    expect(first.sync.peekOutbox()).toMatchObject([{ mutation: "updateSkillMetadata" }]);
    await first.sync.stop();
    await expect(lost).rejects.toThrow("sync_stopped");

    let answer!: () => void;
    const answerGiven = new Promise<void>((resolve) => (answer = resolve));
    bed.cloud().route("PATCH", skillPath(1), async () => {
      await answerGiven;
      return acknowledging(1, 2, 95)();
    });
    const second = await ready({ userId: "restart-user" });
    await expect.poll(() => writesTo(skillPath(1)).length).toBe(2);
    expect(second.sync.collections.skills.get(ids.skill(1))?.title).toBe("Mine");
    expect(bodyOf(writesTo(skillPath(1))[1]!)).toEqual({ title: "Mine", expectedMetadataVersion: 1 });
    answer();
    await expect.poll(() => second.sync.getStatus().pendingCount, { timeout: 10_000 }).toBe(0);
    const keys = writesTo(skillPath(1)).map((r) => r.headers["idempotency-key"]);
    expect(keys).toHaveLength(2);
    expect(keys[1]).toBe(keys[0]);
  });
});

function cloudSkill(n: number, metadataVersion: number) {
  return { ...skillRecord(), id: ids.skill(n), slug: `skill-${n}`, title: `Cloud ${n}`, metadataVersion };
}
