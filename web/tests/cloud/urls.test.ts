// Addresses of the cloud API: built from the account's server origin, every
// outside value one encoded segment, and each accepted by the bridge's routes.
import { describe, expect, it, test } from "vitest";
import { apiOrigin, favoriteUrl, metadataRestoreUrl, shapeUrl, skillUrl } from "../../src/cloud";
import { bridgeTo, startFakeCloud } from "../support/fakeCloud";

describe("cloud addresses", () => {
  test.each([
    ["https://api.test/", "https://api.test"],
    ["https://api.test:8443/base/path?q=1", "https://api.test:8443"],
    ["HTTPS://API.test:443", "https://api.test"],
  ])("the API origin of %s is %s", (server, origin) => {
    expect(apiOrigin(server)).toBe(origin);
  });

  test.each([
    [shapeUrl("https://api.test/base/", "collection-items", "o 1&x"), "https://api.test/v1/sync/collection-items?organization_id=o+1%26x"],
    [skillUrl("https://api.test/", "o:1", "a/b"), "https://api.test/v1/organizations/o%3A1/skills/a%2Fb"],
    [metadataRestoreUrl("https://api.test", "o1", "writer", 12), "https://api.test/v1/organizations/o1/skills/writer/metadata-versions/12/restore"],
    [favoriteUrl("https://api.test", "o1", "writer"), "https://api.test/v1/organizations/o1/skills/writer/favorite"],
  ])("%s", (built, expected) => {
    expect(built).toBe(expected);
  });

  it("builds only addresses the bridge forwards", async () => {
    const cloud = await startFakeCloud();
    const forward = bridgeTo(cloud);
    const requests: [string, string, string | null][] = [
      ["GET", shapeUrl(cloud.origin, "skills", "o1"), null],
      ["GET", skillUrl(cloud.origin, "o1", "writer"), null],
      ["PATCH", skillUrl(cloud.origin, "o1", "writer"), "{}"],
      ["POST", metadataRestoreUrl(cloud.origin, "o1", "writer", 3), "{}"],
      ["PUT", favoriteUrl(cloud.origin, "o1", "writer"), "{}"],
    ];
    for (const [method, url, body] of requests) {
      expect(await forward({ request: { method, url, headers: [], body } })).toMatchObject({ ok: true });
    }
    expect(cloud.requests).toHaveLength(requests.length);
    await cloud.close();
  });
});
