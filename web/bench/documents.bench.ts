// Skill-document benchmark: parse, render and assess a large SKILL.md and the
// adversarial inputs. markdown-it, measured in the same run on the same text, is
// the baseline: each of our times is printed as a ratio to it. Our render builds
// React elements and serialises them, so the ratio includes React's share.
// Also checks that time per KB stays flat from 100 KB to 1 MiB, and that every
// pathological family takes at most 12 times as long at 1 MiB as at 100 KB.
// Run: npm run bench (two cores: taskset -c 0,1 npm run bench).
import { renderToStaticMarkup } from "react-dom/server";
import { createElement } from "react";
import MarkdownIt from "markdown-it";
import { parse as parseYaml } from "yaml";
import { assessSkillFormat, inspectDeclarations, parseMarkdown, SkillMarkdown } from "../src/documents";
import { viewLinkTransform } from "../src/documents/markdown";
import type { SkillEntrypoint } from "../src/documents/types";

const FILES = ["SKILL.md", "docs/guide.md", "scripts/run.sh", "LICENSE.txt"];
const DOCUMENTS = ["SKILL.md", "docs/guide.md"];
// The default preset: tables and strikethrough on, raw HTML off.
const markdownIt = new MarkdownIt();

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/**
 * Median wall times in milliseconds, one per function, over `runs` rounds after a
 * warm-up. Rounds take the functions in turn so that load from elsewhere on the
 * machine falls on ours and the baseline alike.
 */
function times(runs: number, ...fns: Array<() => unknown>): number[] {
  for (const fn of fns) fn();
  const samples: number[][] = fns.map(() => []);
  for (let r = 0; r < runs; r++) {
    fns.forEach((fn, n) => {
      const start = performance.now();
      fn();
      samples[n].push(performance.now() - start);
    });
  }
  return samples.map(median);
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

function parseOnly(markdown: string): void {
  parseMarkdown(markdown, { frontmatter: true, headingIds: true, transformLink: viewLinkTransform });
}

/** Parse and render, as the document view does. */
function parseAndRender(markdown: string): void {
  renderToStaticMarkup(
    createElement(SkillMarkdown, { markdown, documents: DOCUMENTS, files: FILES, onOpenDocument: () => {} }),
  );
}

/** Everything the details panel does with the text. */
function fullPass(markdown: string): void {
  const entrypoint: SkillEntrypoint = { status: "ready", markdown };
  inspectDeclarations(entrypoint);
  assessSkillFormat(entrypoint, FILES);
  parseAndRender(markdown);
}

const ratio = (ours: number, baseline: number): string => (baseline > 0 ? `${(ours / baseline).toFixed(1)}×` : "n/a");

const HEADER =
  `${"input".padEnd(36)} ${"parse".padStart(9)} ${"vs m-it".padStart(8)} ${"parse+render".padStart(13)} ${"vs m-it".padStart(8)}` +
  ` ${"all".padStart(9)} ${"m-it render".padStart(12)}`;

function compare(label: string, markdown: string, runs = 9): { render: number; all: number } {
  const [parse, baseParse, render, baseRender, all] = times(
    runs,
    () => parseOnly(markdown),
    () => markdownIt.parse(markdown, {}),
    () => parseAndRender(markdown),
    () => markdownIt.render(markdown),
    () => fullPass(markdown),
  );
  console.log(
    `${label.padEnd(36)} ${parse.toFixed(2).padStart(6)} ms ${ratio(parse, baseParse).padStart(8)}` +
      ` ${render.toFixed(2).padStart(10)} ms ${ratio(render, baseRender).padStart(8)}` +
      ` ${all.toFixed(2).padStart(6)} ms ${baseRender.toFixed(2).padStart(9)} ms`,
  );
  return { render, all };
}

const LIMIT_MS = 200;
const adversarial: Array<[string, string, boolean]> = [
  // [label, text, held to the 200 ms limit]
  ["10,000 [", "[".repeat(10_000), true],
  ["50,000 nested emphasis markers", "*_".repeat(12_500) + "x" + "_*".repeat(12_500), true],
  ["50,000 asterisks after a word", "a" + "*".repeat(50_000), false],
  ["10,000 unclosed links", "[a](".repeat(10_000), false],
  ["70 nested blockquotes x 1,000 lines", `${">".repeat(70)} deep\n`.repeat(1_000), false],
  ["billion-laughs front matter", `---\n${billionLaughs()}\n---\nBody\n`, true],
  ["front matter nested 30,000 deep", `---\nx: ${"[".repeat(30_000)}\n---\nBody\n`, false],
];

console.log("Skill documents against markdown-it (same text, same run; median ms)");
console.log("parse: parseMarkdown / md.parse; parse+render: SkillMarkdown to markup / md.render; all: + inspect + assess\n");
console.log(HEADER);
const over: string[] = [];
for (const [label, markdown, limited] of adversarial) {
  const { all } = compare(label, markdown);
  if (limited && all > LIMIT_MS) over.push(`${label} (${all.toFixed(0)} ms)`);
}
const laughs = billionLaughs();
const [inspection, expanded] = times(
  5,
  () => inspectDeclarations({ status: "ready", markdown: `---\n${laughs}\n---\n` }),
  () => parseYaml(laughs, { maxAliasCount: -1 }),
);
console.log(`\nbillion-laughs inspection alone: ${inspection.toFixed(2)} ms, ${ratio(inspection, expanded)} yaml.parse with aliases expanded`);
console.log(over.length === 0 ? `Adversarial inputs: all under ${LIMIT_MS} ms` : `Over ${LIMIT_MS} ms: ${over.join(", ")}`);

console.log("\nGrowth from 100 KB to 1 MiB (time per KB should stay flat)\n");
console.log(HEADER);
const sizes = [100 * 1024, 250 * 1024, 500 * 1024, 1024 * 1024 - 1];
const rates: string[] = [];
let first: number | null = null;
for (const size of sizes) {
  const { render } = compare(`${Math.round(size / 1024)} KB SKILL.md`, skillOfSize(size), 5);
  const perKb = render / (size / 1024);
  first ??= perKb;
  rates.push(`${Math.round(size / 1024)} KB: ${perKb.toFixed(3)} ms/KB (${(perKb / first).toFixed(2)}×)`);
}
console.log(`\nparse+render per KB: ${rates.join(", ")}`);

// Each family is one hostile shape grown to the given size; everything the panel
// does with the text is timed (inspection, assessment, parse and render).
const GROWTH_LIMIT = 12;
const SMALL = 100 * 1024;
const LARGE = 1024 * 1024 - 1;

function fill(unit: string, bytes: number): string {
  return unit.repeat(Math.ceil(bytes / unit.length)).slice(0, bytes);
}

function lineList(bytes: number): string {
  const ranges: string[] = [];
  let length = 0;
  for (let k = 0; length < bytes - 16; k++) {
    const range = `${k * 1000 + 1}-${k * 1000 + 1000},`;
    ranges.push(range);
    length += range.length;
  }
  return `\`\`\`js {${ranges.join("")}}\ncode\n\`\`\`\n`;
}

function wideTable(bytes: number): string {
  const width = Math.floor(bytes / 8);
  return `${"|a".repeat(width)}\n${"|-".repeat(width)}\n${fill("x\n", bytes - 4 * width - 2)}`;
}

function deepFrontmatter(bytes: number): string {
  const depth = 30_000;
  const head = `---\nname: deep\ndescription: Deep.\nx: ${"[".repeat(depth)}${"]".repeat(depth)}\n---\n`;
  return head + fill("Plain prose for the body of the skill, in one paragraph after another.\n\n", bytes - head.length);
}

const families: Array<[string, (bytes: number) => string]> = [
  ["line lists", lineList],
  ["wide tables", wideTable],
  ["closing # runs", (bytes) => `# a${fill(" ", bytes - 6)}b #\n`],
  ["footnote hyphen runs", (bytes) => `[^a${fill("-", bytes - 20)}b]: note\n\nText.\n`],
  ["{ runs in fence info", (bytes) => `\`\`\`js ${fill("{", bytes - 16)}\ncode\n\`\`\`\n`],
  ["deep front matter", deepFrontmatter],
  ["long emphasis runs", (bytes) => fill("*_", bytes)],
  ["long bracket runs", (bytes) => fill("[", bytes)],
];

console.log(`\nPathological families: time at 1 MiB against time at 100 KB (limit ${GROWTH_LIMIT}×; median ms, all of the panel)\n`);
console.log(`${"family".padEnd(24)} ${"100 KB".padStart(10)} ${"1 MiB".padStart(10)} ${"growth".padStart(8)}`);
const steep: string[] = [];
for (const [label, make] of families) {
  const small = make(SMALL);
  const large = make(LARGE);
  const [atSmall, atLarge] = times(3, () => fullPass(small), () => fullPass(large));
  const growth = atLarge / atSmall;
  if (growth > GROWTH_LIMIT) steep.push(`${label} (${growth.toFixed(1)}×)`);
  console.log(
    `${label.padEnd(24)} ${atSmall.toFixed(1).padStart(7)} ms ${atLarge.toFixed(1).padStart(7)} ms ${`${growth.toFixed(1)}×`.padStart(8)}`,
  );
}
console.log(steep.length === 0 ? `Every family within ${GROWTH_LIMIT}×` : `Over ${GROWTH_LIMIT}×: ${steep.join(", ")}`);

// The speed target: ordinary prose, lists, code and tables at 1 MiB, parse plus
// render against markdown-it's parse plus render, interleaved in this run.
// The parse alone shows how much of it is ours; the rest is building the
// elements and React serialising them.
const ordinary = skillOfSize(LARGE);
const [ours, parsed, theirs] = times(
  9,
  () => parseAndRender(ordinary),
  () => parseMarkdown(ordinary, { frontmatter: true, headingIds: true, transformLink: viewLinkTransform }),
  () => markdownIt.render(ordinary),
);
console.log(
  `\n1 MiB SKILL.md, parse+render: ${ours.toFixed(1)} ms, markdown-it ${theirs.toFixed(1)} ms: ${(ours / theirs).toFixed(2)}× (target at most 1.0×)`,
);
console.log(`1 MiB SKILL.md, parse alone: ${parsed.toFixed(1)} ms: ${(parsed / theirs).toFixed(2)}× markdown-it's parse+render`);
