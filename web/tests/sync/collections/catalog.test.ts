// An organization's catalog and user collections on the fake cloud's shapes,
// through the fetch bridge, stored on the SQL test host: the library view's
// joins, what shape requests carry, local changes against the row formats,
// the waits, separate scopes in one database, and the clean-up.
import { describe, expect, it, vi } from "vitest";
import {
  cleanupCatalogCollections,
  cleanupUserCollections,
  collectionScopeId,
  createCatalogCollections,
  createUserCollections,
  type CatalogCollections,
  type SyncScope,
  type UserCollections,
} from "../../../src/sync/collections";
import type { CloudSkillRow, ConflictRecord } from "../../../src/sync/rows";
import { createTransaction } from "../../../src/sync/store";
import {
  conflictRecord,
  favoriteRow,
  ids,
  itemRow,
  packRow,
  publisherRow,
  revisionRow,
  skillRow,
} from "../../support/catalogRows";
import { untilReady, useCatalogTestbed } from "./setup";

// Each case waits on several shapes' answers; a busy machine stretches that.
vi.setConfig({ testTimeout: 30_000 });

const liveWaitMs = 300;
const bed = useCatalogTestbed(liveWaitMs);
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function scopeOf(userId = "u1"): SyncScope {
  return { serverOrigin: `${bed.cloud().origin}/x`, userId, organizationId: "org_1" };
}

let tokens = 0;
const freshAuthorization = async () => `Bearer tok-${++tokens}`;

async function startCatalog(scope = scopeOf(), authorization = freshAuthorization): Promise<CatalogCollections> {
  const catalog = createCatalogCollections(scope, await bed.persistence(), authorization, bed.fetch());
  bed.track(() => cleanupCatalogCollections(catalog));
  return catalog;
}

async function startUser(scope = scopeOf()): Promise<UserCollections> {
  const user = createUserCollections(scope, await bed.persistence(), freshAuthorization, bed.fetch());
  bed.track(() => cleanupUserCollections(user));
  return user;
}

/** A local edit as the write queue may give it: JSON lists possibly as text. */
const patch = (change: Record<string, unknown>) => (draft: CloudSkillRow) => ({ ...draft, ...change }) as CloudSkillRow;

const members = (catalog: CatalogCollections) => Object.values(catalog);

describe("library view", () => {
  it("joins revision, favourite, publisher and pack, and updates as they arrive after the skill", async () => {
    const shapes = bed.shapes();
    shapes.skills.insert(skillRow(1, { current_revision_id: ids.revision(1), publisher_id: ids.publisher(1), pack_id: ids.pack(1) }));
    shapes.skills.insert(skillRow(2));
    shapes.favorites.insert(favoriteRow(1));
    shapes.favorites.insert(favoriteRow(9));
    const catalog = await startCatalog();
    await untilReady(...members(catalog));
    const { library } = catalog;

    expect(library.values().map((row) => row.id)).toEqual([ids.skill(1), ids.skill(2)]);
    expect(library.get(ids.skill(9))).toBeUndefined();
    expect(library.get(ids.skill(2))).toMatchObject({ favorite_skill_id: null, revision_version: null });
    expect(library.get(ids.skill(1))).toMatchObject({
      ...skillRow(1, { current_revision_id: ids.revision(1), publisher_id: ids.publisher(1), pack_id: ids.pack(1) }),
      favorite_skill_id: ids.skill(1),
      revision_version: null,
      content_hash: null,
      total_bytes: null,
      publisher_name: null,
      pack_name: null,
    });

    shapes.revisions.insert(revisionRow(1, 1, { version: 3, content_hash: "c".repeat(64), total_bytes: 512 }), 101);
    shapes.publishers.insert(publisherRow(1, "Acme"), 102);
    shapes.packs.insert(packRow(1, 1, { name: "Tools", sort_order: 4, team_id: "team-a" }), 103);
    await Promise.all([
      catalog.revisions.awaitTxId(101, 10_000),
      catalog.publishers.awaitTxId(102, 10_000),
      catalog.packs.awaitTxId(103, 10_000),
    ]);
    expect(library.get(ids.skill(1))).toMatchObject({
      revision_version: 3,
      content_hash: "c".repeat(64),
      total_bytes: 512,
      publisher_name: "Acme",
      pack_name: "Tools",
      pack_publisher_id: ids.publisher(1),
      pack_sort_order: 4,
      pack_team_id: "team-a",
    });

    shapes.favorites.delete(favoriteRow(1), 104);
    await catalog.favorites.awaitTxId(104, 10_000);
    expect(library.get(ids.skill(1))?.favorite_skill_id).toBeNull();
  });
});

describe("shape requests", () => {
  it("carry the organization, a fresh authorization each and no server-sent events, and report their shape key", async () => {
    const catalog = await startCatalog();
    await untilReady(...members(catalog));
    // Let a live poll come back and go out again.
    bed.shapes().skills.insert(skillRow(1), 7);
    await catalog.skills.awaitTxId(7, 10_000);
    const shapeRequests = bed.cloud().requests.filter((r) => r.url.startsWith("/v1/sync/"));
    const paths = new Set(shapeRequests.map((r) => new URL(r.url, "http://h").pathname));
    expect([...paths].sort()).toEqual(
      ["favorites", "metadata-versions", "packs", "publishers", "revisions", "skills"].map((s) => `/v1/sync/${s}`),
    );
    for (const request of shapeRequests) {
      const query = new URL(request.url, "http://h").searchParams;
      expect(query.get("organization_id")).toBe("org_1");
      expect([query.has("live_sse"), query.has("experimental_live_sse")]).toEqual([false, false]);
    }
    const authorizations = shapeRequests.map((r) => r.headers.authorization);
    expect(new Set(authorizations).size).toBe(authorizations.length);
    const skillsRequests = shapeRequests.filter((r) => r.url.startsWith("/v1/sync/skills"));
    expect(skillsRequests.some((r) => new URL(r.url, "http://h").searchParams.get("live") === "true")).toBe(true);
    expect(bed.availability).toContainEqual(["available", 200, "/v1/sync/skills#org_1"]);
  });

  it("a refused shape reports its status and key and leaves its collection in error, the others syncing", async () => {
    bed.cloud().route("GET", "/v1/sync/packs", { status: 401, body: { error: "unauthorized" } });
    const catalog = await startCatalog();
    await expect.poll(() => catalog.packs.status, { timeout: 5000 }).toBe("error");
    expect(bed.availability).toContainEqual(["unavailable", 401, "/v1/sync/packs#org_1"]);
    await untilReady(catalog.skills, catalog.revisions, catalog.favorites, catalog.publishers, catalog.metadataVersions);
    expect(catalog.library.status).toBe("error");
  });
});

describe("local changes against the row formats", () => {
  it("reads a list given as JSON text, refuses an empty title and a bad slug, keeps shape rows as sent", async () => {
    const shapes = bed.shapes();
    shapes.skills.insert(skillRow(1));
    shapes.skills.insert(skillRow(2, { slug: "-bad" }));
    shapes.revisions.insert(revisionRow(1, 2, { content_hash: "A".repeat(64) }));
    const catalog = await startCatalog();
    await untilReady(...members(catalog));
    expect(catalog.skills.get(ids.skill(2))?.slug).toBe("-bad");
    expect(catalog.revisions.get(ids.revision(1))?.content_hash).toBe("A".repeat(64));

    const transaction = createTransaction();
    const key = ids.skill(1);
    transaction.mutate(() => catalog.skills.update(key, patch({ tags: '["a","b"]' })));
    expect(catalog.skills.get(key)?.tags).toEqual(["a", "b"]);
    expect(catalog.library.get(key)?.tags).toEqual(["a", "b"]);
    for (const change of [{ title: "" }, { slug: "-bad" }, { tags: "not a list" }]) {
      expect(() => transaction.mutate(() => catalog.skills.update(key, patch(change)))).toThrow();
    }
    transaction.rollback();
    expect(catalog.skills.get(key)?.tags).toEqual([]);
  });

  it("keys collection items by collection and skill", async () => {
    const items = bed.shapes()["collection-items"];
    items.insert(itemRow(1, 1));
    items.insert(itemRow(2, 1));
    items.insert(itemRow(1, 1, 3), 5);
    const user = await startUser();
    await user.items.awaitTxId(5, 10_000);
    await untilReady(...Object.values(user));
    expect(user.items.size).toBe(2);
    expect(user.items.get(`${ids.collection(1)}:${ids.skill(1)}`)?.position).toBe(3);
    expect(user.items.has(`${ids.collection(2)}:${ids.skill(1)}`)).toBe(true);
    const transaction = createTransaction();
    expect(() => transaction.mutate(() => user.items.insert(itemRow(1, 1) as never))).toThrow("collection_key_exists");
    transaction.rollback();
  });
});

describe("waits", () => {
  it("resolve on a skills change carrying the transaction id and time out otherwise", async () => {
    const catalog = await startCatalog();
    await untilReady(...members(catalog));
    const twelve = catalog.skills.awaitTxId(12, 10_000);
    const thirteen = catalog.skills.awaitTxId(13, 400);
    bed.shapes().skills.insert(skillRow(1), 12);
    await twelve;
    await expect(thirteen).rejects.toThrow("collection_wait_timed_out");
  });

  it("resolve on a matching favourites insert", async () => {
    bed.shapes().skills.insert(skillRow(1));
    const catalog = await startCatalog();
    await untilReady(...members(catalog));
    const inserted = catalog.favorites.waitForChange((c) => c.type === "insert" && c.value.skill_id === ids.skill(1), 10_000);
    bed.shapes().favorites.insert(favoriteRow(2));
    bed.shapes().favorites.insert(favoriteRow(1));
    expect((await inserted).key).toBe(ids.skill(1));
  });
});

describe("scopes", () => {
  it("keep two users' conflict records apart in one database", async () => {
    const [one, two] = [scopeOf("u1"), scopeOf("u2")];
    expect(collectionScopeId(one, "conflicts")).not.toBe(collectionScopeId(two, "conflicts"));
    const record: ConflictRecord = conflictRecord(1);
    const first = await startCatalog(one);
    const second = await startCatalog(two);
    await untilReady(first.conflicts, second.conflicts);
    first.conflicts.insert(record);
    await cleanupCatalogCollections(first);
    await cleanupCatalogCollections(second);

    const [again, otherAgain] = [await startCatalog(one), await startCatalog(two)];
    await untilReady(again.conflicts, otherAgain.conflicts);
    expect(again.conflicts.values()).toEqual([record]);
    expect(otherAgain.conflicts.values()).toEqual([]);
  });
});

describe("clean-up", () => {
  it("of each set stops its requests", async () => {
    const catalog = await startCatalog();
    const user = await startUser();
    await untilReady(...members(catalog), ...Object.values(user));
    await Promise.all([cleanupCatalogCollections(catalog), cleanupUserCollections(user)]);
    expect([...members(catalog), ...Object.values(user)].map((m) => m.status)).toEqual(
      Array.from({ length: 11 }, () => "cleaned-up"),
    );
    // Counted where requests leave the page: one already under way may still reach the cloud.
    const sent = () => bed.bridge().calls.filter((call) => call.cmd === "cloud_sync_fetch").length;
    const before = sent();
    await pause(2 * liveWaitMs + 100);
    expect(sent()).toBe(before);
    expect(bed.cloud().requests.length).toBeLessThanOrEqual(before);
  });
});
