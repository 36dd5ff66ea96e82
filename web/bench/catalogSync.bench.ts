// Catalog cache benchmark: an initial sync of 10,000 skill-shaped rows through
// the persistence store, the catalog connection and the SQL test host, against
// the sqlite3 shell importing the same rows from a generated SQL script in one
// transaction, measured in the same run. Prints our time as a ratio to it.
// Run: QUENMARROW_SQL_HOST=../build/test/qm_sql_host npm run bench:sync
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { invoke } from "../src/api/shim/core";
import { z } from "../src/records/zod";
import { catalogConnection, createPersistence } from "../src/sync/persistence";
import { createCollection, type ShapePosition, type SyncSink } from "../src/sync/store";
import { installFakeBridge } from "../tests/support/fakeBridge";
import { answerCatalogCommands, startSqlHost } from "../tests/support/sqlHost";

const ROWS = 10_000;
const RUNS = 5;

const Skill = z.looseObject({ id: z.string() });
type Skill = Record<string, unknown> & { id: string };

function skill(n: number): Skill {
  return {
    id: `skill-${n}`,
    organization_id: "org-1",
    slug: `skill-${n}`,
    title: `Skill number ${n}`,
    description: `Helps with task ${n}: reads files, edits them and writes a short report of what changed.`,
    publisher_id: `publisher-${n % 50}`,
    pack_id: n % 3 === 0 ? null : `pack-${n % 20}`,
    category: ["coding", "writing", "review"][n % 3],
    tags: ["alpha", "beta", `tag-${n % 30}`],
    latest_revision_id: `0f4c1a9e-5d2b-4c7e-8a31-${String(n).padStart(12, "0")}`,
    content_hash: "ab".repeat(32),
    updated_at: "2026-03-01T12:00:00Z",
  };
}

const sqlText = (text: string) => `'${text.replaceAll("'", "''")}'`;

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function main() {
  const host = await startSqlHost();
  const bridge = installFakeBridge();
  let user = 0;
  answerCatalogCommands(bridge, host, () => ({ serverOrigin: "http://127.0.0.1:1", userId: `bench-${user}` }));
  const rows = Array.from({ length: ROWS }, (_, n) => skill(n));

  const ours = async () => {
    user += 1;
    const { database } = (await invoke("cloud_sync_account")) as { database: string };
    let sink: SyncSink<Skill> | null = null;
    const skills = createCollection<Skill>({
      id: "skills|bench",
      getKey: (s) => s.id,
      schema: Skill,
      schemaVersion: 2,
      persistence: createPersistence(catalogConnection(database)),
      sync: { start: (s: SyncSink<Skill>) => ((sink = s), () => {}) },
    });
    await skills.preload();
    const start = performance.now();
    for (const value of rows) sink!.write({ type: "insert", value, txids: ["1"] });
    await sink!.commit({ handle: "h", offset: `${ROWS}_0` } satisfies ShapePosition);
    const elapsed = performance.now() - start;
    if (skills.status !== "ready") throw new Error(`sync failed: ${String(skills.error)}`);
    await catalogConnection(database).close();
    return elapsed;
  };

  const script = [
    "CREATE TABLE qm_rows (collection_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (collection_id, key));",
    "BEGIN;",
    ...rows.map((r) => `INSERT INTO qm_rows VALUES ('skills|bench', ${sqlText(r.id)}, ${sqlText(JSON.stringify(r))});`),
    "COMMIT;",
  ].join("\n");
  let baselineRuns = 0;
  const baseline = () => {
    const file = join(host.folder, `baseline-${++baselineRuns}.sqlite`);
    const scriptFile = `${file}.sql`;
    writeFileSync(scriptFile, script);
    const start = performance.now();
    const result = spawnSync("sqlite3", [file, `.read ${scriptFile}`], { encoding: "utf8" });
    const elapsed = performance.now() - start;
    if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr}`);
    return elapsed;
  };

  await ours();
  baseline();
  const oursTimes: number[] = [];
  const baseTimes: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    oursTimes.push(await ours());
    baseTimes.push(baseline());
  }
  const [a, b] = [median(oursTimes), median(baseTimes)];
  console.log(`initial sync of ${ROWS} rows: ${a.toFixed(1)} ms; sqlite3 import ${b.toFixed(1)} ms; ratio ${(a / b).toFixed(2)} (goal <= 10)`);
  bridge.remove();
  await host.close();
}

await main();
