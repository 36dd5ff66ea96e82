// The page's style sheets: every custom property a rule reads is defined
// somewhere (an undefined one silently falls back, as #666 on the dark
// background did), and the collections sheet reaches nothing outside its root.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const srcRoot = new URL("../../src/", import.meta.url).pathname;

function filesUnder(folder: string, extensions: readonly string[]): string[] {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && extensions.some((extension) => entry.name.endsWith(extension)))
    .map((entry) => join(entry.parentPath, entry.name));
}

const withoutComments = (css: string) => css.replace(/\/\*[\s\S]*?\*\//g, "");

/** Custom properties read with var(--name…) in a text, with the line they are on. */
function readProperties(text: string): { name: string; line: number }[] {
  return [...text.matchAll(/var\(\s*(--[A-Za-z0-9_-]+)/g)].map((match) => ({
    name: match[1]!,
    line: text.slice(0, match.index).split("\n").length,
  }));
}

/** Custom properties defined in a style sheet (--name: …) or set from script ("--name": … or setProperty). */
function definedProperties(text: string): string[] {
  const inSheet = [...text.matchAll(/(?:^|[;{\s])(--[A-Za-z0-9_-]+)\s*:/g)].map((match) => match[1]!);
  const inScript = [...text.matchAll(/["'](--[A-Za-z0-9_-]+)["']\s*[:,]/g)].map((match) => match[1]!);
  return [...inSheet, ...inScript];
}

describe("custom properties", () => {
  it("finds reads and definitions the way the sheets write them", () => {
    const sheet = ":root { --a: 1px; --b-2:red }\n.x { color: var(--b-2); margin: var( --c, 4px); }";
    expect(readProperties(sheet).map((read) => `${read.name}@${read.line}`)).toEqual(["--b-2@2", "--c@2"]);
    expect(definedProperties(sheet)).toEqual(["--a", "--b-2"]);
    expect(definedProperties('el.style.setProperty("--d", "1"); const s = { "--e": 2 };')).toEqual(["--d", "--e"]);
  });

  it("every var(--…) in a style sheet or a script names a defined property", () => {
    const sheets = filesUnder(srcRoot, [".css"]);
    const scripts = filesUnder(srcRoot, [".ts", ".tsx"]).filter((file) => !/\.test\.tsx?$/.test(file));
    expect(sheets.length).toBeGreaterThan(5);
    const texts = new Map([...sheets, ...scripts].map((file) => [file, withoutComments(readFileSync(file, "utf8"))]));
    const defined = new Set([...texts.values()].flatMap(definedProperties));
    const undefinedReads = [...texts].flatMap(([file, text]) =>
      readProperties(text)
        .filter((read) => !defined.has(read.name))
        .map((read) => `${relative(srcRoot, file)}:${read.line} ${read.name}`),
    );
    expect(undefinedReads).toEqual([]);
  });
});

describe("the collections style sheet", () => {
  it("scopes every rule under .qm-collections", () => {
    const css = withoutComments(readFileSync(join(srcRoot, "screens/collections/collections.css"), "utf8"));
    // Selector lists of style rules: the text before each "{" that is not an at-rule.
    const selectors = [...css.matchAll(/([^{};]+)\{/g)]
      .map((match) => match[1]!.trim())
      .filter((text) => !text.startsWith("@"))
      .flatMap((text) => text.split(",").map((selector) => selector.trim()));
    expect(selectors.length).toBeGreaterThan(10);
    expect(selectors.filter((selector) => !selector.startsWith(".qm-collections"))).toEqual([]);
  });
});
