// Library views benchmark in Chromium on the built entry page: (a) from the
// get_app_state answer (JSON text) to the painted "Skills" table of 5,000
// skills, (b) one search keystroke to the painted ~50-row table. Baseline, in
// the same page and run: schema parsing of the same payload plus a plain React
// list of the 5,000 titles. Prints medians and the ratios.
// Run: npm run bench:views (builds the page first).
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, startHarness } from "../tests/browser/harness";
import { buildEntryPages } from "../tests/browser/harness/entryPages";
import { entryPagesDistVariable } from "../tests/browser/harness/paths";
import * as sample from "../tests/support/records";

const count = 5000;
const rounds = 9;

function payload(): string {
  const publishers = Array.from({ length: 50 }, (_, i) =>
    sample.publisher({ id: `pub-${i}`, displayName: `Publisher ${i}` }),
  );
  const skills = Array.from({ length: count }, (_, i) =>
    sample.skillSummary({
      id: `skill-${i}`,
      title: `Skill ${String(i).padStart(4, "0")} ${i % 100 === 7 ? "quill" : "tool"}`,
      description: `Does task number ${i} well.`,
      metadataStatus: "ready",
      publisherId: `pub-${i % 50}`,
      publisherName: `Publisher ${i % 50}`,
      categories: ["Docs"],
    }),
  );
  return JSON.stringify(sample.appState({ skills, publishers, library: sample.libraryState({ skillCount: count }) }));
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

async function main() {
  const outDir = await mkdtemp(join(tmpdir(), "quenmarrow-bench-pages-"));
  process.env[entryPagesDistVariable] = outDir;
  await buildEntryPages(outDir);
  const harness = await startHarness();
  try {
    const opened = await openPage(harness, { entry: "views" });
    const text = payload();
    const table: number[] = [];
    const keystroke: number[] = [];
    const base: number[] = [];
    const split: string[] = [];
    let filtered = 0;
    let mounted = 0;
    for (let round = 0; round < rounds; round++) {
      const result = await opened.page.evaluate(
        ([json, query]) => (window as any).viewsBench.views(json, query),
        [text, "quill"] as const,
      );
      if (result.rows !== count) throw new Error(`the table holds ${result.rows} rows, expected ${count}`);
      if (result.mounted === 0 || result.filteredMounted === 0) throw new Error("no rows painted");
      filtered = result.filtered;
      mounted = result.mounted;
      base.push(await opened.page.evaluate((json) => (window as any).viewsBench.baseline(json), text));
      table.push(result.table);
      split.push(`${result.parsed.toFixed(0)}/${result.committed.toFixed(0)}/${result.table.toFixed(0)}`);
      keystroke.push(result.keystroke);
    }
    const baseline = median(base);
    console.log(`(a) per round, parsed/committed/painted ms: ${split.join(" ")}`);
    console.log(`baseline (parse + 5,000 plain rows): ${baseline.toFixed(1)} ms`);
    console.log(`rows mounted in view: ${mounted} of ${count}`);
    console.log(`(a) answer to painted table: ${median(table).toFixed(1)} ms, ratio ${(median(table) / baseline).toFixed(2)} (goal ≤ 4)`);
    console.log(
      `(b) keystroke to painted ${filtered} rows: ${median(keystroke).toFixed(1)} ms, ratio ${(median(keystroke) / baseline).toFixed(2)} (goal ≤ 1)`,
    );
    await opened.close();
  } finally {
    await harness.close();
    await rm(outDir, { recursive: true, force: true });
  }
}

await main();
