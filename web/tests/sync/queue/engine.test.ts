// The queue engine on its own, with a memory outbox and fake timers (only
// setTimeout and the clock): the retry decision and delays, lines, leadership
// and connectivity, storage errors, roll-back and disposal.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NonRetriableError, RetriableError, SyncBugError } from "../../../src/cloud/errors";
import { z } from "../../../src/records/zod";
import { createCollection } from "../../../src/sync/store";
import {
  QueueEngine,
  retryDelayMs,
  type EngineSettings,
  type Mutation,
  type Outbox,
  type StoredTransaction,
} from "../../../src/sync/queue/engine";
import { connectivitySwitch, grantedLeadership } from "./setup";

const Row = z.object({ id: z.string(), title: z.string() });
type Row = z.infer<typeof Row>;

function memoryOutbox(failWith?: Error) {
  const records = new Map<string, StoredTransaction>();
  const puts: string[] = [];
  const outbox: Outbox = {
    list: async () => [...records.values()],
    put: async (record) => {
      puts.push(record.id);
      if (failWith) throw failWith;
      records.set(record.id, structuredClone(record));
    },
    remove: async (id) => void records.delete(id),
    getText: async () => undefined,
    putText: async () => {},
    removeKey: async () => {},
    close: () => {},
  };
  return { outbox, records, puts };
}

function engineWith(mutation: Mutation, settings: Partial<EngineSettings> = {}) {
  const rows = createCollection<Row>({ id: "rows", getKey: (row) => row.id, schema: Row });
  const storage = memoryOutbox();
  const storageErrors: string[] = [];
  const engine = new QueueEngine({
    collections: { rows },
    mutations: { write: mutation },
    outbox: storage.outbox,
    leadership: grantedLeadership(),
    connectivity: connectivitySwitch(true),
    retryDecision: () => undefined,
    lineOf: (record) => String(record.metadata.line ?? "one"),
    onStorageError: (message) => storageErrors.push(message),
    random: () => 1,
    ...settings,
  });
  return { engine, rows, storage, storageErrors };
}

function queued(engine: QueueEngine, line = "one", title = "local") {
  const handle = engine.createTransaction("write", { line });
  handle.mutate([{ collection: "rows", type: "upsert", key: line, value: { id: line, title } }]);
  const done = handle.commit();
  done.catch(() => {});
  return { handle, done };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("retry decision", () => {
  const abort = new DOMException("aborted", "AbortError");
  const cases: [string, unknown, boolean][] = [
    ["a retriable error", new RetriableError("http_503"), true],
    ["a plain network failure", new TypeError("fetch failed"), true],
    ["a non-retriable error", new NonRetriableError("slug_taken"), false],
    ["a contract fault", new SyncBugError("invalid_write_ack"), false],
    ["an abort", abort, false],
    ...["400", "401", "403", "422"].map((status): [string, unknown, boolean] => [
      `a message with ${status}`,
      new Error(`status ${status}`),
      false,
    ]),
  ];
  it.each(cases)("%s is retried: %s", async (_case, error, retried) => {
    let calls = 0;
    const { engine, rows } = engineWith(async () => {
      calls += 1;
      if (calls === 1) throw error;
    });
    await engine.start();
    const { done } = queued(engine);
    expect(rows.get("one")?.title).toBe("local");
    await vi.advanceTimersByTimeAsync(1400);
    if (retried) {
      await expect(done).resolves.toBeUndefined();
      expect(calls).toBe(2);
    } else {
      await expect(done).rejects.toBe(error);
      expect(calls).toBe(1);
      expect(rows.get("one")).toBeUndefined();
    }
    expect(engine.pendingCount).toBe(0);
  });

  it("the program's decision comes first", async () => {
    let calls = 0;
    const { engine } = engineWith(
      async () => {
        if (++calls === 1) throw new Error("http 401");
      },
      { retryDecision: () => "retry" },
    );
    await engine.start();
    const { done } = queued(engine);
    await vi.advanceTimersByTimeAsync(1400);
    await expect(done).resolves.toBeUndefined();
    expect(calls).toBe(2);
  });

  it.each([
    [0, 0, 1000],
    [0, 1, 1300],
    [1, 0.5, 2300],
    [6, 0, 60_000],
    [40, 1, 78_000],
  ])("retry %i waits %f of the random part: %i ms", (n, random, delay) => {
    expect(retryDelayMs(n, () => random)).toBe(delay);
  });

  it("waits the growing delay between tries, storing the record at each retry", async () => {
    const times: number[] = [];
    const { engine, storage } = engineWith(async () => {
      times.push(Date.now());
      if (times.length <= 2) throw new RetriableError("http_503");
    });
    await engine.start();
    const { handle, done } = queued(engine);
    await vi.advanceTimersByTimeAsync(10_000);
    await expect(done).resolves.toBeUndefined();
    expect(times.slice(1).map((t, i) => t - times[i]!)).toEqual([1300, 2600]);
    expect(storage.puts.filter((id) => id === handle.record.id)).toHaveLength(3);
    expect(storage.records.size).toBe(0);
  });
});

describe("running", () => {
  it("runs one line in order and separate lines side by side", async () => {
    const log: string[] = [];
    const { engine } = engineWith(async (record) => {
      log.push(`start ${String(record.metadata.line)} ${record.sequence}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
      log.push(`end ${String(record.metadata.line)} ${record.sequence}`);
    });
    await engine.start();
    const a1 = queued(engine, "a");
    const a2 = queued(engine, "a", "again");
    const b = queued(engine, "b");
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all([a1.done, a2.done, b.done]);
    const [s1, s2, s3] = [a1, a2, b].map(({ handle }) => handle.record.sequence);
    expect(log).toEqual([`start a ${s1}`, `start b ${s3}`, `end a ${s1}`, `start a ${s2}`, `end b ${s3}`, `end a ${s2}`]);
  });

  it("runs nothing offline or without leadership, and runs when connectivity returns", async () => {
    const online = connectivitySwitch(false);
    let calls = 0;
    const { engine } = engineWith(async () => void (calls += 1), { connectivity: online });
    await engine.start();
    const { done } = queued(engine);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toBe(0);
    online.set(true);
    await done;
    expect(calls).toBe(1);

    const follower = engineWith(async () => void (calls += 1), {
      leadership: { isLeader: () => false, requestLeadership: async () => false, subscribe: () => () => {} },
    });
    await follower.engine.start();
    queued(follower.engine);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toBe(1);
    expect(follower.engine.pendingCount).toBe(1);
  });

  it("reports a storage error and still runs the write", async () => {
    const rows = createCollection<Row>({ id: "rows", getKey: (row) => row.id, schema: Row });
    const failing = memoryOutbox(new Error("The quota has been exceeded."));
    const errors: string[] = [];
    const { engine } = engineWith(async () => {}, {
      collections: { rows },
      outbox: failing.outbox,
      onStorageError: (message) => errors.push(message),
    });
    await engine.start();
    await queued(engine).done;
    expect(errors).toEqual(["The quota has been exceeded."]);
  });

  it("after disposal nothing runs, is stored or is timed", async () => {
    let calls = 0;
    const { engine, storage } = engineWith(async () => {
      calls += 1;
      throw new RetriableError("http_503");
    });
    await engine.start();
    const { done } = queued(engine);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toBe(1);
    const puts = storage.puts.length;
    engine.dispose();
    await expect(done).rejects.toThrow("sync_stopped");
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect([calls, storage.puts.length, storage.records.size]).toEqual([1, puts, 1]);
  });

  it("replays stored transactions at start with their change shown until they end", async () => {
    const first = engineWith(async () => {
      throw new RetriableError("http_503");
    });
    await first.engine.start();
    const { handle } = queued(first.engine, "one", "stored");
    await vi.advanceTimersByTimeAsync(10);
    first.engine.dispose();

    let release!: () => void;
    const seen: string[] = [];
    const second = engineWith(
      (record) => {
        seen.push(record.idempotencyKey);
        return new Promise<void>((resolve) => (release = resolve));
      },
      { outbox: first.storage.outbox },
    );
    await second.engine.start();
    expect(second.rows.get("one")?.title).toBe("stored");
    expect(seen).toEqual([handle.record.idempotencyKey]);
    release();
    await vi.advanceTimersByTimeAsync(10);
    expect(second.engine.pendingCount).toBe(0);
    expect(first.storage.records.size).toBe(0);
  });
});
