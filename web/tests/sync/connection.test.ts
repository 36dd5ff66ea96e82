// The catalog connection over a scripted bridge: the placeholder rewrite, the
// name check, the page-wide map, answer checks, and the statements a
// transaction or savepoint sends when its work succeeds or fails.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { catalogConnection } from "../../src/sync/persistence/connection";
import { numberPlaceholders } from "../../src/sync/persistence/placeholders";
import { fail, installFakeBridge, ok, type FakeBridge } from "../support/fakeBridge";

const name = "sqlite:catalog-0123456789abcdef0123456789abcdef.sqlite";
let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer("plugin:sql|execute", (args) => (String(args.query).includes("boom") ? fail("no such table: boom") : ok([1, 0])));
  bridge.answer("plugin:sql|select", () => ok([]));
});
afterEach(async () => {
  await catalogConnection(name).close();
  bridge.remove();
});

const sent = () => bridge.calls.map((c) => String(c.args.query));

describe("placeholders", () => {
  it.each([
    ["INSERT INTO t VALUES (?, '?', \"?\") -- ?\n/* ? */ ?", "INSERT INTO t VALUES ($1, '?', \"?\") -- ?\n/* ? */ $2"],
    ["SELECT ?, ?, ?", "SELECT $1, $2, $3"],
    ["SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"],
    ["SELECT [a?b], `c?`, ? -- tail ?", "SELECT [a?b], `c?`, $1 -- tail ?"],
    ["SELECT '?", "SELECT '?"],
  ])("%j", (input, output) => expect(numberPlaceholders(input)).toBe(output));
});

describe("catalogConnection", () => {
  it("refuses a name outside the catalog prefix before any call", () => {
    expect(() => catalogConnection("catalog-x")).toThrow("catalog_cache_name_invalid");
    expect(bridge.calls).toEqual([]);
  });

  it("keeps one object per name until close, then makes a new one without closing the pool", async () => {
    const first = catalogConnection(name);
    expect(catalogConnection(name)).toBe(first);
    expect(await first.close()).toBe(true);
    expect(catalogConnection(name)).not.toBe(first);
    expect(bridge.calls).toEqual([]);
  });

  it("sends db, the numbered query and the values", async () => {
    await catalogConnection(name).execute("DELETE FROM t WHERE a = ? AND b = ?", ["x", 2]);
    await catalogConnection(name).select("SELECT 1");
    expect(bridge.calls).toEqual([
      { cmd: "plugin:sql|execute", args: { db: name, query: "DELETE FROM t WHERE a = $1 AND b = $2", values: ["x", 2] } },
      { cmd: "plugin:sql|select", args: { db: name, query: "SELECT 1", values: [] } },
    ]);
  });

  it.each([
    ["select", {}, "plugin:sql|select"],
    ["select", null, "plugin:sql|select"],
    ["execute", [1], "plugin:sql|execute"],
    ["execute", [1, 1.5], "plugin:sql|execute"],
    ["execute", { 0: 1, 1: 2 }, "plugin:sql|execute"],
  ] as const)("fails a %s answered %j", async (op, answer, cmd) => {
    bridge.answer(cmd, () => ok(answer));
    await expect(catalogConnection(name)[op]("SELECT 1")).rejects.toThrow(/answered/);
  });

  it("rejects with the shell's text", async () => {
    await expect(catalogConnection(name).execute("DELETE FROM boom")).rejects.toThrow("no such table: boom");
  });
});

describe("transactions", () => {
  it("rolls back only the failing savepoint and commits the outer transaction", async () => {
    const db = catalogConnection(name);
    await db.transaction(async (tx) => {
      await tx.execute("INSERT INTO a VALUES (1)");
      await tx.transaction(async (inner) => inner.execute("INSERT INTO boom VALUES (1)")).catch(() => undefined);
      await tx.transaction(async (inner) => inner.execute("INSERT INTO a VALUES (2)"));
    });
    expect(sent()).toEqual([
      "BEGIN IMMEDIATE",
      "INSERT INTO a VALUES (1)",
      "SAVEPOINT qm_sp_1",
      "INSERT INTO boom VALUES (1)",
      "ROLLBACK TO SAVEPOINT qm_sp_1",
      "RELEASE SAVEPOINT qm_sp_1",
      "SAVEPOINT qm_sp_2",
      "INSERT INTO a VALUES (2)",
      "RELEASE SAVEPOINT qm_sp_2",
      "COMMIT",
    ]);
  });

  it("sends ROLLBACK for a failing transaction, passes the failure on and runs the next queued statement", async () => {
    const db = catalogConnection(name);
    const failing = db.transaction(async (tx) => tx.execute("UPDATE boom SET a = 1"));
    const next = db.execute("INSERT INTO a VALUES (3)");
    await expect(failing).rejects.toThrow("no such table: boom");
    await next;
    expect(sent()).toEqual(["BEGIN IMMEDIATE", "UPDATE boom SET a = 1", "ROLLBACK", "INSERT INTO a VALUES (3)"]);
  });

  it("holds the queue for the whole transaction", async () => {
    const db = catalogConnection(name);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const tx = db.transaction(async (scope) => {
      await scope.execute("INSERT INTO a VALUES (1)");
      await gate;
      await scope.execute("INSERT INTO a VALUES (2)");
    });
    const outside = db.execute("INSERT INTO a VALUES (9)");
    await new Promise((resolve) => setTimeout(resolve, 10));
    release();
    await Promise.all([tx, outside]);
    expect(sent()).toEqual(["BEGIN IMMEDIATE", "INSERT INTO a VALUES (1)", "INSERT INTO a VALUES (2)", "COMMIT", "INSERT INTO a VALUES (9)"]);
  });
});
