// Spawns the SQL test host (qm_sql_host, path in QUENMARROW_SQL_HOST) and
// speaks its line protocol; `sqlScripts` answers the page's SQL and catalog
// account commands through it, as the shell does: plain-text rejections, the
// account's pool registered on a file, other catalog pools closed.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fail, ok, type Envelope } from "./fakeBridge";

export const catalogPrefix = "sqlite:catalog-";

export interface SqlHost {
  /** Answers the host's result, or rejects with its error text. */
  request(op: string, fields?: Record<string, unknown>): Promise<unknown>;
  /** The authorizer's denials since the last call. */
  denials(): Promise<string[]>;
  /** A folder for this host's database files, removed on close. */
  folder: string;
  close(): Promise<void>;
}

export function sqlHostPath(): string {
  const path = process.env.QUENMARROW_SQL_HOST;
  if (!path) throw new Error("the SQL test host is not built");
  return path;
}

export async function startSqlHost(): Promise<SqlHost> {
  const child: ChildProcessWithoutNullStreams = spawn(sqlHostPath(), [], { stdio: ["pipe", "pipe", "pipe"] });
  const folder = mkdtempSync(join(tmpdir(), "qm-sql-host-"));
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let next = 0;
  let exited = false;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line) as { id: number; ok: boolean; result?: unknown; error?: string };
    const waiter = pending.get(reply.id);
    pending.delete(reply.id);
    if (reply.ok) waiter?.resolve(reply.result);
    else waiter?.reject(reply.error);
  });
  const exit = new Promise<void>((resolve) =>
    child.on("exit", () => {
      exited = true;
      for (const waiter of pending.values()) waiter.reject("the SQL test host exited");
      pending.clear();
      resolve();
    }),
  );
  await new Promise<void>((resolve, reject) => {
    child.once("spawn", resolve);
    child.once("error", reject);
  });

  const request: SqlHost["request"] = (op, fields = {}) =>
    new Promise((resolve, reject) => {
      if (exited) return reject("the SQL test host exited");
      const id = ++next;
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    });
  return {
    request,
    denials: async () => (await request("denials")) as string[],
    folder,
    async close() {
      child.stdin.end();
      await exit;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

export function catalogName(serverOrigin: string, userId: string): string {
  const digest = createHash("sha256").update(serverOrigin).update(Buffer.from([0])).update(userId).digest("hex");
  return `${catalogPrefix}${digest.slice(0, 32)}.sqlite`;
}

export type Handler = (args: Record<string, unknown>) => Promise<Envelope>;

const asText = (error: unknown) => (typeof error === "string" ? error : String(error));

/** The account whose catalog pool `cloud_sync_account` opens; settable per test. */
export interface CatalogAccount {
  serverOrigin: string;
  userId: string;
}

export function sqlScripts(host: SqlHost, account: () => CatalogAccount): Record<string, Handler> {
  const forward = (op: "execute" | "select"): Handler => async (args) => {
    try {
      return ok(await host.request(op, { db: args.db, query: args.query, values: args.values ?? [] }));
    } catch (error) {
      return fail(asText(error));
    }
  };
  return {
    "plugin:sql|execute": forward("execute"),
    "plugin:sql|select": forward("select"),
    async cloud_sync_account() {
      const { serverOrigin, userId } = account();
      const database = catalogName(serverOrigin, userId);
      try {
        await host.request("register", { name: database, file: join(host.folder, database.slice(catalogPrefix.length)) });
      } catch {
        return fail("cloud sync cache could not be opened");
      }
      await host.request("close_pools", { prefix: catalogPrefix, keep: database });
      return ok({ serverOrigin, userId, database });
    },
    async cloud_sign_out() {
      await host.request("close_pools", { prefix: catalogPrefix });
      return ok({ signedIn: false, state: "signed_out" });
    },
  };
}

/** Gives a stand-in bridge the SQL service and catalog account commands. */
export function answerCatalogCommands(
  bridge: { answer(cmd: string, handler: Handler): void },
  host: SqlHost,
  account: () => CatalogAccount,
): void {
  for (const [cmd, handler] of Object.entries(sqlScripts(host, account))) bridge.answer(cmd, handler);
}
