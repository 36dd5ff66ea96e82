// The client of the user's collections and collection folders in the cloud.
// Every argument is checked before anything is sent, path values are
// percent-encoded, and every answer is checked and cut down to the fields the
// screens use. Refusals carry the cloud's error code; an unreachable cloud
// passes the fetch adapter's TypeError on unchanged.
import { z } from "../records/zod";
import { count, integer, text, textRange } from "../records/primitives";
import { bridgeFetch, type FetchLike } from "./bridgeFetch";
import { errorCodeOf, jsonOrNull } from "./answers";
import { CollectionFolderRecord, CollectionRecord, cloudUuid } from "./records";
import { CloudTokenSource } from "./tokenSource";
import { desktopApi } from "../api/desktopApi";

export class CollectionRequestError extends Error {
  override readonly name = "CollectionRequestError";
  readonly code: string;

  constructor(code: string) {
    super(`The request was rejected (${code}).`);
    this.code = code;
  }
}

export interface CollectionContext {
  organizationId: string;
  /** Names whose collections these are; the requests do not change with it. */
  userId?: string | null;
}

const bodyUuid = z.string().regex(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
const sortOrder = integer.min(-2_147_483_648).max(2_147_483_647);
const organizationId = textRange(1, 255);
const folderIdInBody = bodyUuid.nullable().optional();

const CollectionInput = z.object({ id: bodyUuid, name: text, folderId: folderIdInBody });
const CollectionChanges = z.object({ name: text.optional(), folderId: folderIdInBody, sortOrder: sortOrder.optional() });
const FolderInput = z.object({ id: bodyUuid, name: text });
const FolderChanges = z.object({ name: text.optional(), sortOrder: sortOrder.optional() });
const SkillOrder = z.object({ skillIds: z.array(bodyUuid).max(2000) });

const Collection = CollectionRecord.transform(({ id, folderId, name, sortOrder, skillIds }) => ({
  id,
  folderId,
  name,
  sortOrder,
  skillIds,
}));
const Folder = CollectionFolderRecord.transform(({ id, name, sortOrder }) => ({ id, name, sortOrder }));
const txid = count.optional();
const Listing = z
  .object({ collections: z.array(Collection), folders: z.array(Folder) })
  .transform(({ folders, collections }) => ({ folders, collections }));
const Deleted = z.object({ changed: z.boolean(), txid }).transform(({ changed, txid }) => ({ changed, txid }));
const CollectionWrite = z
  .object({ changed: z.boolean(), txid, collection: Collection })
  .transform(({ changed, txid, collection }) => ({ changed, txid, collection }));
const FolderWrite = z
  .object({ changed: z.boolean(), txid, folder: Folder })
  .transform(({ changed, txid, folder }) => ({ changed, txid, folder }));

export type CollectionSummary = z.output<typeof Collection>;
export type FolderSummary = z.output<typeof Folder>;
export type CollectionListing = z.output<typeof Listing>;
export type DeleteResult = z.output<typeof Deleted>;
export type CollectionWriteResult = z.output<typeof CollectionWrite>;
export type FolderWriteResult = z.output<typeof FolderWrite>;
/** What a 204 answer (or one of length 0) reads as. */
export type EmptyAnswer = Record<string, never>;
export type Answer<T> = T | EmptyAnswer;

export interface CollectionsApi {
  list(context: CollectionContext): Promise<Answer<CollectionListing>>;
  get(context: CollectionContext, collectionId: string): Promise<Answer<CollectionSummary>>;
  createCollection(
    context: CollectionContext,
    collection: { id: string; name: string; folderId?: string | null },
  ): Promise<Answer<CollectionWriteResult>>;
  updateCollection(
    context: CollectionContext,
    collectionId: string,
    changes: { name?: string; folderId?: string | null; sortOrder?: number },
  ): Promise<Answer<CollectionWriteResult>>;
  deleteCollection(context: CollectionContext, collectionId: string): Promise<Answer<DeleteResult>>;
  addItem(context: CollectionContext, collectionId: string, skillId: string): Promise<Answer<CollectionWriteResult>>;
  removeItem(context: CollectionContext, collectionId: string, skillId: string): Promise<Answer<CollectionWriteResult>>;
  reorder(context: CollectionContext, collectionId: string, skillIds: string[]): Promise<Answer<CollectionWriteResult>>;
  createFolder(context: CollectionContext, folder: { id: string; name: string }): Promise<Answer<FolderWriteResult>>;
  updateFolder(
    context: CollectionContext,
    folderId: string,
    changes: { name?: string; sortOrder?: number },
  ): Promise<Answer<FolderWriteResult>>;
  deleteFolder(context: CollectionContext, folderId: string): Promise<Answer<DeleteResult>>;
}

export interface CollectionsClientOptions {
  /** Requests go to this address + the operation's path. */
  baseUrl: string;
  fetch: FetchLike;
  authorization: () => Promise<string>;
}

/** One path value: it must pass its check, then goes in percent-encoded as one segment. */
function segment(check: z.ZodType, value: unknown): string {
  if (typeof value !== "string" || !check.safeParse(value).success) throw new CollectionRequestError("request_failed");
  return encodeURIComponent(value);
}

function bodyOf<T extends z.ZodType>(check: T, value: unknown): z.output<T> {
  const checked = check.safeParse(value);
  if (!checked.success) throw new CollectionRequestError("request_failed");
  return checked.data;
}

export function createCollectionsApi(options: CollectionsClientOptions): CollectionsApi {
  async function send<T extends z.ZodType>(
    method: string,
    path: string,
    body: unknown,
    answer: T,
  ): Promise<Answer<z.output<T>>> {
    const headers: [string, string][] = [];
    if (body !== undefined) headers.push(["Content-Type", "application/json"]);
    headers.push(["Authorization", await options.authorization()]);
    const response = await options.fetch(options.baseUrl + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) {
      throw new CollectionRequestError(errorCodeOf(jsonOrNull(text)) ?? `http_${response.status}`);
    }
    if (response.status === 204 || response.headers.get("content-length") === "0") return {};
    const payload = jsonOrNull(text);
    const checked = answer.safeParse(payload);
    if (!checked.success) throw new CollectionRequestError(errorCodeOf(payload) ?? "request_failed");
    return checked.data;
  }

  // Each operation is async so that a path or body failing its check rejects
  // before anything is sent.
  const org = (c: CollectionContext) => `/v1/organizations/${segment(organizationId, c.organizationId)}`;
  const collection = (c: CollectionContext, collectionId: string) =>
    `${org(c)}/collections/${segment(cloudUuid, collectionId)}`;
  const folder = (c: CollectionContext, folderId: string) =>
    `${org(c)}/collection-folders/${segment(cloudUuid, folderId)}`;
  const item = (c: CollectionContext, collectionId: string, skillId: string) =>
    `${collection(c, collectionId)}/items/${segment(cloudUuid, skillId)}`;

  return {
    list: async (c) => send("GET", `${org(c)}/collections`, undefined, Listing),
    get: async (c, collectionId) => send("GET", collection(c, collectionId), undefined, Collection),
    createCollection: async (c, input) =>
      send("POST", `${org(c)}/collections`, bodyOf(CollectionInput, input), CollectionWrite),
    updateCollection: async (c, collectionId, changes) =>
      send("PATCH", collection(c, collectionId), bodyOf(CollectionChanges, changes), CollectionWrite),
    deleteCollection: async (c, collectionId) => send("DELETE", collection(c, collectionId), undefined, Deleted),
    addItem: async (c, collectionId, skillId) => send("PUT", item(c, collectionId, skillId), undefined, CollectionWrite),
    removeItem: async (c, collectionId, skillId) =>
      send("DELETE", item(c, collectionId, skillId), undefined, CollectionWrite),
    reorder: async (c, collectionId, skillIds) =>
      send("PUT", `${collection(c, collectionId)}/order`, bodyOf(SkillOrder, { skillIds }), CollectionWrite),
    createFolder: async (c, input) =>
      send("POST", `${org(c)}/collection-folders`, bodyOf(FolderInput, input), FolderWrite),
    updateFolder: async (c, folderId, changes) =>
      send("PATCH", folder(c, folderId), bodyOf(FolderChanges, changes), FolderWrite),
    deleteFolder: async (c, folderId) => send("DELETE", folder(c, folderId), undefined, Deleted),
  };
}

export interface CloudAccountRef {
  serverOrigin: string;
  userId: string;
}

/** The collections client of a signed-in account, with its own token cache; none without an account. */
export function cloudCollectionsApi(account: CloudAccountRef): CollectionsApi;
export function cloudCollectionsApi(account: CloudAccountRef | null | undefined): CollectionsApi | null;
export function cloudCollectionsApi(account: CloudAccountRef | null | undefined): CollectionsApi | null {
  if (!account) return null;
  const tokens = new CloudTokenSource();
  return createCollectionsApi({
    baseUrl: account.serverOrigin.replace(/\/$/, ""),
    fetch: bridgeFetch(desktopApi.cloudSyncFetch),
    authorization: () => tokens.authorization(),
  });
}
