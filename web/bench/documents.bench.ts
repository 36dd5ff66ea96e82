// Skill-document benchmark: parse, render and assess a large SKILL.md and the
// adversarial inputs, each reported as a ratio to a baseline measured in the same
// run on the same input (a linear scan of the text; `yaml.parse` for front
// matter). Also checks that time grows linearly from 100 KB to 1 MiB.
// Run: npm run bench (or npx vite-node bench/documents.bench.ts).
import { renderToStaticMarkup } from "react-dom/server";
import { createElement } from "react";
import { parse as parseYaml } from "yaml";
import { assessSkillFormat, inspectDeclarations, SkillMarkdown } from "../src/documents";
import type { SkillEntrypoint } from "../src/documents/types";

const FILES = ["SKILL.md", "docs/guide.md", "scripts/run.sh", "LICENSE.txt"];
const DOCUMENTS = ["SKILL.md", "docs/guide.md"];

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Median wall time in milliseconds over `runs` runs after one warm-up. */
function time(run: () => unknown, runs = 7): number {
  run();
  const samples: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    run();
    samples.push(performance.now() - start);
  }
  return median(samples);
}

/** What any reader of the text pays at least: one pass over every character. */
function linearScan(text: string): number {
  let lines = 0;
  let marks = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) lines++;
    else if (c === 42 || c === 91 || c === 95 || c === 96) marks++;
  }
  return lines + marks;
}

const SECTION = [
  "## Step {n}",
  "",
  "Run the *check* with **care** and read [the guide](docs/guide.md) or [the script](scripts/run.sh).",
  "Some `inline code`, a ~~strike~~ and a [missing link](gone-{n}.md) plus ![diagram](img/{n}.png).",
  "",
  "- first item with [a link](https://example.com/{n})",
  "- [x] a task",
  "  continued line",
  "",
  "| column | value |",
  "|:--|--:|",
  "| a | {n} |",
  "",
  "```sh title=\"run.sh\" {1,3-4}",
  "echo step {n}",
  "```",
  "",
  "> A quoted note[^n{n}].",
  "",
  "[^n{n}]: Footnote {n}.",
  "",
].join("\n");

function skillOfSize(bytes: number): string {
  const head = "---\nname: big-skill\ndescription: A large skill used to measure the document view.\nlicense: See LICENSE.txt\n---\n# Big skill\n\n";
  const parts = [head];
  let length = head.length;
  for (let n = 0; length < bytes; n++) {
    const section = SECTION.replaceAll("{n}", String(n));
    parts.push(section);
    length += section.length;
  }
  return parts.join("").slice(0, bytes);
}

function billionLaughs(): string {
  const lines = ['a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]'];
  for (let i = 1; i < 10; i++) {
    const previous = String.fromCharCode(96 + i);
    const current = String.fromCharCode(97 + i);
    lines.push(`${current}: &${current} [${Array(9).fill(`*${previous}`).join(",")}]`);
  }
  lines.push("name: *j", "description: laughs");
  return lines.join("\n");
}

function fullPass(markdown: string): void {
  const entrypoint: SkillEntrypoint = { status: "ready", markdown };
  inspectDeclarations(entrypoint);
  assessSkillFormat(entrypoint, FILES);
  renderToStaticMarkup(
    createElement(SkillMarkdown, { markdown, documents: DOCUMENTS, files: FILES, onOpenDocument: () => {} }),
  );
}

function row(label: string, ms: number, baseline: number, baselineName: string): void {
  const ratio = baseline > 0 ? (ms / baseline).toFixed(1) : "n/a";
  console.log(`${label.padEnd(44)} ${ms.toFixed(2).padStart(9)} ms  ${ratio.padStart(7)}× ${baselineName}`);
}

console.log("Skill documents: inspect + assess + render (fresh entrypoint object each run)\n");

const adversarial: Array<[string, string]> = [
  ["10,000 [", "[".repeat(10_000)],
  ["50,000 nested emphasis markers", "*_".repeat(12_500) + "x" + "_*".repeat(12_500)],
  ["50,000 asterisks after a word", "a" + "*".repeat(50_000)],
  ["10,000 unclosed links", "[a](".repeat(10_000)],
  ["70 nested blockquotes x 1,000 lines", `${">".repeat(70)} deep\n`.repeat(1_000)],
  ["billion-laughs front matter", `---\n${billionLaughs()}\n---\nBody\n`],
  ["front matter nested 30,000 deep", `---\nx: ${"[".repeat(30_000)}\n---\nBody\n`],
];
for (const [label, markdown] of adversarial) {
  row(label, time(() => fullPass(markdown)), time(() => linearScan(markdown), 21), "linear scan");
}
const laughs = billionLaughs();
row("billion-laughs: inspection alone", time(() => inspectDeclarations({ status: "ready", markdown: `---\n${laughs}\n---\n` })), time(() => parseYaml(laughs, { maxAliasCount: -1 }) && 0, 3), "yaml.parse (aliases expanded)");

console.log("\nGrowth from 100 KB to 1 MiB (time per KB should stay flat)\n");
const sizes = [100 * 1024, 250 * 1024, 500 * 1024, 1024 * 1024 - 1];
let first: number | null = null;
for (const size of sizes) {
  const markdown = skillOfSize(size);
  const ms = time(() => fullPass(markdown), 5);
  const perKb = ms / (size / 1024);
  first ??= perKb;
  row(`${Math.round(size / 1024)} KB SKILL.md`, ms, time(() => linearScan(markdown), 21), "linear scan");
  console.log(`${"".padEnd(44)} ${perKb.toFixed(3).padStart(9)} ms/KB  ${(perKb / first).toFixed(2).padStart(6)}× the 100 KB rate`);
}
