// The read of one skill's cloud metadata, and the records it and the
// collections client check answers against.
import { afterEach, describe, expect, it, test, vi } from "vitest";
import { desktopApi } from "../../src/api";
import {
  bridgeFetch,
  CloudRevisionRecord,
  CloudSkillRecord,
  CloudTokenSource,
  CollectionRecord,
  fetchCloudMetadata,
  skillUrl,
} from "../../src/cloud";
import type { CloudReply } from "../support/fakeCloud";
import { revisionRecord, skillRecord, uuid } from "./samples";
import { useCloudBridge } from "./setup";

const env = useCloudBridge();
const path = "/v1/organizations/o1/skills/writer";

afterEach(() => vi.useRealTimers());

function read(signal?: AbortSignal) {
  const tokens = new CloudTokenSource();
  return fetchCloudMetadata({
    url: skillUrl(env.cloud().origin, "o1", "writer"),
    authorization: () => tokens.authorization(),
    fetch: bridgeFetch(desktopApi.cloudSyncFetch),
    signal,
  });
}

describe("fetchCloudMetadata", () => {
  test.each<[string, CloudReply, string]>([
    ["404", { status: 404, body: { error: "not_found" } }, "forbidden"],
    ["403", { status: 403 }, "forbidden"],
    ["500", { status: 500 }, "unavailable"],
    ["302", { status: 302, headers: [["location", "/elsewhere"]] }, "unavailable"],
    ["200 not JSON", { status: 200, body: "<html>" }, "invalid"],
    ["200 empty", { status: 200, body: "" }, "invalid"],
    ["200 slug -x", { status: 200, body: { ...skillRecord(), slug: "-x" } }, "invalid"],
  ])("%s reads as %s", async (_case, reply, outcome) => {
    env.cloud().route("GET", path, reply);
    expect(await read()).toEqual({ outcome });
  });

  it("answers the snapshot of a valid record", async () => {
    env.cloud().route("GET", path, { status: 200, body: skillRecord() });
    expect(await read()).toEqual({
      outcome: "ok",
      cloud: {
        title: "Writer",
        description: "Writes things",
        publisherName: "Acme",
        packName: "Basics",
        category: "docs",
        tags: ["prose"],
        notes: null,
        artwork: null,
        sources: [{ agent: "claude", scope: "user", path: "skills/writer" }],
        commands: [{ name: "write", description: null }],
      },
      cloudVersion: 4,
    });
    expect(env.cloud().requests[0]?.headers).toMatchObject({ accept: "application/json", authorization: "Bearer tok-1" });
  });

  it("gives null names without publisher and pack", async () => {
    env.cloud().route("GET", path, { status: 200, body: { ...skillRecord(), publisher: null, pack: null } });
    expect(await read()).toMatchObject({ outcome: "ok", cloud: { publisherName: null, packName: null } });
  });

  it("is unavailable when no answer comes in 30 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    env.cloud().route("GET", path, { status: 200, hang: true });
    const pending = read();
    await env.cloud().received(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await pending).toEqual({ outcome: "unavailable" });
  });

  it("is unavailable when the cloud cannot be reached or the token fails", async () => {
    env.bridge().answer("cloud_sync_fetch", () => ({ ok: false, error: { code: "NETWORK", message: "Quenmarrow could not reach cloud sync.", recoverable: true } }));
    expect(await read()).toEqual({ outcome: "unavailable" });
    env.bridge().answer("cloud_access_token", () => ({ ok: false, error: { code: "AUTH", message: "Sign in to Quenmarrow to continue.", recoverable: true } }));
    expect(await read()).toEqual({ outcome: "unavailable" });
  });
});

describe("cloud records", () => {
  const passes = (schema: { safeParse(v: unknown): { success: boolean } }, value: unknown) => schema.safeParse(value).success;

  test.each<[string, Record<string, unknown>, boolean]>([
    ["a current revision with who and when", {}, true],
    ["a current revision without madeCurrentBy", { madeCurrentBy: null }, false],
    ["a current revision without madeCurrentAt", { madeCurrentAt: null }, false],
    ["a revision that is not current, without either", { isCurrent: false, madeCurrentBy: null, madeCurrentAt: null }, true],
    ["an offset timestamp", { createdAt: "2026-03-01T12:00:00+00:00" }, false],
    ["fractional seconds", { createdAt: "2026-03-01T12:00:00.5Z" }, true],
    ["a timestamp without seconds", { createdAt: "2026-03-01T12:00Z" }, false],
    ["an upper-case content hash", { contentHash: "A".repeat(64) }, false],
    ["an unknown source kind", { sourceKind: "email" }, false],
    ["provenance of 201 characters", { provenance: "p".repeat(201) }, false],
  ])("revision: %s", (_case, change, valid) => {
    expect(passes(CloudRevisionRecord, { ...revisionRecord(), ...change })).toBe(valid);
  });

  test.each<[string, Record<string, unknown>, boolean]>([
    ["a slug of 80 characters", { slug: "a".repeat(80) }, true],
    ["a slug of 81 characters", { slug: "a".repeat(81) }, false],
    ["an empty title", { title: "" }, false],
    ["metadataVersion 0", { metadataVersion: 0 }, false],
    ["an id that is not a UUID", { id: "skill-1" }, false],
    ["a source with an empty path", { sources: [{ agent: "a", scope: "s", path: "" }] }, false],
    ["no current revision", { currentRevision: null }, true],
  ])("skill: %s", (_case, change, valid) => {
    expect(passes(CloudSkillRecord, { ...skillRecord(), ...change })).toBe(valid);
  });

  it("fills absent team ids with null and drops unknown keys", () => {
    const parsed = CloudSkillRecord.parse(skillRecord());
    expect(parsed.teamId).toBeNull();
    expect(parsed.pack?.teamId).toBeNull();
    expect(parsed).not.toHaveProperty("surplus");
  });

  it("checks collection skill ids as UUIDs", () => {
    const collection = { createdAt: "2026-03-01T12:00:00Z", folderId: null, id: uuid(9), name: "", sortOrder: -1, updatedAt: "2026-03-01T12:00:00Z" };
    expect(passes(CollectionRecord, { ...collection, skillIds: [uuid(1)] })).toBe(true);
    expect(passes(CollectionRecord, { ...collection, skillIds: ["a/b"] })).toBe(false);
  });
});
