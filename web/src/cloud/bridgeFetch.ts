// A fetch-compatible function over the native "cloud_sync_fetch" command: the
// page opens no connection of its own. Bodies are text or nothing. An abort
// rejects at once but leaves the command running (it cannot be recalled).
// Shape requests (paths under /v1/sync/) also report whether the cloud
// answered usefully, keyed by path and organization.
import type { SyncFetchRequest } from "../api/inputs";
import type { SyncFetchResponse } from "../records";
import { abortError } from "./errors";

export type SendBridgeRequest = (request: SyncFetchRequest) => Promise<SyncFetchResponse>;
export type Availability = "available" | "unavailable";
/** `status` is null when no answer arrived. */
export type AvailabilityCallback = (availability: Availability, status: number | null, shapeKey: string) => void;
export type FetchLike = (input: string | URL | Request, init?: RequestInit) => Promise<Response>;

const noBodyStatuses = new Set([101, 103, 204, 205, 304]);

/** Path + "#" + organization_id of a URL under /v1/sync/, else null. */
export function shapeKey(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (!parsed.pathname.startsWith("/v1/sync/")) return null;
  return `${parsed.pathname}#${parsed.searchParams.get("organization_id") ?? ""}`;
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  if (headers === undefined) return [];
  const pairs = headers instanceof Headers ? [...headers] : Array.isArray(headers) ? headers : Object.entries(headers);
  return pairs.map(([name, value]) => [String(name).toLowerCase(), String(value)]);
}

async function bodyText(init: RequestInit | undefined, request: Request | null): Promise<string | null> {
  if (init !== undefined && init.body !== undefined) {
    if (init.body === null || typeof init.body === "string") return init.body;
    throw new TypeError("cloud_sync_body_unsupported");
  }
  if (request === null || request.body === null) return null;
  return request.text();
}

function bridgeResponse({ status, headers, body }: SyncFetchResponse): Response {
  const content = noBodyStatuses.has(status) ? null : body;
  // Response refuses informational statuses; they still reach the caller as given.
  if (status >= 200) return new Response(content, { status, headers });
  const response = new Response(content, { status: 200, headers });
  Object.defineProperties(response, { status: { value: status }, ok: { value: false }, statusText: { value: "" } });
  return response;
}

function raceAbort<T>(work: Promise<T>, signal: AbortSignal | null): Promise<T> {
  if (signal === null) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

export function bridgeFetch(send: SendBridgeRequest, onAvailability?: AvailabilityCallback): FetchLike {
  return async (input, init) => {
    const request = input instanceof Request ? input : null;
    const url = request ? request.url : input instanceof URL ? input.href : String(input);
    const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
    const headers = headerPairs(init?.headers ?? request?.headers);
    const signal = init?.signal ?? request?.signal ?? null;
    if (signal?.aborted) throw abortError();

    const body = await bodyText(init, request);
    const key = shapeKey(url);
    let answer: SyncFetchResponse;
    try {
      answer = await raceAbort(send({ url, method, headers, body }), signal);
    } catch (error) {
      if (signal?.aborted) throw abortError();
      if (key !== null) onAvailability?.("unavailable", null, key);
      throw new TypeError("cloud_sync_unreachable", { cause: error });
    }
    if (key !== null) {
      const usable = (answer.status >= 200 && answer.status <= 299) || answer.status === 409;
      onAvailability?.(usable ? "available" : "unavailable", answer.status, key);
    }
    return bridgeResponse(answer);
  };
}
