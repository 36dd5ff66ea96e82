// The stand-in bridge command over the fake cloud: what it refuses, what it
// forwards, and what comes back, as the page would see it.
import { afterAll, beforeAll, beforeEach, describe, expect, it, test } from "vitest";
import { desktopApi } from "../../src/api";
import { readFileSync } from "node:fs";
import { bridgeTo, notAllowed, startFakeCloud, unreachable, validate, type FakeCloud } from "./fakeCloud";
import { installFakeBridge } from "./fakeBridge";

let cloud: FakeCloud;
beforeAll(async () => {
  cloud = await startFakeCloud();
});
afterAll(() => cloud.close());
beforeEach(() => cloud.reset());

const uuid = "0f4c1a9e-5d2b-4c7e-8a31-2b9d6e0c7f15";
const send = (request: { url: string; method?: string; headers?: [string, string][]; body?: string | null }) =>
  bridgeTo(cloud)({ request: { method: "GET", headers: [], body: null, ...request, url: request.url.replace(/^\//, `${cloud.origin}/`) } });

// The address table the native bridge's tests read too: both must agree on every row.
interface AddressRow {
  origin: string;
  method: string;
  url: string;
  accepted: boolean;
}
const addressRows = JSON.parse(
  readFileSync(new URL("../contract/bridge_requests.json", import.meta.url), "utf8"),
) as AddressRow[];

describe("the shared address table", () => {
  test.each(addressRows.map((row): [string, AddressRow] => [`${row.method} ${JSON.stringify(row.url).slice(0, 90)}`, row]))(
    "%s",
    (_name, row) => {
      const body = ["POST", "PUT", "PATCH"].includes(row.method.toUpperCase()) ? "{}" : null;
      let checked: ReturnType<typeof validate> = null;
      try {
        checked = validate(row.origin, { url: row.url, method: row.method, headers: [], body });
      } catch {
        checked = null;
      }
      expect(checked !== null).toBe(row.accepted);
    },
  );
});

describe("refused requests", () => {
  test.each<[string, Parameters<typeof send>[0]]>([
    ["another origin", { url: "http://127.0.0.2:1/v1/sync/skills" }],
    ["another port", { url: "http://127.0.0.1:1/v1/sync/skills" }],
    ["a route outside the table", { url: "/v1/admin" }],
    ["a shape outside the list", { url: "/v1/sync/users" }],
    ["POST to a shape", { url: "/v1/sync/skills", method: "POST", body: "{}" }],
    ["a DELETE with a body", { url: `/v1/organizations/o1/collections/${uuid}`, method: "DELETE", body: "" }],
    ["a GET with a body", { url: "/v1/organizations/o1/collections", body: "{}" }],
    ["a body over 1 MiB", { url: "/v1/organizations/o1/collections", method: "POST", body: "x".repeat(1_048_577) }],
    ["a fragment", { url: "/v1/sync/skills#top" }],
    ["a bare fragment mark", { url: "/v1/sync/skills#" }],
    ["a query off the shape routes", { url: "/v1/organizations/o1/collections?x=1" }],
    ["a bare query mark off the shape routes", { url: "/v1/organizations/o1/collections?" }],
    ["a trailing slash", { url: "/v1/organizations/o1/collections/" }],
    ["a collection id that is not a UUID", { url: "/v1/organizations/o1/collections/c1" }],
    ["an organization with a dot on a collection route", { url: "/v1/organizations/o.1/collections" }],
    ["an encoded slash in a skill", { url: "/v1/organizations/o1/skills/a%2Fb" }],
    ["an encoded dot-dot in a skill", { url: "/v1/organizations/o1/skills/%2E%2e" }],
    ["a restore version of 13 digits", { url: `/v1/organizations/o1/skills/s/metadata-versions/${"1".repeat(13)}/restore`, method: "POST" }],
  ])("%s", async (_case, request) => {
    expect(await send(request)).toEqual({ ok: false, error: notAllowed });
    expect(cloud.requests).toEqual([]);
  });

  it("reaches the page as the VALIDATION error", async () => {
    const bridge = installFakeBridge();
    bridge.answer("cloud_sync_fetch", bridgeTo(cloud));
    const failure = await desktopApi
      .cloudSyncFetch({ url: `${cloud.origin}/v1/admin`, method: "GET", headers: [], body: null })
      .catch((error: unknown) => error);
    bridge.remove();
    expect(failure).toMatchObject({ name: "DomainError", ...notAllowed });
  });
});

describe("forwarded requests", () => {
  test.each<[string, Parameters<typeof send>[0]]>([
    ["a shape with any query", { url: "/v1/sync/collection-items?organization_id=o1&offset=-1&live=true" }],
    ["a lower-case method", { url: "/v1/organizations/o1/collections", method: "post", body: "{}" }],
    ["a body of exactly 1 MiB", { url: "/v1/organizations/o1/collection-folders", method: "POST", body: "x".repeat(1_048_576) }],
    ["a skill with an encoded dot", { url: "/v1/organizations/o.1/skills/a%2Eb", method: "PATCH", body: "{}" }],
    ["a favourite", { url: "/v1/organizations/o1/skills/s/favorite", method: "PUT", body: "{}" }],
    ["a restore", { url: "/v1/organizations/o1/skills/s/metadata-versions/12/restore", method: "POST", body: "{}" }],
    ["an item", { url: `/v1/organizations/o1/collections/${uuid}/items/${uuid.toUpperCase()}`, method: "DELETE" }],
  ])("%s", async (_case, request) => {
    expect(await send(request)).toMatchObject({ ok: true, value: { status: 404 } });
    expect(cloud.requests).toHaveLength(1);
  });

  it("forwards only the four headers, lower-cased, the last of a name winning", async () => {
    cloud.route("GET", "/v1/sync/skills", { status: 200, body: "[]" });
    const answer = await send({
      url: "/v1/sync/skills",
      headers: [
        ["Cookie", "session=1"],
        ["Idempotency-Key", "k1"],
        ["Authorization", "a".repeat(8193)],
        ["ACCEPT", "text/plain"],
        ["accept", "application/json"],
        ["Content-Type", "application/json\r\nX-Injected: 1"],
        ["X-Trace", "1"],
      ],
    });
    expect(answer).toMatchObject({ ok: true, value: { status: 200, body: "[]" } });
    const [sent] = cloud.requests;
    expect(sent?.headers).toMatchObject({ accept: "application/json", "idempotency-key": "k1" });
    for (const name of ["cookie", "authorization", "content-type", "x-injected", "x-trace"]) {
      expect(sent?.headers).not.toHaveProperty(name);
    }
  });

  it("keeps an authorization value of exactly 8,192 bytes", async () => {
    await send({ url: "/v1/sync/skills", headers: [["authorization", "é".repeat(4096)]] });
    expect(cloud.requests).toHaveLength(1);
    await send({ url: "/v1/sync/skills", headers: [["authorization", `${"é".repeat(4096)}a`]] });
    expect(cloud.requests[1]?.headers).not.toHaveProperty("authorization");
  });
});

describe("answers", () => {
  it("drops the six response headers and keeps the rest", async () => {
    cloud.route("GET", "/v1/sync/skills", {
      status: 200,
      headers: [
        ["Set-Cookie", "a=1"],
        ["Keep-Alive", "timeout=5"],
        ["Content-Encoding", "identity"],
        ["Electric-Handle", "h-1"],
        ["Electric-Schema", "{}"],
      ],
      body: "[]",
    });
    const answer = await send({ url: "/v1/sync/skills" });
    expect(answer).toEqual({
      ok: true,
      value: { status: 200, headers: [["electric-handle", "h-1"], ["electric-schema", "{}"], ["date", expect.any(String)]], body: "[]" },
    });
  });

  it("answers every status as a result, body as text", async () => {
    cloud.route("PATCH", "/v1/organizations/o1/skills/s", { status: 503, body: "busy" });
    expect(await send({ url: "/v1/organizations/o1/skills/s", method: "PATCH", body: "{}" })).toMatchObject({
      ok: true,
      value: { status: 503, body: "busy" },
    });
  });

  it("fails as unreachable on a body that is not UTF-8", async () => {
    cloud.route("GET", "/v1/sync/skills", { status: 200, body: new Uint8Array([0x7b, 0xff, 0x7d]) });
    expect(await send({ url: "/v1/sync/skills" })).toEqual({ ok: false, error: unreachable });
  });

  it("fails as unreachable when nothing listens", async () => {
    const gone = await startFakeCloud();
    await gone.close();
    expect(await bridgeTo(gone)({ request: { url: `${gone.origin}/v1/sync/skills`, method: "GET", headers: [], body: null } })).toEqual({
      ok: false,
      error: unreachable,
    });
  });
});
