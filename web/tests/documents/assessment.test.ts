// Format assessment: rule table, coverage, activation, reference and licence checks.
import { describe, expect, test } from "vitest";
import {
  assessSkillFormat,
  classifyReference,
  collectReferences,
  libraryContextFindings,
} from "../../src/documents/assessment";
import { inspectDeclarations } from "../../src/documents/declarations";
import type { SkillEntrypoint } from "../../src/documents/types";
import { ready, skill } from "./fixtures";

const VALID = "name: my-skill\ndescription: Does one thing well.";
const rules = (entrypoint: SkillEntrypoint, files: readonly string[] | null = ["SKILL.md"]) =>
  assessSkillFormat(entrypoint, files).findings.map((f) => f.rule);
const findingOf = (entrypoint: SkillEntrypoint, rule: string, files: readonly string[] | null = ["SKILL.md"]) =>
  assessSkillFormat(entrypoint, files).findings.find((f) => f.rule === rule);

describe("entrypoint states", () => {
  test.each<[string, SkillEntrypoint, string[], string, unknown]>([
    ["missing", { status: "missing" }, ["entrypoint.missing"], "complete", { status: "excluded", reason: "SKILL.md is missing" }],
    [
      "not text",
      { status: "unreadable", message: "SKILL.md is not valid UTF-8.", reason: "invalid-text" },
      ["entrypoint.not-text"],
      "complete",
      { status: "excluded", reason: "the instructions in SKILL.md are not valid UTF-8 text" },
    ],
    [
      "too large",
      { status: "unreadable", message: "SKILL.md is too large to preview (limit: 1 MiB).", reason: "too-large" },
      ["entrypoint.unreadable"],
      "unavailable",
      { status: "undetermined", reason: "SKILL.md could not be analyzed here" },
    ],
    [
      "over 1 MiB of text",
      ready(`---\n${VALID}\n---\n${"x".repeat(1_048_576)}`),
      ["entrypoint.limit"],
      "unavailable",
      { status: "undetermined", reason: "SKILL.md could not be analyzed here" },
    ],
  ])("%s", (_label, entrypoint, expectedRules, coverage, activation) => {
    const assessment = assessSkillFormat(entrypoint, ["SKILL.md"]);
    expect(assessment).toMatchObject({ rulesVersion: "agent-skills-format/1", coverage, activation });
    expect(assessment.findings.map((f) => f.rule)).toEqual(expectedRules);
  });

  test.each([
    ["the reader's message without its full stop", "SKILL.md is too large to preview (limit: 1 MiB).", "SKILL.md could not be analyzed: SKILL.md is too large to preview (limit: 1 MiB). Declarations, instructions and references were not assessed."],
    ["a fallback when there is none", "", "SKILL.md could not be analyzed: it could not be read. Declarations, instructions and references were not assessed."],
  ])("entrypoint.unreadable carries %s", (_label, message, expected) => {
    const entrypoint: SkillEntrypoint = { status: "unreadable", message, reason: "other" };
    expect(findingOf(entrypoint, "entrypoint.unreadable")?.message).toBe(expected);
  });
});

describe("declaration problems and activation", () => {
  test.each<[string, SkillEntrypoint, string, string, unknown]>([
    ["no front matter", ready("# Title\n\nSee [x](missing.md).\n"), "declarations.missing", "complete", { status: "excluded", reason: "SKILL.md has no YAML frontmatter" }],
    ["unclosed", ready(`---\n${VALID}\n`), "declarations.unclosed", "complete", { status: "excluded", reason: "the YAML frontmatter is not closed" }],
    ["closed by ...", ready(`---\n${VALID}\n...\n`), "", "complete", { status: "eligible" }],
    ["not a mapping", skill("- a"), "declarations.not-mapping", "complete", { status: "excluded", reason: "the YAML frontmatter is not a mapping" }],
    ["malformed", skill(`${VALID}\nx: [a`), "declarations.malformed", "partial", { status: "excluded", reason: "the YAML frontmatter is malformed, so clients may not read the name or description" }],
    ["merge key", skill(`${VALID}\n<<: {a: 1}`), "declarations.unsupported-keys", "partial", { status: "eligible-with-warnings" }],
    ["unresolved tag", skill(`${VALID}\nx: !custom 1`), "declarations.uninterpreted", "partial", { status: "eligible-with-warnings" }],
    ["front matter over the limit", skill(`${VALID}\nx: "${"a".repeat(65_536)}"`), "declarations.limit", "partial", { status: "undetermined", reason: "the declarations could not be analyzed within the inspection limits here" }],
    ["name missing", skill("description: d"), "name.required", "complete", { status: "excluded", reason: "the required name is missing" }],
    ["blank description", skill("name: a\ndescription: '   '"), "description.invalid", "complete", { status: "excluded", reason: "the required description is invalid" }],
    ["name breaks a rule", skill("name: My-Skill\ndescription: d"), "name.lowercase", "complete", { status: "excluded", reason: "the required name breaks a format rule" }],
    ["name unreadable", skill("x: [a\nname: b\ndescription: d"), "field.unreadable", "partial", { status: "excluded", reason: "the YAML frontmatter is malformed, so clients may not read the name or description" }],
    ["only limitations and suggestions", skill(`${VALID}\nmodel: x`, "line\n".repeat(501)), "field.client-extension", "complete", { status: "eligible" }],
    ["a warning", skill(VALID, "[a](gone.md)\n"), "reference.missing", "complete", { status: "eligible-with-warnings" }],
  ])("%s", (_label, entrypoint, rule, coverage, activation) => {
    const assessment = assessSkillFormat(entrypoint, ["SKILL.md"]);
    if (rule !== "") expect(assessment.findings.map((f) => f.rule)).toContain(rule);
    expect(assessment.coverage).toBe(coverage);
    expect(assessment.activation).toEqual(activation);
  });

  test("a required field that cannot be read leaves activation undetermined", () => {
    const assessment = assessSkillFormat(skill("&k x: 1\n*k : 2\ndescription: d"), ["SKILL.md"]);
    expect(assessment.findings.slice(0, 2).map((f) => [f.rule, f.subject])).toEqual([
      ["declarations.unsupported-keys", { kind: "file", path: "SKILL.md" }],
      ["field.unreadable", { kind: "field", name: "name" }],
    ]);
    expect(assessment.activation).toEqual({ status: "undetermined", reason: "the required name could not be read reliably here" });
  });

  test("the front-matter limit message keeps the inspection's sentences", () => {
    expect(findingOf(skill(`x: "${"a".repeat(65_536)}"`), "declarations.limit")?.message).toBe(
      "The YAML declarations exceed the inspection limit (65,536 characters). The source remains available to inspect. Declarations were not assessed; the instructions and references were.",
    );
  });

  test("without front matter the body is still checked", () => {
    expect(rules(ready(`# T\n\n[x](gone.md)\n${"l\n".repeat(501)}`))).toEqual([
      "declarations.missing",
      "instructions.length",
      "reference.missing",
    ]);
  });
});

describe("name and description rules", () => {
  const nameRules = (name: string) =>
    rules(skill(`name: "${name}"\ndescription: d`)).filter((r) => r.startsWith("name."));
  test.each([
    ["valid", "my-skill", []],
    ["upper case", "My-skill", ["name.lowercase"]],
    ["two hyphens", "my--skill", ["name.consecutive-hyphens"]],
    ["65 code points", "a".repeat(65), ["name.length"]],
    ["64 code points", "a".repeat(64), []],
    ["hyphen at the edge", "-a", ["name.hyphen-edge"]],
    ["underscore and space", "my_skill x", ["name.characters"]],
    ["surrounding space", " a ", ["name.surrounding-space"]],
    ["full-width letter", "ａbc", ["name.normalization", "name.non-ascii"]],
    ["lower-case Unicode letters", "café-über", ["name.non-ascii"]],
    ["several at once", "My__Skill-", ["name.lowercase", "name.characters", "name.hyphen-edge"]],
  ])("%s", (_label, name, expected) => {
    expect(nameRules(name)).toEqual(expected);
  });

  test("name.length counts code points and name.normalization quotes the NFKC form", () => {
    const entrypoint = skill(`name: "${"😀".repeat(65)}"\ndescription: d`);
    expect(findingOf(entrypoint, "name.length")?.message).toBe("The name has 65 characters; the format allows at most 64.");
    expect(findingOf(skill("name: ｍｙ\ndescription: d"), "name.normalization")?.message).toBe(
      "Tools that normalize Unicode (NFKC) read this name as \u201cmy\u201d. Quenmarrow keeps the original spelling.",
    );
  });

  test.each([
    [1024, false],
    [1025, true],
  ])("a description of %i code points fails: %s", (length, fails) => {
    const entrypoint = skill(`name: a\ndescription: "${"é".repeat(length)}"`);
    expect(rules(entrypoint).includes("description.length")).toBe(fails);
    if (fails) {
      expect(findingOf(entrypoint, "description.length")?.message).toBe(
        "The description has 1025 characters; the format allows at most 1024.",
      );
    }
  });
});

describe("optional fields, metadata and other fields", () => {
  test.each([
    ["compatibility over 500", `compatibility: "${"c".repeat(501)}"`, ["compatibility.length"]],
    ["empty licence", "license: ''", ["license.invalid"]],
    ["tools with a tab", 'allowed-tools: "Read\\tWrite"', ["allowed-tools.separator", "allowed-tools.experimental"]],
    ["invalid tools", "allowed-tools: [Read]", ["allowed-tools.invalid", "allowed-tools.experimental"]],
    ["metadata not a mapping", "metadata: x", ["metadata.invalid"]],
    ["metadata with a number key and a bad value", "metadata:\n  1: a\n  k: [b]", ["metadata.key", "metadata.value"]],
    ["metadata with a complex key", "metadata:\n  ? [a]\n  : b", ["metadata.partial"]],
    ["metadata with an alias value", "x: &v a\nmetadata:\n  k: *v", ["metadata.value-unreadable"]],
    ["duplicate other field", "model: a\nmodel: b", ["field.duplicate", "field.client-extension"]],
    ["unknown field", "colour: red", ["field.unrecognized"]],
  ])("%s", (_label, extra, expected) => {
    const found = rules(skill(`${VALID}\n${extra}`)).filter((r) => r !== "field.unrecognized" || expected.includes(r));
    expect(found).toEqual(expected);
  });

  test.each([
    ["plain boolean", "disable-model-invocation: true", ["client.model-invocation-disabled", "field.client-extension"]],
    ["quoted text", "disable-model-invocation: 'true'", ["field.client-extension"]],
    ["user-invocable false", "user-invocable: false", ["client.user-invocation-disabled", "field.client-extension"]],
  ])("client rules: %s", (_label, extra, expected) => {
    expect(rules(skill(`${VALID}\n${extra}`))).toEqual(expected);
  });

  test("model invocation names the slash command, or stops after \u201cit\u201d without a name", () => {
    expect(findingOf(skill(`${VALID}\ndisable-model-invocation: true`), "client.model-invocation-disabled")).toEqual({
      rule: "client.model-invocation-disabled",
      category: "limitation",
      subject: { kind: "field", name: "disable-model-invocation" },
      target: "Claude Code",
      message:
        "Claude Code does not offer this skill to the model automatically; it is used only when someone invokes it (/my-skill).",
    });
    expect(findingOf(skill("disable-model-invocation: true"), "client.model-invocation-disabled")?.message).toBe(
      "Claude Code does not offer this skill to the model automatically; it is used only when someone invokes it.",
    );
  });

  test("metadata.key counts keys in its sentence", () => {
    expect(findingOf(skill(`${VALID}\nmetadata:\n  1: a\n  true: b`), "metadata.key")?.message).toMatch(
      /^metadata has 2 keys that are not text/,
    );
  });
});

describe("licence files", () => {
  const files = ["SKILL.md", "LICENSE", "docs/Terms.md", "Caf\u00e9.txt"];
  test.each([
    ["an identifier alone", "MIT", []],
    ["a missing LICENSE.txt", "MIT, see LICENSE.txt.", ["license.file-missing"]],
    ["an existing LICENSE", "See (LICENSE)", []],
    ["different case", "docs/terms.md", ["license.file-case"]],
    ["a web address", "https://x.y/LICENSE.txt", []],
    ["a word past the fiftieth", `${"w ".repeat(50)}LICENSE.txt`, []],
  ])("%s", (_label, license, expected) => {
    const found = rules(skill(`${VALID}\nlicense: "${license}"`), files).filter((r) => r.startsWith("license."));
    expect(found).toEqual(expected);
  });

  test("missing licence file message", () => {
    expect(findingOf(skill(`${VALID}\nlicense: See LICENSE.txt`), "license.file-missing", files)?.message).toBe(
      "The license declaration names \u201cLICENSE.txt\u201d, which is not included in this revision.",
    );
  });
});

describe("instructions length", () => {
  test.each([
    ["500 lines", "l\n".repeat(500), null],
    ["501 short lines", "l\n".repeat(501), "about 501 lines and roughly 251 tokens"],
    ["20,004 ASCII characters", "x".repeat(20_004), "about 1 lines and roughly 5,001 tokens"],
    ["20,000 ASCII characters", "x".repeat(20_000), null],
    ["non-ASCII counts one token per code point", "é".repeat(5_001), "about 1 lines and roughly 5,001 tokens"],
  ])("%s", (_label, body, phrase) => {
    const finding = findingOf(skill(VALID, body), "instructions.length");
    if (phrase === null) expect(finding).toBeUndefined();
    else expect(finding?.message).toContain(phrase);
  });
});

describe("references", () => {
  const files = ["SKILL.md", "scripts/run.sh", "docs/Guide.md", "Caf\u00e9.md"];
  test.each([
    ["a folder that holds files", "[s](scripts)", []],
    ["a file", "[r](./scripts/run.sh#x?y)", []],
    ["case differs after ./", "[g](./docs/guide.md)", ["reference.case"]],
    ["normalisation differs", "[c](Cafe\u0301.md)", ["reference.normalization"]],
    ["climbs above the skill", "[u](../x.md)", ["reference.invalid"]],
    ["backslashes", "[b](docs\\\\x.md)", ["reference.invalid"]],
    ["undecodable", "[p](a%zz.md)", ["reference.invalid"]],
    ["absolute", "[a](/etc/x)", ["reference.absolute"]],
    ["missing", "[m](gone.md) ![i](img/x.png)", ["reference.missing", "reference.missing"]],
    ["schemes and fragments are ignored", "[w](https://x.y) [e](mailto:a@b.c) [f](#top) [n](//host/x)", []],
    ["repeats are checked once", "[a](gone.md) [b](./gone.md)", ["reference.missing"]],
    ["fenced code", "```\n[x](gone.md)\n```", []],
    ["indented code", "text\n\n    [x](gone.md)\n", []],
    ["indented continuation inside a list", "- item\n    [x](gone.md)\n", ["reference.missing"]],
    ["HTML comment across lines", "<!--\n[x](gone.md)\n-->\n[y](gone2.md)", ["reference.missing"]],
    ["pre block", "<pre>\n[x](gone.md)\n</pre>", []],
    ["comment opening inside a code span", "`<!--` [x](gone.md)", ["reference.missing"]],
    ["code span", "`[x](gone.md)`", []],
  ])("%s", (_label, body, expected) => {
    const found = rules(skill(VALID, body), files).filter((r) => r.startsWith("reference"));
    expect(found).toEqual(expected);
  });

  test.each([
    ["../x.md", { kind: "invalid", reason: "it points outside the skill" }],
    ["a%zz", { kind: "invalid", reason: "its path cannot be decoded" }],
    ["a\\b", { kind: "invalid", reason: "it uses backslashes; bundled references use forward slashes" }],
    ["/abs/p", { kind: "absolute", path: "/abs/p" }],
    ["./a/./b/../c.md", { kind: "relative", path: "a/c.md" }],
    ["my%20file.md", { kind: "relative", path: "my file.md" }],
    ["./", { kind: "ignored" }],
    ["?q", { kind: "ignored" }],
    ["tel:1", { kind: "ignored" }],
  ])("classifyReference(%j)", (target, expected) => {
    expect(classifyReference(target)).toEqual(expected);
  });

  test("collects links and image sources in document order, outside code", () => {
    expect(collectReferences("# [h](a.md)\n\n> ![i](b.png)\n\n| c |\n|-|\n| [t](c.md) |\n\n`[no](x)`\n\n[^1]\n\n[^1]: [f](d.md)")).toEqual([
      "a.md",
      "b.png",
      "c.md",
      "d.md",
    ]);
  });

  test("501 distinct links: 500 checked, then the limit and partial coverage", () => {
    const body = Array.from({ length: 501 }, (_, i) => `[l](f${i}.md)`).join("\n");
    const assessment = assessSkillFormat(skill(VALID, body), ["SKILL.md"]);
    const counts = assessment.findings.filter((f) => f.rule === "reference.missing").length;
    expect(counts).toBe(500);
    expect(assessment.findings.at(-1)?.rule).toBe("references.limit");
    expect(assessment.coverage).toBe("partial");
  });

  test("an unknown file list leaves references unchecked", () => {
    const assessment = assessSkillFormat(skill(VALID, "[a](gone.md)"), null);
    expect(assessment.findings.map((f) => [f.rule, f.message])).toEqual([
      ["references.not-assessed", "The skill\u2019s file list was not available, so references to bundled files were not checked."],
    ]);
    expect(assessment).toMatchObject({ coverage: "partial", activation: { status: "eligible-with-warnings" } });
  });

  test("reference findings name the path and the bundled spelling", () => {
    expect(findingOf(skill(VALID, "[g](docs/guide.md)"), "reference.case", files)).toEqual({
      rule: "reference.case",
      category: "limitation",
      subject: { kind: "file", path: "docs/guide.md" },
      message: "SKILL.md links to \u201cdocs/guide.md\u201d, but the bundled file is \u201cdocs/Guide.md\u201d. It is found only where letter case is ignored.",
    });
  });
});

describe("memo and library context", () => {
  test("results are kept per entrypoint and file list, at most four lists", () => {
    const entrypoint = skill(VALID);
    const lists = [["a"], ["b"], ["c"], ["d"], ["e"]];
    const first = assessSkillFormat(entrypoint, lists[0]);
    expect(assessSkillFormat(entrypoint, lists[0])).toBe(first);
    for (const list of lists.slice(1)) assessSkillFormat(entrypoint, list);
    expect(assessSkillFormat(entrypoint, lists[0])).not.toBe(first);
  });

  test.each([
    ["differs", "name: my-skill", "other", 1],
    ["same", "name: my-skill", "my-skill", 0],
    ["untrimmed differs", "name: ' my-skill'", "my-skill", 1],
    ["no slug", "name: my-skill", null, 0],
    ["no name", "description: d", "x", 0],
  ])("slug %s", (_label, frontmatter, slug, count) => {
    expect(libraryContextFindings(inspectDeclarations(skill(frontmatter)), slug)).toHaveLength(count);
  });
});
