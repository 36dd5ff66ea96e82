// A scripted cloud API on 127.0.0.1 for tests, and `bridgeTo`, the stand-in
// for the native "cloud_sync_fetch" command that forwards to it with the same
// checks: origin, route table, body rule and header filter on the way out,
// the dropped headers and the UTF-8 body check on the way back. Every request
// that reaches the fake cloud is logged, so a test can see what was not sent.
import { request as httpRequest, createServer, type IncomingMessage, type ServerResponse } from "node:http";
import { fail, ok, type Envelope } from "./fakeBridge";
import { fakeShape, type FakeShape, type FakeShapeOptions } from "./fakeShapes";

// Taken before any test fakes the clock, so scripted delays run on real time.
const realSetTimeout = globalThis.setTimeout;

export interface LoggedRequest {
  method: string;
  /** Path and query as sent. */
  url: string;
  /** As Node reads them: names in lower case. */
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export interface CloudReply {
  status: number;
  headers?: [string, string][];
  /** Text or bytes as given; any other value is sent as JSON. */
  body?: unknown;
  delayMs?: number;
  /** Never answer (until the cloud closes). */
  hang?: boolean;
}

export type RouteScript = CloudReply | ((request: LoggedRequest) => CloudReply | Promise<CloudReply>);

export interface FakeCloud {
  origin: string;
  requests: LoggedRequest[];
  /** Scripts method + path (exact text, or a pattern tested on the path); later routes win. */
  route(method: string, path: string | RegExp, script: RouteScript): FakeCloud;
  /** Serves a shape at `path` (GET), e.g. "/v1/sync/packs". */
  shape(path: string, options?: FakeShapeOptions): FakeShape;
  /** Resolves once `count` requests have arrived. */
  received(count: number): Promise<void>;
  /** Forgets the routes and the log, for the next test. */
  reset(): void;
  close(): Promise<void>;
}

const unrouted: CloudReply = { status: 404, body: { error: "no_route" } };

function readBody(message: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    message.on("data", (chunk: Buffer) => chunks.push(chunk));
    message.on("end", () => resolve(Buffer.concat(chunks)));
    message.on("error", reject);
  });
}

function write(response: ServerResponse, reply: CloudReply): void {
  const headers = [...(reply.headers ?? [])];
  let body: Buffer | undefined;
  if (typeof reply.body === "string") body = Buffer.from(reply.body);
  else if (reply.body instanceof Uint8Array) body = Buffer.from(reply.body);
  else if (reply.body !== undefined) {
    body = Buffer.from(JSON.stringify(reply.body));
    if (!headers.some(([name]) => name.toLowerCase() === "content-type")) headers.push(["content-type", "application/json"]);
  }
  response.writeHead(reply.status, headers.flat());
  response.end(body);
}

export async function startFakeCloud(): Promise<FakeCloud> {
  const routes: { method: string; path: string | RegExp; script: RouteScript }[] = [];
  const requests: LoggedRequest[] = [];
  const waiters: { count: number; resolve: () => void }[] = [];

  // A request that arrived before a reset is answered but not logged after it:
  // its body may finish arriving in the next test.
  let generation = 0;
  const server = createServer(async (message, response) => {
    const arrived = generation;
    const logged: LoggedRequest = {
      method: message.method ?? "",
      url: message.url ?? "",
      headers: { ...message.headers },
      body: (await readBody(message)).toString("utf8"),
    };
    if (arrived === generation) requests.push(logged);
    for (const waiter of waiters.filter((w) => requests.length >= w.count)) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve();
    }
    const path = new URL(logged.url, "http://127.0.0.1").pathname;
    const route = routes.findLast(
      (r) => r.method === logged.method && (typeof r.path === "string" ? r.path === path : r.path.test(path)),
    );
    const script = route?.script ?? unrouted;
    try {
      const reply = typeof script === "function" ? await script(logged) : script;
      if (reply.hang) return;
      if (reply.delayMs) await new Promise((resolve) => realSetTimeout(resolve, reply.delayMs));
      write(response, reply);
    } catch {
      response.writeHead(500).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("The fake cloud has no port.");

  const cloud: FakeCloud = {
    origin: `http://127.0.0.1:${address.port}`,
    requests,
    route(method, path, script) {
      routes.push({ method: method.toUpperCase(), path, script });
      return cloud;
    },
    shape(path, options) {
      const shape = fakeShape(path.split("/").at(-1) ?? "rows", options);
      cloud.route("GET", path, (request) => shape.reply(request));
      return shape;
    },
    received: (count) =>
      requests.length >= count ? Promise.resolve() : new Promise((resolve) => waiters.push({ count, resolve })),
    reset() {
      generation += 1;
      routes.length = 0;
      requests.length = 0;
    },
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
  return cloud;
}

// ---- the bridge command ----

export const notAllowed = {
  code: "VALIDATION",
  message: "This cloud sync request is not allowed.",
  recoverable: true,
};
export const unreachable = {
  code: "NETWORK",
  message: "Quenmarrow could not reach cloud sync.",
  recoverable: true,
};

/** The shapes the bridge lets through, under "/v1/sync/". */
export const shapeNames = [
  "skills",
  "revisions",
  "metadata-versions",
  "favorites",
  "publishers",
  "packs",
  "collection-folders",
  "collections",
  "collection-items",
] as const;
const shapes = new Set<string>(shapeNames);
const organizationSegment = (s: string) => /^[A-Za-z0-9_-]{1,255}$/.test(s);
const uuidSegment = (s: string) => /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/.test(s);
// A segment that reads "." or ".." once each "%2e" is a dot would climb out of
// its route at a service that decodes before routing.
const dotted = (s: string) => s.toLowerCase().replaceAll("%2e", ".");
const safeSegment = (s: string) =>
  /^[A-Za-z0-9._~%-]{1,200}$/.test(s) &&
  dotted(s) !== "." &&
  dotted(s) !== ".." &&
  !s.toLowerCase().includes("%2f") &&
  !s.toLowerCase().includes("%2e%2e");

// The native bridge parses with libcurl, which keeps what the URL Standard
// would repair; so any text that the two could read differently is refused:
// bytes outside the URI characters, a fragment, a scheme without "//", and a
// user or password part (even an empty one, which URL forgets).
const uriText = /^(?:[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=]|%[0-9A-Fa-f]{2})*$/;
const plainAddress = (text: string) =>
  uriText.test(text) && !text.includes("#") && /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(text) && !/^[^:]*:\/\/[^/?]*@/.test(text);

type Route = { methods: string[]; pattern: (string | ((segment: string) => boolean))[] };
const routeTable: Route[] = [
  { methods: ["GET", "POST"], pattern: ["v1", "organizations", organizationSegment, "collections"] },
  { methods: ["POST"], pattern: ["v1", "organizations", organizationSegment, "collection-folders"] },
  { methods: ["GET", "PATCH", "DELETE"], pattern: ["v1", "organizations", organizationSegment, "collections", uuidSegment] },
  {
    methods: ["PATCH", "DELETE"],
    pattern: ["v1", "organizations", organizationSegment, "collection-folders", uuidSegment],
  },
  { methods: ["PUT"], pattern: ["v1", "organizations", organizationSegment, "collections", uuidSegment, "order"] },
  {
    methods: ["PUT", "DELETE"],
    pattern: ["v1", "organizations", organizationSegment, "collections", uuidSegment, "items", uuidSegment],
  },
  { methods: ["GET", "PATCH"], pattern: ["v1", "organizations", safeSegment, "skills", safeSegment] },
  { methods: ["PUT"], pattern: ["v1", "organizations", safeSegment, "skills", safeSegment, "favorite"] },
  {
    methods: ["POST"],
    pattern: [
      "v1",
      "organizations",
      safeSegment,
      "skills",
      safeSegment,
      "metadata-versions",
      (s) => /^[0-9]{1,12}$/.test(s),
      "restore",
    ],
  },
];

function allowedRoute(method: string, url: URL): boolean {
  // The serialized address keeps a bare "?", which the parsed search hides.
  const hasQuery = url.href.includes("?");
  const segments = url.pathname.split("/").slice(1);
  if (segments.length === 3 && segments[0] === "v1" && segments[1] === "sync") {
    return method === "GET" && shapes.has(segments[2] ?? "");
  }
  if (hasQuery) return false;
  return routeTable.some(
    (route) =>
      route.methods.includes(method) &&
      route.pattern.length === segments.length &&
      route.pattern.every((part, i) => (typeof part === "string" ? part === segments[i] : part(segments[i] ?? ""))),
  );
}

export interface BridgeRequest {
  url: string;
  method: string;
  headers: [string, string][];
  body: string | null;
}

function readRequest(value: unknown): BridgeRequest | null {
  if (typeof value !== "object" || value === null) return null;
  const { url, method, headers = [], body = null } = value as Record<string, unknown>;
  if (typeof url !== "string" || typeof method !== "string") return null;
  if (!Array.isArray(headers) || !headers.every((p) => Array.isArray(p) && p.length === 2 && p.every((s) => typeof s === "string"))) {
    return null;
  }
  if (body !== null && typeof body !== "string") return null;
  return { url, method, headers: headers as [string, string][], body };
}

/** The checked request, or null when the bridge refuses it. */
export function validate(origin: string, request: BridgeRequest): { url: URL; method: string } | null {
  const method = request.method.replace(/[a-z]/g, (c) => c.toUpperCase());
  if (!plainAddress(request.url)) return null;
  let url: URL;
  try {
    url = new URL(request.url);
  } catch {
    return null;
  }
  if (url.origin === "null" || url.origin !== new URL(origin).origin) return null;
  if (url.username !== "" || url.password !== "" || url.href.includes("#")) return null;
  if (!allowedRoute(method, url)) return null;
  if (["POST", "PUT", "PATCH"].includes(method)) {
    if (request.body !== null && Buffer.byteLength(request.body) > 1_048_576) return null;
  } else if (request.body !== null) return null;
  return { url, method };
}

const forwardedNames = new Set(["accept", "content-type", "authorization", "idempotency-key"]);

export function forwardedHeaders(pairs: [string, string][]): [string, string][] {
  const kept = new Map<string, string>();
  for (const [name, value] of pairs) {
    const lower = name.replace(/[A-Z]/g, (c) => c.toLowerCase());
    if (!forwardedNames.has(lower) || Buffer.byteLength(value) > 8192 || /[\r\n]/.test(value)) continue;
    kept.set(lower, value);
  }
  return [...kept].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

const droppedResponseHeaders = new Set([
  "set-cookie",
  "connection",
  "keep-alive",
  "content-length",
  "content-encoding",
  "transfer-encoding",
]);

function returnedHeaders(raw: string[]): [string, string][] {
  const pairs: [string, string][] = [];
  for (let i = 0; i + 1 < raw.length; i += 2) {
    const name = raw[i]!.toLowerCase();
    const value = raw[i + 1]!;
    if (droppedResponseHeaders.has(name) || !/^[\t\x20-\x7e]*$/.test(value)) continue;
    pairs.push([name, value]);
  }
  return pairs;
}

function forward(url: URL, method: string, headers: [string, string][], body: string | null): Promise<Envelope> {
  return new Promise((resolve) => {
    const outgoing = httpRequest(url, { method, headers: Object.fromEntries(headers), agent: false }, (incoming) => {
      readBody(incoming).then(
        (bytes) => {
          let text: string;
          try {
            text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
          } catch {
            resolve(fail(unreachable));
            return;
          }
          resolve(ok({ status: incoming.statusCode, headers: returnedHeaders(incoming.rawHeaders), body: text }));
        },
        () => resolve(fail(unreachable)),
      );
    });
    outgoing.on("error", () => resolve(fail(unreachable)));
    outgoing.end(body ?? undefined);
  });
}

/** A script for "cloud_sync_fetch" (FakeCore or installFakeBridge) that forwards to `cloud`. */
export function bridgeTo(cloud: Pick<FakeCloud, "origin">): (args: Record<string, unknown>) => Promise<Envelope> {
  return async (args) => {
    const request = readRequest(args.request);
    const checked = request && validate(cloud.origin, request);
    if (!request || !checked) return fail(notAllowed);
    return forward(checked.url, checked.method, forwardedHeaders(request.headers), request.body);
  };
}
