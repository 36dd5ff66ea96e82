// Library view benchmark: 10,000 skills with their revisions, favourites,
// publishers and packs, each collection fed one synced batch, the view built
// from them; then one changed revision. The baseline is the sqlite3 shell
// running the same four-left-join SELECT over the same rows (its own timer,
// the statement alone), in the same run. Prints both ratios.
// Run: npm run bench:library
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { definitions, libraryView } from "../src/sync/collections";
import { createCollection, type Collection, type SyncSink } from "../src/sync/store";
import { favoriteRow, ids, packRow, publisherRow, revisionRow, skillRow } from "../tests/support/catalogRows";

const SKILLS = 10_000;
const PUBLISHERS = 50;
const PACKS = 200;
const RUNS = 7;

type Row = Record<string, unknown>;

const skills = Array.from({ length: SKILLS }, (_, n) =>
  skillRow(n, {
    title: `Skill number ${n}`,
    description: `Helps with task ${n}: reads files, edits them and writes a short report.`,
    publisher_id: ids.publisher(n % PUBLISHERS),
    pack_id: n % 3 === 0 ? null : ids.pack(n % PACKS),
    category: ["coding", "writing", "review"][n % 3],
    tags: ["alpha", "beta", `tag-${n % 30}`],
    current_revision_id: ids.revision(n),
  }),
);
const revisions = skills.map((_, n) => revisionRow(n, n, { version: 1 + (n % 5), total_bytes: 1000 + n }));
const favorites = skills.filter((_, n) => n % 4 === 0).map((_, i) => favoriteRow(i * 4));
const publishers = Array.from({ length: PUBLISHERS }, (_, n) => publisherRow(n));
const packs = Array.from({ length: PACKS }, (_, n) => packRow(n, n % PUBLISHERS));

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/** A synced collection fed by hand, without storage. */
function fed<T>(definition: { kind: string; key(row: T): string; schema: never }) {
  let sink: SyncSink<T> | null = null;
  const collection = createCollection<T>({
    id: definition.kind,
    getKey: definition.key,
    schema: definition.schema,
    sync: { start: (s) => ((sink = s), () => {}) },
  });
  void collection.preload();
  const batch = (rows: Row[], type: "insert" | "update" = "insert") => {
    for (const value of rows) sink!.write({ type, value: value as T });
    return sink!.commit(null);
  };
  return { collection, batch };
}

async function ours(): Promise<{ build: number; update: number }> {
  const s = fed(definitions.skills as never);
  const r = fed(definitions.revisions as never);
  const f = fed(definitions.favorites as never);
  const p = fed(definitions.publishers as never);
  const k = fed(definitions.packs as never);
  await Promise.resolve();
  const view = libraryView("library", {
    skills: s.collection as Collection<never>,
    revisions: r.collection as Collection<never>,
    favorites: f.collection as Collection<never>,
    publishers: p.collection as Collection<never>,
    packs: k.collection as Collection<never>,
  });
  const started = performance.now();
  await s.batch(skills);
  await r.batch(revisions);
  await f.batch(favorites);
  await p.batch(publishers);
  await k.batch(packs);
  const build = performance.now() - started;
  if (view.size !== SKILLS) throw new Error(`the view has ${view.size} rows`);

  const changed = { ...revisions[SKILLS / 2]!, version: 99, content_hash: "c".repeat(64) };
  const before = performance.now();
  await r.batch([changed], "update");
  const update = performance.now() - before;
  if (view.get(ids.skill(SKILLS / 2))?.revision_version !== 99) throw new Error("the view missed the change");
  await view.cleanup();
  return { build, update };
}

const sqlValue = (value: unknown) =>
  value === null || value === undefined
    ? "NULL"
    : typeof value === "number"
      ? String(value)
      : `'${(typeof value === "string" ? value : JSON.stringify(value)).replaceAll("'", "''")}'`;

function table(name: string, rows: Row[], key: string): string {
  const columns = Object.keys(rows[0]!);
  const head = `CREATE TABLE ${name} (${columns.map((c) => (c === key ? `${c} TEXT PRIMARY KEY` : c)).join(", ")});`;
  return [head, ...rows.map((row) => `INSERT INTO ${name} VALUES (${columns.map((c) => sqlValue(row[c])).join(", ")});`)].join("\n");
}

const select = `SELECT s.*, r.version AS revision_version, r.content_hash, r.total_bytes,
  pub.name AS publisher_name, pk.name AS pack_name, pk.publisher_id AS pack_publisher_id,
  pk.sort_order AS pack_sort_order, pk.team_id AS pack_team_id, f.skill_id AS favorite_skill_id
  FROM skills s
  LEFT JOIN revisions r ON r.id = s.current_revision_id
  LEFT JOIN favorites f ON f.skill_id = s.id
  LEFT JOIN publishers pub ON pub.id = s.publisher_id
  LEFT JOIN packs pk ON pk.id = s.pack_id;`;

function baseline(folder: string): number {
  const database = join(folder, "library.sqlite");
  const script = join(folder, "select.sql");
  writeFileSync(script, [".output /dev/null", ".timer on", select, ".timer off"].join("\n"));
  const result = spawnSync("sqlite3", [database, `.read ${script}`], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr}`);
  const real = /Run Time: real ([0-9.]+)/.exec(result.stdout + result.stderr);
  if (!real) throw new Error(`sqlite3 printed no timer: ${result.stdout}${result.stderr}`);
  return Number(real[1]) * 1000;
}

async function main() {
  const folder = mkdtempSync(join(tmpdir(), "qm-library-bench-"));
  try {
    const load = [
      "BEGIN;",
      table("skills", skills, "id"),
      table("revisions", revisions, "id"),
      table("favorites", favorites, "skill_id"),
      table("publishers", publishers, "id"),
      table("packs", packs, "id"),
      "COMMIT;",
    ].join("\n");
    writeFileSync(join(folder, "load.sql"), load);
    const loaded = spawnSync("sqlite3", [join(folder, "library.sqlite"), `.read ${join(folder, "load.sql")}`], { encoding: "utf8" });
    if (loaded.status !== 0) throw new Error(`sqlite3 failed: ${loaded.stderr}`);

    await ours();
    baseline(folder);
    const builds: number[] = [];
    const updates: number[] = [];
    const selects: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      const { build, update } = await ours();
      builds.push(build);
      updates.push(update);
      selects.push(baseline(folder));
    }
    const [b, u, q] = [median(builds), median(updates), median(selects)];
    console.log(
      `library view of ${SKILLS} skills: build ${b.toFixed(1)} ms, one changed revision ${u.toFixed(2)} ms; ` +
        `sqlite3 four-left-join SELECT ${q.toFixed(1)} ms`,
    );
    console.log(`ratio build ${(b / q).toFixed(2)} (goal <= 5); ratio update ${(u / q).toFixed(3)} (goal <= 1)`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
