// The collections client against the fake cloud: checks that keep a request
// from leaving, request shapes, answer checks and error codes.
import { describe, expect, it, test } from "vitest";
import { cloudCollectionsApi, CollectionRequestError, createCollectionsApi, type CollectionsApi } from "../../src/cloud";
import type { CloudReply } from "../support/fakeCloud";
import { collectionRecord, folderRecord, uuid } from "./samples";
import { callsOf, useCloudBridge } from "./setup";

const env = useCloudBridge();
const context = { organizationId: "o1", userId: "u1" };
const base = "/v1/organizations/o1";
const api = (): CollectionsApi => cloudCollectionsApi({ serverOrigin: `${env.cloud().origin}/`, userId: "u1" });

const failureOf = (call: Promise<unknown>) =>
  call.then(
    () => null,
    (error: unknown) => ({
      name: (error as Error).name,
      code: (error as { code?: string }).code,
      message: (error as Error).message,
    }),
  );

describe("checks before sending", () => {
  test.each<[string, (api: CollectionsApi) => Promise<unknown>]>([
    ["reorder with 2,001 ids", (a) => a.reorder(context, uuid(30), Array.from({ length: 2001 }, (_, i) => uuid(i)))],
    ["a sortOrder of 2,147,483,648", (a) => a.updateCollection(context, uuid(30), { sortOrder: 2_147_483_648 })],
    ["a sortOrder that is not whole", (a) => a.updateFolder(context, uuid(40), { sortOrder: 1.5 })],
    ["a body id in upper case", (a) => a.createCollection(context, { id: uuid(30).replace("4000", "4ABC"), name: "N", folderId: null })],
    ["a body folderId that is not a UUID", (a) => a.createCollection(context, { id: uuid(30), name: "N", folderId: "f1" })],
    ["an organizationId of 256 characters", (a) => a.list({ organizationId: "o".repeat(256) })],
    ["an empty organizationId", (a) => a.list({ organizationId: "" })],
    ["addItem for skill id a/b", (a) => a.addItem(context, uuid(30), "a/b")],
    ["a folder id that is not a UUID", (a) => a.deleteFolder(context, "../x")],
  ])("%s fails with request_failed and sends nothing", async (_case, call) => {
    expect(await failureOf(call(api()))).toEqual({
      name: "CollectionRequestError",
      code: "request_failed",
      message: "The request was rejected (request_failed).",
    });
    expect(callsOf(env.bridge(), "cloud_sync_fetch")).toEqual([]);
    expect(env.cloud().requests).toEqual([]);
  });

  it("accepts upper-case ids in the path and 2,000 ids in an order", async () => {
    env.cloud().route("PUT", /\/order$/, { status: 200, body: { changed: false, collection: collectionRecord() } });
    const id = uuid(30).toUpperCase();
    await api().reorder(context, id, Array.from({ length: 2000 }, (_, i) => uuid(i)));
    expect(env.cloud().requests.map((r) => r.url)).toEqual([`${base}/collections/${id}/order`]);
  });

  it("percent-encodes path values", async () => {
    const urls: string[] = [];
    const client = createCollectionsApi({
      baseUrl: "https://cloud.test",
      authorization: async () => "Bearer t",
      fetch: async (input) => {
        urls.push(String(input));
        return new Response(null, { status: 204 });
      },
    });
    await client.list({ organizationId: "o:1/..?x" });
    expect(urls).toEqual(["https://cloud.test/v1/organizations/o%3A1%2F..%3Fx/collections"]);
  });
});

describe("requests", () => {
  it("creates a collection with a JSON body", async () => {
    env.cloud().route("POST", `${base}/collections`, { status: 201, body: { changed: true, txid: 3, collection: collectionRecord() } });
    const answer = await api().createCollection(context, { id: uuid(30), name: "Daily", folderId: uuid(40) });
    expect(answer).toEqual({
      changed: true,
      txid: 3,
      collection: { id: uuid(30), folderId: uuid(40), name: "Daily", sortOrder: 2, skillIds: [uuid(1)] },
    });
    expect(env.cloud().requests).toMatchObject([
      {
        method: "POST",
        url: `${base}/collections`,
        headers: { "content-type": "application/json", authorization: "Bearer tok-1" },
        body: JSON.stringify({ id: uuid(30), name: "Daily", folderId: uuid(40) }),
      },
    ]);
  });

  it("sends only the given changes", async () => {
    env.cloud().route("PATCH", `${base}/collection-folders/${uuid(40)}`, { status: 200, body: { changed: true, txid: 4, folder: folderRecord() } });
    const answer = await api().updateFolder(context, uuid(40), { name: "Home", extra: 1 } as never);
    expect(answer).toEqual({ changed: true, txid: 4, folder: { id: uuid(40), name: "Work", sortOrder: 0 } });
    expect(env.cloud().requests[0]?.body).toBe("{\"name\":\"Home\"}");
  });

  it("deletes without a content type", async () => {
    env.cloud().route("DELETE", `${base}/collections/${uuid(30)}`, { status: 200, body: { changed: true, txid: 5 } });
    expect(await api().deleteCollection(context, uuid(30))).toEqual({ changed: true, txid: 5 });
    const [sent] = env.cloud().requests;
    expect(sent?.method).toBe("DELETE");
    expect(sent?.headers).not.toHaveProperty("content-type");
    expect(sent?.body).toBe("");
  });

  it("lists folders and collections with only their listed fields", async () => {
    env.cloud().route("GET", `${base}/collections`, {
      status: 200,
      body: { collections: [{ ...collectionRecord(), ownerUserId: "u1" }], folders: [folderRecord()], cursor: "x" },
    });
    expect(await api().list(context)).toEqual({
      folders: [{ id: uuid(40), name: "Work", sortOrder: 0 }],
      collections: [{ id: uuid(30), folderId: uuid(40), name: "Daily", sortOrder: 2, skillIds: [uuid(1)] }],
    });
  });

  it("goes to the account's origin with a bearer token from its own cache", async () => {
    env.cloud().route("GET", `${base}/collections/${uuid(30)}`, { status: 200, body: collectionRecord() });
    const first = api();
    await first.get(context, uuid(30));
    await first.get({ organizationId: "o1" }, uuid(30));
    expect(callsOf(env.bridge(), "cloud_access_token")).toHaveLength(1);
    await api().get(context, uuid(30));
    expect(callsOf(env.bridge(), "cloud_access_token")).toHaveLength(2);
    const sent = callsOf(env.bridge(), "cloud_sync_fetch").map((call) => (call.args.request as { url: string }).url);
    expect(new Set(sent)).toEqual(new Set([`${env.cloud().origin}${base}/collections/${uuid(30)}`]));
    expect(env.cloud().requests.map((r) => r.headers.authorization)).toEqual(["Bearer tok-1", "Bearer tok-1", "Bearer tok-1"]);
  });

  it("makes no client without an account", () => {
    expect(cloudCollectionsApi(null)).toBeNull();
  });
});

describe("answers", () => {
  test.each<[string, CloudReply, string]>([
    ["404 not_found", { status: 404, body: { error: "not_found" } }, "not_found"],
    ["500 with an empty body", { status: 500 }, "http_500"],
    ["403 with an empty error", { status: 403, body: { error: "" } }, "http_403"],
    ["401 with a page", { status: 401, body: "<html>" }, "http_401"],
    ["200 failing the record", { status: 200, body: { changed: true, collection: { ...collectionRecord(), id: "c1" } } }, "request_failed"],
    ["200 that is not JSON", { status: 200, body: "ok" }, "request_failed"],
    ["200 with an error and no record", { status: 200, body: { error: "collection_items_changed" } }, "collection_items_changed"],
  ])("%s fails with the code %s", async (_case, reply, code) => {
    env.cloud().route("PUT", `${base}/collections/${uuid(30)}/items/${uuid(1)}`, reply);
    const failure = await api().addItem(context, uuid(30), uuid(1)).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CollectionRequestError);
    expect(failure).toMatchObject({ code, message: `The request was rejected (${code}).` });
  });

  it("reads a 204 as an empty object", async () => {
    env.cloud().route("DELETE", `${base}/collection-folders/${uuid(40)}`, { status: 204 });
    expect(await api().deleteFolder(context, uuid(40))).toEqual({});
  });

  it("passes an unreachable cloud's TypeError on unchanged", async () => {
    env.bridge().answer("cloud_sync_fetch", () => ({ ok: false, error: { code: "NETWORK", message: "Quenmarrow could not reach cloud sync.", recoverable: true } }));
    const failure = await api().removeItem(context, uuid(30), uuid(1)).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(TypeError);
    expect(failure).toMatchObject({ message: "cloud_sync_unreachable" });
    expect(failure).not.toHaveProperty("code");
  });
});
