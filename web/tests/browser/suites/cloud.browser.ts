// Cloud requests in Chromium under the page's policy: every request goes
// through the bridge command (here `bridgeTo` in Node), none from the page.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeCore, ok, openPage, startHarness, type Harness } from "../harness";
import { bridgeTo, startFakeCloud, type FakeCloud } from "../../support/fakeCloud";

let harness: Harness;
let cloud: FakeCloud;
beforeAll(async () => {
  harness = await startHarness();
  cloud = await startFakeCloud();
});
afterAll(async () => {
  await harness?.close();
  await cloud?.close();
});
beforeEach(() => cloud.reset());

type CloudWindow = { cloud: Record<string, (...args: never[]) => never> };

function cloudCore(): FakeCore {
  return new FakeCore()
    .on("cloud_sync_fetch", bridgeTo(cloud))
    .on("cloud_access_token", () => ok({ accessToken: "page-token", expiresAt: "2999-01-01T00:00:00Z" }));
}

const collection = {
  createdAt: "2026-03-01T12:00:00Z",
  folderId: null,
  id: "0f4c1a9e-5d2b-4c7e-8a31-2b9d6e0c7f15",
  name: "Daily",
  skillIds: [],
  sortOrder: 0,
  updatedAt: "2026-03-01T12:00:00.5Z",
};

describe("cloud requests in the page", () => {
  it("lists collections through the bridge with the page's token", async () => {
    cloud.route("GET", "/v1/organizations/o1/collections", { status: 200, body: { collections: [collection], folders: [] } });
    const opened = await openPage(harness, { entry: "cloud", core: cloudCore() });
    const listing = await opened.page.evaluate(async (origin) => {
      const { cloudCollectionsApi } = (window as unknown as CloudWindow).cloud as unknown as {
        cloudCollectionsApi: (a: object) => { list: (c: object) => Promise<unknown> };
      };
      return cloudCollectionsApi({ serverOrigin: `${origin}/`, userId: "u1" }).list({ organizationId: "o1" });
    }, cloud.origin);
    expect(listing).toEqual({
      folders: [],
      collections: [{ id: collection.id, folderId: null, name: "Daily", sortOrder: 0, skillIds: [] }],
    });
    expect(cloud.requests).toMatchObject([{ method: "GET", headers: { authorization: "Bearer page-token" } }]);
    expect(opened.core.callsOf("cloud_sync_fetch")).toHaveLength(1);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("reports a shape through the adapter and a refusal as the command's error; the page's own fetch never reaches the cloud", async () => {
    cloud.route("GET", "/v1/sync/skills", { status: 409, body: "[]" });
    const opened = await openPage(harness, { entry: "cloud", core: cloudCore() });
    const seen = await opened.page.evaluate(async (origin) => {
      const { bridgeFetch, desktopApi } = (window as unknown as CloudWindow).cloud as unknown as {
        bridgeFetch: (send: unknown, report: (...r: unknown[]) => void) => (url: string) => Promise<Response>;
        desktopApi: { cloudSyncFetch: unknown };
      };
      const reports: unknown[] = [];
      const response = await bridgeFetch(desktopApi.cloudSyncFetch, (...r) => reports.push(r))(
        `${origin}/v1/sync/skills?organization_id=o1`,
      );
      const direct = await fetch(`${origin}/v1/sync/skills?organization_id=o1`).then(
        () => "reached",
        (error: Error) => error.name,
      );
      const refused = await (desktopApi.cloudSyncFetch as (r: object) => Promise<unknown>)({
        url: `${origin}/v1/admin`,
        method: "GET",
        headers: [],
        body: null,
      }).then(
        () => null,
        (error: { name: string; code: string; message: string }) => [error.name, error.code, error.message],
      );
      return { status: response.status, reports, direct, refused };
    }, cloud.origin);
    expect(seen).toEqual({
      status: 409,
      reports: [["available", 409, "/v1/sync/skills#o1"]],
      direct: "TypeError",
      refused: ["DomainError", "VALIDATION", "This cloud sync request is not allowed."],
    });
    expect(cloud.requests).toHaveLength(1);
    expect(opened.problems.some((problem) => problem.startsWith("csp:"))).toBe(true);
    await opened.close();
  });
});
