// Writes of the offline queue against the fake cloud: the request as it
// leaves, the reading of every kind of answer, and the time limit.
import { afterEach, describe, expect, it, test, vi } from "vitest";
import { desktopApi } from "../../src/api";
import {
  ackedMetadataVersion,
  bridgeFetch,
  CloudTokenSource,
  mapWriteAnswer,
  NonRetriableError,
  RetriableError,
  sendCloudWrite,
  skillUrl,
  SyncBugError,
  type FetchLike,
  type WriteKind,
} from "../../src/cloud";
import type { CloudReply } from "../support/fakeCloud";
import { useCloudBridge } from "./setup";

const env = useCloudBridge();
const path = "/v1/organizations/o1/skills/writer";
const key = "write-0f4c1a9e-5d2b-4c7e-8a31-2b9d6e0c7f15";

afterEach(() => vi.useRealTimers());

function write(options: { fetch?: FetchLike; timeoutMs?: number; signal?: AbortSignal } = {}) {
  const tokens = new CloudTokenSource();
  return sendCloudWrite({
    url: skillUrl(env.cloud().origin, "o1", "writer"),
    method: "PATCH",
    idempotencyKey: key,
    body: { title: "Writer", expectedMetadataVersion: 3 },
    authorization: () => tokens.authorization(),
    fetch: options.fetch ?? bridgeFetch(desktopApi.cloudSyncFetch),
    signal: options.signal,
    timeoutMs: options.timeoutMs,
  });
}

async function outcomeOf(reply: CloudReply, kind: WriteKind = "update") {
  env.cloud().route("PATCH", path, reply);
  try {
    return mapWriteAnswer(kind, await write());
  } catch (error) {
    const kindOf = error instanceof RetriableError ? "retriable" : error instanceof NonRetriableError ? "final" : error instanceof SyncBugError ? "bug" : "other";
    return { [kindOf]: (error as Error).message, code: (error as { code?: string }).code };
  }
}

describe("the write request", () => {
  it("carries the JSON headers, the bearer value and the idempotency key", async () => {
    await outcomeOf({ status: 200, body: { changed: false } });
    expect(env.cloud().requests).toHaveLength(1);
    const [sent] = env.cloud().requests;
    expect(sent).toMatchObject({
      method: "PATCH",
      url: path,
      body: "{\"title\":\"Writer\",\"expectedMetadataVersion\":3}",
      headers: {
        accept: "application/json",
        "content-type": "application/json",
        authorization: "Bearer tok-1",
        "idempotency-key": key,
      },
    });
  });
});

describe("answers", () => {
  test.each<[string, CloudReply, unknown]>([
    ["unchanged", { status: 200, body: { changed: false } }, { outcome: "acknowledged", ack: { changed: false } }],
    [
      "changed with txid and version",
      { status: 200, body: { changed: true, txid: 7, metadataVersion: 4, extra: "kept" } },
      { outcome: "acknowledged", ack: { changed: true, txid: 7, metadataVersion: 4, extra: "kept" } },
    ],
    ["changed without txid", { status: 200, body: { changed: true } }, { bug: "invalid_write_ack", code: "invalid_write_ack" }],
    ["unchanged with txid", { status: 200, body: { changed: false, txid: 1 } }, { bug: "invalid_write_ack", code: "invalid_write_ack" }],
    ["200 that is not JSON", { status: 200, body: "<html>" }, { bug: "invalid_write_ack", code: "invalid_write_ack" }],
    ["503", { status: 503 }, { retriable: "http_503", code: "http_503" }],
    ["502 with a page for a body", { status: 502, body: "<html>bad gateway</html>" }, { retriable: "http_502", code: "http_502" }],
    ["401", { status: 401 }, { retriable: "http_401", code: "http_401" }],
    ["408", { status: 408 }, { retriable: "http_408", code: "http_408" }],
    ["429", { status: 429 }, { retriable: "http_429", code: "http_429" }],
    ["409 in progress", { status: 409, body: { error: "idempotency_in_progress" } }, { retriable: "idempotency_in_progress", code: "idempotency_in_progress" }],
    ["400 in progress", { status: 400, body: { error: "idempotency_in_progress" } }, { retriable: "idempotency_in_progress", code: "idempotency_in_progress" }],
    ["409 version conflict", { status: 409, body: { error: "metadata_version_conflict" } }, { outcome: "conflict" }],
    ["400 with a code", { status: 400, body: { error: "slug_taken" } }, { final: "slug_taken", code: "slug_taken" }],
    ["400 with an empty body", { status: 400 }, { final: "http_400", code: "http_400" }],
    ["403 with a code that is not text", { status: 403, body: { error: 5 } }, { final: "http_403", code: "http_403" }],
    ["422", { status: 422, body: { error: "invalid_tags" } }, { bug: "invalid_tags", code: "invalid_tags" }],
    ["422 without a code", { status: 422 }, { bug: "http_422", code: "http_422" }],
  ])("%s", async (_case, reply, expected) => {
    expect(await outcomeOf(reply)).toEqual(expected);
  });

  it("names the new metadata version from either spelling", async () => {
    const versionOf = async (body: object) => {
      env.cloud().reset();
      env.cloud().route("PATCH", path, { status: 200, body });
      const result = mapWriteAnswer("update", await write());
      return result.outcome === "acknowledged" ? ackedMetadataVersion(result.ack) : "conflict";
    };
    expect(await versionOf({ changed: true, txid: 8, metadata_version: 5 })).toBe(5);
    expect(await versionOf({ changed: true, txid: 8, metadataVersion: 6, metadata_version: 5 })).toBe(6);
    expect(await versionOf({ changed: false })).toBeUndefined();
  });

  test.each<[WriteKind, unknown]>([
    ["restore", { outcome: "conflict" }],
    ["favorite", { final: "metadata_version_conflict", code: "metadata_version_conflict" }],
  ])("a version conflict on a %s write", async (kind, expected) => {
    expect(await outcomeOf({ status: 409, body: { error: "metadata_version_conflict" } }, kind)).toEqual(expected);
  });
});

describe("time limit", () => {
  it("aborts a write that gets no answer in 30 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    env.cloud().route("PATCH", path, { status: 200, hang: true });
    const adapter = bridgeFetch(desktopApi.cloudSyncFetch);
    let signal: AbortSignal | undefined;
    const pending = write({
      fetch: (input, init) => {
        signal = init?.signal ?? undefined;
        return adapter(input, init);
      },
    }).catch((error: unknown) => error);
    await env.cloud().received(1);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({ name: "TimeoutError", message: "The write timed out." });
    expect(signal?.aborted).toBe(true);
  });

  it("passes the caller's abort on as an abort", async () => {
    env.cloud().route("PATCH", path, { status: 200, hang: true });
    const controller = new AbortController();
    const pending = write({ signal: controller.signal }).catch((error: unknown) => error);
    await env.cloud().received(1);
    controller.abort();
    expect(await pending).toMatchObject({ name: "AbortError" });
  });
});
