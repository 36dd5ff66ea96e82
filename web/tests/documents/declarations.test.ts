// Declaration inspection: entrypoint states, front matter splitting, field reading
// and the diagnostics that make a value unreliable.
import { describe, expect, test } from "vitest";
import { inspectDeclarations, MESSAGES } from "../../src/documents/declarations";
import { splitFrontmatter } from "../../src/documents/frontmatter";
import { ready, skill } from "./fixtures";

describe("splitFrontmatter", () => {
  test.each([
    ["no opening line", "# Title\n", { opened: false, frontmatter: null, body: "# Title\n" }],
    ["closed by ---", "---\nname: a\n---\nBody", { opened: true, frontmatter: "name: a\n", body: "Body" }],
    ["closed by ...", "---\nname: a\n...\nBody", { opened: true, frontmatter: "name: a\n", body: "Body" }],
    ["closing line with trailing tabs", "---  \nname: a\n---\t\n", { opened: true, frontmatter: "name: a\n", body: "" }],
    ["unclosed", "---\nname: a\n", { opened: true, frontmatter: null, body: "---\nname: a\n" }],
    ["BOM and CR LF", "\uFEFF---\r\nname: a\r---\r\nB\r\n", { opened: true, frontmatter: "name: a\n", body: "B\n" }],
    ["---x is not an opening", "---x\nname: a\n---\n", { opened: false, frontmatter: null, body: "---x\nname: a\n---\n" }],
  ])("%s", (_label, input, expected) => {
    expect(splitFrontmatter(input)).toEqual(expected);
  });
});

describe("entrypoint states and limits", () => {
  test.each([
    ["missing", { status: "missing" } as const, "entrypoint-missing", MESSAGES.entrypointMissing],
    [
      "unreadable with message",
      { status: "unreadable", message: "SKILL.md is not valid UTF-8.", reason: "invalid-text" } as const,
      "entrypoint-unreadable",
      "SKILL.md is not valid UTF-8.",
    ],
    [
      "unreadable without message",
      { status: "unreadable", message: "", reason: "other" } as const,
      "entrypoint-unreadable",
      MESSAGES.entrypointUnreadable,
    ],
    ["over 1 MiB", ready("x".repeat(1_048_577)), "inspection-limit", MESSAGES.entrypointLimit],
    ["no front matter", ready("# Just a body\n"), "no-frontmatter", MESSAGES.noFrontmatter],
    ["unclosed front matter", ready("---\nname: a\n"), "unclosed-frontmatter", MESSAGES.unclosed],
    ["front matter over 65,536", skill(`x: "${"a".repeat(65_540)}"`), "inspection-limit", MESSAGES.frontmatterLimit],
    ["sequence at the top", skill("- a\n- b"), "not-a-mapping", MESSAGES.notMapping],
    ["scalar at the top", skill("just text"), "not-a-mapping", MESSAGES.notMapping],
    ["tagged mapping", skill("!!set {a, b}"), "not-a-mapping", MESSAGES.notMapping],
  ])("%s", (_label, entrypoint, problem, message) => {
    const inspection = inspectDeclarations(entrypoint);
    expect(inspection).toMatchObject({ status: "unavailable", problem, message, metadata: { status: "missing" } });
    expect(Object.values(inspection.fields).every((f) => f.status === "missing")).toBe(true);
  });

  test("a front matter of exactly 65,536 characters is still parsed", () => {
    const line = "name: a\n";
    const filler = `x: "${"a".repeat(65_536 - line.length - 6)}"\n`;
    const frontmatter = line + filler;
    expect(frontmatter.length).toBe(65_536);
    const inspection = inspectDeclarations(ready(`---\n${frontmatter}---\n`));
    expect(inspection.problem).toBeNull();
    expect(inspection.fields.name).toEqual({ status: "present", value: "a" });
  });

  test("an empty front matter is readable with nothing declared", () => {
    expect(inspectDeclarations(ready("---\n# only a comment\n---\n"))).toMatchObject({
      status: "readable",
      problem: null,
      message: MESSAGES.empty,
    });
  });

  test("the result is remembered per entrypoint object", () => {
    const entrypoint = skill("name: a");
    expect(inspectDeclarations(entrypoint)).toBe(inspectDeclarations(entrypoint));
  });
});

describe("field reading", () => {
  test.each([
    ["plain text", "name: my-skill", { status: "present", value: "my-skill" }],
    ["text kept untrimmed", "name: ' spaced '", { status: "present", value: " spaced " }],
    ["only spaces", "name: '   '", { status: "invalid", message: MESSAGES.emptyText }],
    ["no value", "name:", { status: "invalid", message: MESSAGES.notText }],
    ["a number", "name: 42", { status: "invalid", message: MESSAGES.notText }],
    ["a sequence", "name: [a, b]", { status: "invalid", message: MESSAGES.notText }],
    ["declared twice", "name: a\nname: b", { status: "invalid", message: MESSAGES.duplicate }],
    ["foreign tag", "name: !custom a", { status: "invalid", message: MESSAGES.unsupportedTag }],
    ["string tag is fine", "name: !!str 12", { status: "present", value: "12" }],
    ["alias value", "x: &n a\nname: *n", { status: "unreadable", message: MESSAGES.alias }],
    ["text after a quoted value", "name: 'a' b", { status: "invalid", message: MESSAGES.malformedPair }],
    ["comment glued to a quoted value", 'name: "a"#c', { status: "invalid", message: MESSAGES.malformedPair }],
    ["bad escape in the value", 'name: "\\q"', { status: "invalid", message: MESSAGES.malformedPair }],
    ["earlier broken structure", "x: [a\nname: b", { status: "unreadable", message: MESSAGES.earlierMalformed }],
    ["later breakage does not reach back", "name: a\nx: [b", { status: "present", value: "a" }],
    ["a scalar-local issue elsewhere", "x: 'a' b\nname: c", { status: "present", value: "c" }],
    ["undeclared, with an alias key", "&k x: 1\n*k : 2", { status: "unreadable", message: MESSAGES.undecidableKeys }],
    ["undeclared, with malformed YAML", "x: 'a' b", { status: "unreadable", message: MESSAGES.undecidableMalformed }],
    ["undeclared, duplicates only", "x: 1\nx: 2", { status: "missing" }],
    ["alias key joins a declared text", "x: &k name\nname: a\n*k : b", { status: "invalid", message: MESSAGES.duplicate }],
  ])("%s", (_label, frontmatter, expected) => {
    expect(inspectDeclarations(skill(frontmatter)).fields.name).toEqual(expected);
  });

  test.each([
    ["no issues", "name: a", null, null],
    ["duplicate key only", "x: 1\nx: 2", null, MESSAGES.unreliable],
    ["unresolved tag only", "x: !custom 1", "uninterpreted", MESSAGES.unreliable],
    ["syntax error", "x: [a", "malformed", MESSAGES.unreliable],
    ["second document", "x: 1\n--- y: 2", "malformed", MESSAGES.unreliable],
    ["merge key", "<<: {a: 1}", "unsupported-keys", MESSAGES.unsupportedKeys],
    ["number key", "1: a", "unsupported-keys", MESSAGES.unsupportedKeys],
    ["malformed and non-text key", "1: a\nx: [b", "malformed", MESSAGES.unsupportedKeys],
  ])("problem with %s", (_label, frontmatter, problem, message) => {
    expect(inspectDeclarations(skill(frontmatter))).toMatchObject({ status: "readable", problem, message });
  });
});

describe("other fields", () => {
  test("lists other keys in order, duplicates and plain booleans", () => {
    const inspection = inspectDeclarations(
      skill(
        [
          "name: a",
          "disable-model-invocation: true",
          "user-invocable: 'false'",
          "model: x",
          "model: y",
          "metadata: {}",
          "<<: {b: 1}",
          "tagged: !!bool true",
          "__proto__: false",
        ].join("\n"),
      ),
    );
    expect(inspection.otherFields).toEqual([
      "disable-model-invocation",
      "user-invocable",
      "model",
      "tagged",
      "__proto__",
    ]);
    expect(inspection.duplicateFields).toEqual(["model"]);
    expect([...inspection.otherBooleans]).toEqual([
      ["disable-model-invocation", true],
      ["__proto__", false],
    ]);
  });
});

describe("metadata", () => {
  test.each([
    ["absent", "name: a", { status: "missing" }],
    ["absent behind a merge key", "<<: {a: 1}", { status: "unreadable", message: MESSAGES.undecidableKeys }],
    ["twice", "metadata: {}\nmetadata: {}", { status: "invalid", message: MESSAGES.duplicate }],
    ["a text", "metadata: x", { status: "invalid", message: MESSAGES.metadataNotMapping }],
    ["tagged value", "metadata: !!omap [a: 1]", { status: "invalid", message: MESSAGES.metadataNotMapping }],
    ["empty", "metadata: {}", { status: "present", entries: [], message: null, invalidKeys: 0, uncertain: false }],
    [
      "texts and a number",
      "metadata:\n  author: me\n  version: 2\n  '': e",
      {
        status: "present",
        entries: [
          { name: "author", declaration: { status: "present", value: "me" } },
          { name: "version", declaration: { status: "invalid", message: MESSAGES.notText } },
          { name: "", declaration: { status: "present", value: "e" } },
        ],
        message: null,
        invalidKeys: 0,
        uncertain: false,
      },
    ],
    [
      "non-text keys",
      "metadata:\n  1: one\n  ? [a]\n  : two\n  k: v",
      {
        status: "present",
        entries: [{ name: "k", declaration: { status: "present", value: "v" } }],
        message: MESSAGES.metadataKeys,
        invalidKeys: 1,
        uncertain: true,
      },
    ],
    [
      "an issue inside",
      "metadata:\n  k: 'v' x",
      {
        status: "present",
        entries: [{ name: "k", declaration: { status: "invalid", message: MESSAGES.malformedPair } }],
        message: MESSAGES.metadataUnreliable,
        invalidKeys: 0,
        uncertain: true,
      },
    ],
    [
      "empty text values are kept",
      "metadata:\n  k: ''",
      {
        status: "present",
        entries: [{ name: "k", declaration: { status: "present", value: "" } }],
        message: null,
        invalidKeys: 0,
        uncertain: false,
      },
    ],
  ])("%s", (_label, frontmatter, expected) => {
    expect(inspectDeclarations(skill(frontmatter)).metadata).toEqual(expected);
  });
});

describe("hostile front matter", () => {
  test("a billion-laughs front matter is inspected without expanding aliases", () => {
    const lines = ['a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]'];
    for (let i = 1; i < 10; i++) {
      const prev = String.fromCharCode(96 + i);
      const cur = String.fromCharCode(97 + i);
      lines.push(`${cur}: &${cur} [${Array(9).fill(`*${prev}`).join(",")}]`);
    }
    lines.push("name: *j", "description: fine");
    const inspection = inspectDeclarations(skill(lines.join("\n")));
    expect(inspection.fields.name).toEqual({ status: "unreadable", message: MESSAGES.alias });
    expect(inspection.fields.description).toEqual({ status: "present", value: "fine" });
  });

  test("deep flow nesting ends as a bounded result", () => {
    const inspection = inspectDeclarations(skill(`x: ${"[".repeat(5_000)}`));
    expect(["malformed", "inspection-limit"]).toContain(inspection.problem);
  });
});
