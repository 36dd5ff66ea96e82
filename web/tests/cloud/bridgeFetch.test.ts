// The fetch adapter over "cloud_sync_fetch", against the fake cloud: what it
// sends, what it answers, shape availability, aborts and refused bodies.
import { describe, expect, it, test, vi } from "vitest";
import { desktopApi } from "../../src/api";
import { bridgeFetch, type AvailabilityCallback } from "../../src/cloud";
import { bridgeTo, startFakeCloud } from "../support/fakeCloud";
import type { Envelope } from "../support/fakeBridge";
import { useCloudBridge } from "./setup";

const env = useCloudBridge();
const shapePath = "/v1/sync/skills";

function adapter() {
  const reports: Parameters<AvailabilityCallback>[] = [];
  const fetch = bridgeFetch(desktopApi.cloudSyncFetch, (...report) => reports.push(report));
  return { fetch, reports };
}

const sentRequests = () =>
  env
    .bridge()
    .calls.filter((call) => call.cmd === "cloud_sync_fetch")
    .map((call) => call.args.request);

describe("availability of shapes", () => {
  test.each([
    [409, "available"],
    [503, "unavailable"],
    [204, "available"],
  ])("a shape answered %i is reported %s", async (status, availability) => {
    env.cloud().route("GET", shapePath, { status, headers: [["electric-offset", "0_0"]], body: status === 204 ? undefined : "[]" });
    const { fetch, reports } = adapter();
    const response = await fetch(`${env.cloud().origin}${shapePath}?organization_id=o1&offset=-1`);
    expect(reports).toEqual([[availability, status, "/v1/sync/skills#o1"]]);
    expect(response.status).toBe(status);
    expect(response.headers.get("electric-offset")).toBe("0_0");
    if (status === 204) expect(response.body).toBeNull();
    else expect(await response.text()).toBe("[]");
  });

  it("reports nothing for requests outside /v1/sync/", async () => {
    env.cloud().route("GET", "/v1/organizations/o1/collections", { status: 200, body: { collections: [], folders: [] } });
    const { fetch, reports } = adapter();
    const response = await fetch(`${env.cloud().origin}/v1/organizations/o1/collections`);
    expect(response.status).toBe(200);
    expect(reports).toEqual([]);
  });

  it("reports an unreachable cloud and fails with a TypeError", async () => {
    const gone = await startFakeCloud();
    await gone.close();
    env.bridge().answer("cloud_sync_fetch", bridgeTo(gone));
    const { fetch, reports } = adapter();
    const failure = await fetch(`${gone.origin}${shapePath}`).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(TypeError);
    expect((failure as TypeError).message).toBe("cloud_sync_unreachable");
    expect(reports).toEqual([["unavailable", null, "/v1/sync/skills#"]]);
  });
});

describe("answers", () => {
  test.each([101, 103, 205, 304])("a %i answer keeps its status and has no body", async (status) => {
    const fetch = bridgeFetch(async () => ({ status, headers: [["location", "/x"]], body: "ignored" }));
    const response = await fetch("https://api.test/v1/organizations/o1/collections");
    expect([response.status, response.ok, response.body, response.headers.get("location")]).toEqual([status, status === 205, null, "/x"]);
  });

  it("turns a refused request into the unreachable TypeError, cause kept", async () => {
    const refusal = { code: "VALIDATION", message: "This cloud sync request is not allowed.", recoverable: true };
    env.bridge().answer("cloud_sync_fetch", () => ({ ok: false, error: refusal }));
    const { fetch, reports } = adapter();
    const failure = await fetch(`${env.cloud().origin}/v1/sync/packs?organization_id=o2`).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "TypeError", message: "cloud_sync_unreachable", cause: { code: "VALIDATION" } });
    expect(reports).toEqual([["unavailable", null, "/v1/sync/packs#o2"]]);
  });
});

describe("aborts", () => {
  it("sends nothing when the signal is already aborted", async () => {
    const controller = new AbortController();
    controller.abort();
    const { fetch } = adapter();
    const failure = await fetch(`${env.cloud().origin}${shapePath}`, { signal: controller.signal }).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "AbortError", message: "The operation was aborted." });
    expect(sentRequests()).toEqual([]);
  });

  it("fails at once on an abort during the call while the command runs to its end", async () => {
    env.cloud().route("GET", shapePath, { status: 200, body: "[]", delayMs: 50 });
    const finished: Envelope[] = [];
    const forward = bridgeTo(env.cloud());
    env.bridge().answer("cloud_sync_fetch", async (args) => {
      const envelope = await forward(args);
      finished.push(envelope);
      return envelope;
    });
    const controller = new AbortController();
    const { fetch, reports } = adapter();
    const pending = fetch(`${env.cloud().origin}${shapePath}`, { signal: controller.signal });
    await env.cloud().received(1);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "The operation was aborted." });
    expect(finished).toEqual([]);
    await vi.waitFor(() => expect(finished).toMatchObject([{ ok: true, value: { status: 200 } }]));
    expect(reports).toEqual([]);
  });
});

describe("requests as sent", () => {
  it("refuses a body that is not text before sending", async () => {
    const { fetch } = adapter();
    const failure = await fetch(`${env.cloud().origin}/v1/organizations/o1/collections`, {
      method: "POST",
      body: new Blob(["{}"]),
    }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect((failure as TypeError).message).toBe("cloud_sync_body_unsupported");
    expect(sentRequests()).toEqual([]);
  });

  it("takes method, headers and body from a request object", async () => {
    env.cloud().route("PATCH", "/v1/organizations/o1/skills/writer", { status: 200, body: { changed: false } });
    const { fetch } = adapter();
    const url = `${env.cloud().origin}/v1/organizations/o1/skills/writer`;
    const request = new Request(url, { method: "patch", headers: { "Idempotency-Key": "k-1", Accept: "application/json" }, body: "{\"a\":1}" });
    const response = await fetch(request);
    expect(await response.json()).toEqual({ changed: false });
    expect(sentRequests()).toEqual([
      {
        url,
        method: "PATCH",
        headers: [
          ["accept", "application/json"],
          ["content-type", "text/plain;charset=UTF-8"],
          ["idempotency-key", "k-1"],
        ],
        body: "{\"a\":1}",
      },
    ]);
    expect(env.cloud().requests).toMatchObject([{ method: "PATCH", body: "{\"a\":1}", headers: { "idempotency-key": "k-1" } }]);
  });

  it("keeps the order of header pairs given as a list", async () => {
    const { fetch } = adapter();
    await fetch(`${env.cloud().origin}${shapePath}`, { headers: [["X-Trace", "1"], ["Authorization", "Bearer t"]] });
    expect(sentRequests()).toMatchObject([
      { method: "GET", body: null, headers: [["x-trace", "1"], ["authorization", "Bearer t"]] },
    ]);
  });
});
