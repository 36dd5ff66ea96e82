// The SQL test host itself: a hardened pool on a file, the service's rejection
// texts, the guard's denials and the closing of pools by prefix.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { join } from "node:path";
import { startSqlHost, type SqlHost } from "../support/sqlHost";

const a = "sqlite:catalog-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.sqlite";
const b = "sqlite:catalog-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.sqlite";
let host: SqlHost;

beforeAll(async () => {
  host = await startSqlHost();
  for (const name of [a, b]) await host.request("register", { name, file: join(host.folder, name.slice(15)) });
});
afterAll(() => host.close());

describe("the SQL test host", () => {
  it("runs statements with numbered values and answers rows", async () => {
    expect(await host.request("execute", { db: a, query: "CREATE TABLE t (k TEXT, v INTEGER)" })).toEqual([0, 0]);
    expect(await host.request("execute", { db: a, query: "INSERT INTO t VALUES ($1, $2)", values: ["x", 7] })).toEqual([1, 1]);
    expect(await host.request("select", { db: a, query: "SELECT k, v FROM t" })).toEqual([{ k: "x", v: 7 }]);
  });

  it.each([
    ["ATTACH DATABASE 'x' AS y", "attach x"],
    ["PRAGMA journal_mode", "pragma journal_mode"],
    ["SELECT load_extension('x')", "function load_extension"],
  ])("denies %j and records it", async (query, denial) => {
    await expect(host.request("execute", { db: a, query })).rejects.toMatch(/not authorized|prohibited/);
    expect(await host.denials()).toEqual([denial]);
  });

  it("admits the schema pragmas", async () => {
    expect(await host.request("select", { db: a, query: "PRAGMA table_info(t)" })).toHaveLength(2);
    expect(await host.denials()).toEqual([]);
  });

  it("closes pools by prefix, keeping one, and rolls back an open transaction", async () => {
    await host.request("execute", { db: b, query: "CREATE TABLE u (v)" });
    await host.request("execute", { db: b, query: "BEGIN IMMEDIATE" });
    await host.request("execute", { db: b, query: "INSERT INTO u VALUES (1)" });
    await host.request("rollback");
    expect(await host.request("select", { db: b, query: "SELECT count(*) AS n FROM u" })).toEqual([{ n: 0 }]);
    await host.request("close_pools", { prefix: "sqlite:catalog-", keep: a });
    await expect(host.request("select", { db: b, query: "SELECT 1" })).rejects.toBeTypeOf("string");
    expect(await host.request("select", { db: a, query: "SELECT 1 AS one" })).toEqual([{ one: 1 }]);
  });
});
