// Shape endpoints for the fake cloud, in the shape-stream client's protocol:
// the first request at offset -1 gets every row; later requests at "N_0" get
// the log from entry N; live requests wait (a bounded time) for new entries.
// Answers carry the handle, offset and schema headers (live ones also the
// cursor), change messages with their operation and transaction ids, and the
// up-to-date control. A request with another handle gets 409 and the current
// handle. Tests change rows, rotate the handle and hold answers.
import type { CloudReply, LoggedRequest } from "./fakeCloud";

type Operation = "insert" | "update" | "delete";
interface Entry {
  operation: Operation;
  row: Record<string, unknown>;
  txid: number | null;
}

export interface FakeShape {
  readonly handle: string;
  /** The requests this shape answered, as their query parameters. */
  readonly requests: URLSearchParams[];
  insert(row: Record<string, unknown>, txid?: number): void;
  update(row: Record<string, unknown>, txid?: number): void;
  delete(row: Record<string, unknown>, txid?: number): void;
  /** A new handle: clients at the old one get 409 and reload from -1. */
  rotate(): void;
  /** Holds every answer until `release`. */
  hold(): void;
  release(): void;
  reply(request: LoggedRequest): Promise<CloudReply>;
}

export interface FakeShapeOptions {
  /** The column, or the function of the row, that keys the shape's rows. */
  key?: string | ((row: Record<string, unknown>) => string);
  /** How long a live request waits for a change. */
  liveWaitMs?: number;
}

let handles = 0;
const realSetTimeout = globalThis.setTimeout;

export function fakeShape(table: string, options: FakeShapeOptions = {}): FakeShape {
  const key = options.key ?? "id";
  const keyOf = typeof key === "function" ? key : (row: Record<string, unknown>) => String(row[key]);
  const liveWaitMs = options.liveWaitMs ?? 300;
  let handle = `${table}-${++handles}`;
  let log: Entry[] = [];
  let cursor = 0;
  let held: Promise<void> | null = null;
  let releaseHeld = () => {};
  let wake: (() => void)[] = [];
  const requests: URLSearchParams[] = [];

  const append = (operation: Operation, row: Record<string, unknown>, txid?: number) => {
    log.push({ operation, row: structuredClone(row), txid: txid ?? null });
    for (const resolve of wake.splice(0)) resolve();
  };

  const message = ({ operation, row, txid }: Entry) => ({
    key: `"public"."${table}"/"${keyOf(row)}"`,
    value: row,
    headers: { operation, relation: ["public", table], ...(txid === null ? {} : { txids: [txid] }) },
  });

  const answer = (from: number, live: boolean): CloudReply => {
    const headers: [string, string][] = [
      ["electric-handle", handle],
      ["electric-offset", `${log.length}_0`],
      ["electric-up-to-date", ""],
      ["content-type", "application/json"],
    ];
    if (live) headers.push(["electric-cursor", String(++cursor)]);
    else headers.push(["electric-schema", "{}"]);
    const body = [...log.slice(from).map(message), { headers: { control: "up-to-date" } }];
    return { status: 200, headers, body: JSON.stringify(body) };
  };

  // The rows as they stand, as inserts: what a new handle starts from.
  const compacted = (): Entry[] => {
    const rows = new Map<string, Record<string, unknown>>();
    for (const entry of log) {
      const id = keyOf(entry.row);
      if (entry.operation === "delete") rows.delete(id);
      else rows.set(id, { ...rows.get(id), ...entry.row });
    }
    return [...rows.values()].map((row) => ({ operation: "insert", row, txid: null }));
  };

  return {
    get handle() {
      return handle;
    },
    requests,
    insert: (row, txid) => append("insert", row, txid),
    update: (row, txid) => append("update", row, txid),
    delete: (row, txid) => append("delete", row, txid),
    rotate() {
      handle = `${table}-${++handles}`;
      log = compacted();
      for (const resolve of wake.splice(0)) resolve();
    },
    hold() {
      held ??= new Promise((resolve) => (releaseHeld = resolve));
    },
    release() {
      releaseHeld();
      held = null;
    },
    async reply(request) {
      const params = new URL(request.url, "http://127.0.0.1").searchParams;
      requests.push(params);
      if (held) await held;
      const offset = params.get("offset") ?? "-1";
      if (offset === "-1") return answer(0, false);
      const asked = params.get("handle");
      const from = Number.parseInt(offset, 10);
      if (asked !== handle || !Number.isInteger(from) || from > log.length) {
        return { status: 409, headers: [["electric-handle", handle]], body: JSON.stringify([{ headers: { control: "must-refetch" } }]) };
      }
      const live = params.get("live") === "true";
      if (live && from === log.length) {
        await new Promise<void>((resolve) => {
          wake.push(resolve);
          realSetTimeout(resolve, liveWaitMs);
        });
        if (asked !== handle) {
          return { status: 409, headers: [["electric-handle", handle]], body: JSON.stringify([{ headers: { control: "must-refetch" } }]) };
        }
      }
      return answer(from, live);
    },
  };
}
