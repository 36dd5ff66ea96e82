// The write queue in the built page on Chromium's IndexedDB: a write queued
// while the fake cloud does not answer is replayed after a page restart in the
// same browser context, with the same idempotency key, and the conflict
// records are still in the catalog cache.
import { describe, expect, it } from "vitest";
import { FakeCore, ok, openPage, useCatalogPeers, type OpenedPage } from "../harness";
import { conflictRecord, ids, skillRow } from "../../support/catalogRows";
import { bridgeTo } from "../../support/fakeCloud";

const peers = useCatalogPeers();

type QueueWindow = {
  queue: {
    start(origin: string, organizationId: string): Promise<void>;
    status(): { pendingCount: number; mode: string };
    conflicts(): unknown[];
    update(skillId: string, title: string): void;
    addConflict(record: unknown): void;
    skillTitle(skillId: string): string | null;
    stop(): Promise<void>;
  };
};
const queue = (opened: OpenedPage) => ({
  start: () => opened.page.evaluate((origin) => (window as unknown as QueueWindow).queue.start(origin, "org_1"), peers.cloud().origin),
  status: () => opened.page.evaluate(() => (window as unknown as QueueWindow).queue.status()),
  conflicts: () => opened.page.evaluate(() => (window as unknown as QueueWindow).queue.conflicts()),
  update: (title: string) =>
    opened.page.evaluate(([skillId, t]) => (window as unknown as QueueWindow).queue.update(skillId!, t!), [ids.skill(1), title]),
  addConflict: (record: unknown) => opened.page.evaluate((r) => (window as unknown as QueueWindow).queue.addConflict(r), record),
  title: () => opened.page.evaluate((id) => (window as unknown as QueueWindow).queue.skillTitle(id), ids.skill(1)),
  stop: () => opened.page.evaluate(() => (window as unknown as QueueWindow).queue.stop()),
});

describe("write queue in the page", () => {
  it("replays a write queued while the cloud does not answer after a restart, with the same idempotency key", async () => {
    for (const name of ["revisions", "metadata-versions", "publishers", "packs"]) peers.cloud().shape(`/v1/sync/${name}`);
    peers.cloud().shape("/v1/sync/favorites", { key: "skill_id" });
    const skills = peers.cloud().shape("/v1/sync/skills");
    skills.insert(skillRow(1));
    const path = "/v1/organizations/org_1/skills/skill-1";
    peers.cloud().route("PATCH", path, { status: 200, hang: true });

    const core = new FakeCore()
      .on("cloud_sync_fetch", bridgeTo(peers.cloud()))
      .on("cloud_access_token", () => ok({ accessToken: "tok", expiresAt: new Date(Date.now() + 3_600_000).toISOString() }))
      .useCatalog(peers.host(), () => ({ serverOrigin: peers.cloud().origin, userId: "queue-page-user" }));
    const opened = await openPage(peers.harness(), { entry: "queue", core });
    const first = queue(opened);
    await first.start();
    expect((await first.status()).mode).toBe("offline");
    await first.addConflict(conflictRecord(2));
    await first.update("Mine");
    const patches = () => peers.cloud().requests.filter((r) => r.method === "PATCH" && r.url === path);
    await expect.poll(() => patches().length, { timeout: 10_000 }).toBe(1);
    // Stopping ends the catalog cache's writes; the queued write stays in the outbox.
    await first.stop();
    await opened.page.close();

    peers.cloud().route("PATCH", path, () => {
      skills.update(skillRow(1, { title: "Mine", metadata_version: 2 }), 7);
      return { status: 200, body: { changed: true, txid: 7, metadataVersion: 2 } };
    });
    const restarted = await openPage(peers.harness(), { entry: "queue", core, sameContextAs: opened });
    const second = queue(restarted);
    await second.start();
    await expect.poll(() => patches().length, { timeout: 10_000 }).toBe(2);
    await expect.poll(async () => (await second.status()).pendingCount, { timeout: 10_000 }).toBe(0);
    expect(await second.title()).toBe("Mine");
    const [sent, replayed] = patches();
    expect(replayed!.headers["idempotency-key"]).toBe(sent!.headers["idempotency-key"]);
    expect(JSON.parse(replayed!.body)).toEqual({ title: "Mine", expectedMetadataVersion: 1 });
    expect(await second.conflicts()).toEqual([conflictRecord(2)]);
    await second.stop();
    expect(restarted.problems).toEqual([]);
    await opened.close();
    expect(await peers.host().denials()).toEqual([]);
  });
});
