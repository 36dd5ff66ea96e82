// The bounds that keep hostile documents cheap and the rules that keep the view
// consistent with the inspection: line-list and padding caps, the linear scans that
// replaced backtracking expressions, ids clear of the footnotes, one front-matter
// split, and the YAML nesting limit.
import { describe, expect, test } from "vitest";
import { inspectDeclarations, MESSAGES } from "../../src/documents/declarations";
import { MAX_YAML_DEPTH } from "../../src/documents/declarations/yamlIndex";
import { parseMarkdown, viewLinkTransform } from "../../src/documents/markdown";
import type { BlockNode, CodeNode, TableNode } from "../../src/documents/markdown";
import { assessSkillFormat } from "../../src/documents";
import { skill } from "./fixtures";

const view = (text: string) =>
  parseMarkdown(text, { frontmatter: true, headingIds: true, transformLink: viewLinkTransform });
const first = <T extends BlockNode>(text: string) => view(text).children[0] as T;
const fenceLines = (info: string) => first<CodeNode>(`\`\`\`js ${info}\nx\n\`\`\``).highlightLines;
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, n) => from + n);

describe("highlighted lines", () => {
  test.each<[string, string, readonly number[] | undefined]>([
    ["ranges share one cap of 1,000", "{1-600,1001-1600}", [...range(1, 600), ...range(1001, 1400)]],
    ["repeats count towards the cap", `{${"5,".repeat(1_000)}6}`, [5]],
    ["a single range is cut at 1,000", "{10-5000}", range(10, 1009)],
    ["ranges past the cap are ignored", `{1-1000,${"2000-2001,".repeat(10_000)}3}`, range(1, 1000)],
    ["an end above 2^53 - 1 ignores the range", "{1,2-9007199254740993}", [1]],
    ["first { to the first } after it", "{{2,3} {4}", [3]],
    ["no closing brace: lines= still counts", "lines=7 {2", [7]],
  ])("%s", (_label, info, expected) => {
    expect(fenceLines(info)).toEqual(expected);
  });
});

describe("table padding", () => {
  const cellsPerRow = (table: TableNode) => table.rows.map((row) => row.length);

  test("rows are padded to the header until 65,536 cells were added, then keep their own cells", () => {
    const width = 1_000;
    const table = first<TableNode>(`${"|h".repeat(width)}\n${"|-".repeat(width)}\n${"x\n".repeat(70)}|a|b|\n`);
    const padded = Math.floor(65_536 / (width - 1));
    expect(cellsPerRow(table)).toEqual([...Array(padded).fill(width), ...Array(70 - padded).fill(1), 2]);
    expect(table.rows[0][1]).toEqual({ type: "tableCell", children: [] });
  });

  test("the bound is per table", () => {
    const wide = `${"|h".repeat(500)}\n${"|-".repeat(500)}\n${"x\n".repeat(140)}`;
    const [a, b] = view(`${wide}\n${wide}`).children as TableNode[];
    expect(cellsPerRow(a)).toEqual(cellsPerRow(b));
    // 131 rows of 499 added cells fit in 65,536.
    expect(cellsPerRow(a)[130]).toBe(500);
    expect(cellsPerRow(a)[131]).toBe(1);
  });
});

describe("linear scans keep their results", () => {
  test.each([
    ["## Title ##", "Title"],
    ["## Title #\t ", "Title"],
    ["## Title#", "Title#"],
    ["## a # b", "a # b"],
    ["## #", ""],
    ["## # #", "#"],
    ["## a\t##", "a"],
    [`# a${" ".repeat(50_000)}b`, `a${" ".repeat(50_000)}b`],
  ])("heading %j", (text, expected) => {
    const heading = first<BlockNode>(text);
    expect(heading.type).toBe("heading");
    const children = heading.type === "heading" ? heading.children : [];
    expect(children).toEqual(expected === "" ? [] : [{ type: "text", value: expected }]);
  });

  test.each([
    ["-a--b-", "a--b"],
    ["--", "footnote"],
    ["Ünï code", "n-code"],
    [`a${"-".repeat(50_000)}b`, `a${"-".repeat(50_000)}b`],
  ])("footnote id of %j", (label, id) => {
    const tree = view(`x[^${label}]\n\n[^${label}]: n`);
    const notes = tree.children[1];
    expect(notes?.type === "footnotes" && notes.items[0].id).toBe(id);
  });
});

describe("heading ids beside footnotes", () => {
  const ids = (text: string) =>
    view(text).children.flatMap((block) => (block.type === "heading" ? [block.id] : []));

  test("a heading never takes an id that the footnotes list uses, before or after it", () => {
    const text = "# User content fn 1\n\n# Footnote label\n\na[^1] b[^1]\n\n# User content fnref 1 2\n\n# User content fnref 1\n\n[^1]: n";
    expect(ids(text)).toEqual([
      "user-content-fn-1-2",
      "footnote-label-2",
      "user-content-fnref-1-2-2",
      "user-content-fnref-1-3",
    ]);
  });

  test("without referenced footnotes nothing is reserved", () => {
    expect(ids("# Footnote label\n\n# User content fn 1\n\n[^1]: never referenced")).toEqual([
      "footnote-label",
      "user-content-fn-1",
    ]);
  });
});

describe("front matter in the view", () => {
  test.each([
    ["closed by ...", "---\nname: a\n...\n# Body"],
    ["closed by --- with trailing spaces", "---\nname: a\n---  \n# Body"],
    ["opened by --- with trailing tabs", "---\t\nname: a\n---\n# Body"],
    ["with a byte-order mark and CR LF", "\uFEFF---\r\nname: a\r\n---\r\n# Body"],
  ])("%s is split as the inspection splits it", (_label, text) => {
    const tree = view(text);
    expect(tree.frontmatter).toBe("name: a");
    expect(tree.children).toEqual([{ type: "heading", depth: 1, id: "body", children: [{ type: "text", value: "Body" }] }]);
  });

  test("an unclosed opening splits nothing", () => {
    const tree = view("---\nname: a\n");
    expect(tree.frontmatter).toBeUndefined();
    expect(tree.children[0]).toEqual({ type: "thematicBreak" });
  });
});

describe("YAML nesting", () => {
  const flow = (depth: number) => `name: a\ndescription: d\nx: ${"[".repeat(depth - 1)}${"]".repeat(depth - 1)}`;

  test.each([
    ["flow collections", flow],
    ["block mappings", (depth: number) => `name: a\ndescription: d\n${range(1, depth).map((n) => `${" ".repeat(n - 1)}k${n}:`).join("\n")} v`],
  ])("%s up to the limit are read; one level deeper is the inspection limit", (_label, nested) => {
    expect(inspectDeclarations(skill(nested(MAX_YAML_DEPTH))).problem).toBeNull();
    expect(inspectDeclarations(skill(nested(MAX_YAML_DEPTH + 1)))).toMatchObject({
      status: "unavailable",
      problem: "inspection-limit",
      message: MESSAGES.analysisLimit,
    });
  });

  test("valid front matter nested 1,000 deep leaves activation undetermined, not excluded", () => {
    const assessment = assessSkillFormat(skill(flow(1_000)), ["SKILL.md"]);
    expect(assessment.findings.map((f) => f.rule)).toContain("declarations.limit");
    expect(assessment.activation).toEqual({
      status: "undetermined",
      reason: "the declarations could not be analyzed within the inspection limits here",
    });
  });

  test("a real syntax error still reads as malformed", () => {
    expect(inspectDeclarations(skill("name: a\ndescription: [unclosed")).problem).toBe("malformed");
  });
});
