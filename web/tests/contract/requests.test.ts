// What the page's bridgeFetch hands to "cloud_sync_fetch" for its three kinds
// of request, kept in requests/*.json: the native tests read the same files
// and check that the bridge accepts them. A change in what the page sends
// fails here until the files are written again (QM_WRITE_REQUESTS=1).
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import type { SyncFetchRequest } from "../../src/api/inputs";
import { bridgeFetch } from "../../src/cloud/bridgeFetch";

const origin = "https://api.example.test";
const uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

async function sent(call: (fetch: ReturnType<typeof bridgeFetch>) => Promise<unknown>): Promise<SyncFetchRequest> {
  let seen: SyncFetchRequest | null = null;
  const fetch = bridgeFetch(async (request) => {
    seen = request;
    return { status: 200, headers: [], body: "{}" };
  });
  await call(fetch);
  if (seen === null) throw new Error("nothing was sent");
  return seen;
}

const cases: [string, (fetch: ReturnType<typeof bridgeFetch>) => Promise<unknown>][] = [
  [
    "shape_get",
    (fetch) =>
      fetch(`${origin}/v1/sync/skills?organization_id=o1&offset=-1&live=true`, {
        headers: { Authorization: "Bearer token-1" },
      }),
  ],
  [
    "skill_patch",
    (fetch) =>
      fetch(`${origin}/v1/organizations/acme/skills/s1`, {
        method: "PATCH",
        headers: { authorization: "Bearer token-1", "content-type": "application/json", "idempotency-key": "quenmarrow-desktop-1" },
        body: JSON.stringify({ favorite: true }),
      }),
  ],
  [
    "collection_delete",
    (fetch) =>
      fetch(`${origin}/v1/organizations/acme/collections/${uuid}`, {
        method: "DELETE",
        headers: { authorization: "Bearer token-1" },
      }),
  ],
];

describe("requests the page sends through the bridge", () => {
  test.each(cases)("%s", async (name, call) => {
    const request = await sent(call);
    const file = new URL(`./requests/${name}.json`, import.meta.url);
    const text = `${JSON.stringify({ origin, request }, null, 1)}\n`;
    if (process.env.QM_WRITE_REQUESTS === "1") writeFileSync(file, text);
    expect(existsSync(file)).toBe(true);
    expect(text).toEqual(readFileSync(file, "utf8"));
  });
});
