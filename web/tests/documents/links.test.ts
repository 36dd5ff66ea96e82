// Link resolution from a document of the skill.
import { describe, expect, test } from "vitest";
import { resolveDocumentLink } from "../../src/documents/links";

const documents = ["SKILL.md", "docs/guide.md", "docs/Ünïcode.md"];
const files = ["SKILL.md", "docs/guide.md", "docs/Ünïcode.md", "scripts/run.sh", "assets/logo.png"];

describe("resolveDocumentLink", () => {
  test.each([
    ["fragment, decoded", "SKILL.md", " #caf%C3%A9", { kind: "fragment", id: "café" }],
    ["fragment kept when undecodable", "SKILL.md", "#%zz", { kind: "fragment", id: "%zz" }],
    ["web address", "SKILL.md", "https://x.y/a", { kind: "external", url: "https://x.y/a" }],
    ["absolute path", "SKILL.md", "/etc/passwd", { kind: "external", url: "/etc/passwd" }],
    ["protocol-relative", "SKILL.md", "//host/x", { kind: "external", url: "//host/x" }],
    ["query only", "SKILL.md", "?x=1", { kind: "external", url: "?x=1" }],
    ["up to SKILL.md from a sub-folder", "docs/guide.md", "../SKILL.md", { kind: "document", path: "SKILL.md" }],
    ["sibling document with a fragment", "docs/guide.md", "./guide.md#part", { kind: "document", path: "docs/guide.md" }],
    ["bundled file from a sub-folder", "docs/guide.md", "../scripts/run.sh", { kind: "bundled", path: "scripts/run.sh" }],
    ["folder that holds files", "SKILL.md", "assets", { kind: "bundled", path: "assets" }],
    ["document by its NFD spelling", "SKILL.md", "docs/U\u0308ni\u0308code.md", { kind: "document", path: "docs/Ünïcode.md" }],
    ["root-relative fallback", "docs/guide.md", "scripts/run.sh", { kind: "bundled", path: "scripts/run.sh" }],
    ["missing file in the sub-folder", "docs/guide.md", "missing.md", { kind: "missing", path: "docs/missing.md" }],
    ["climbing above the root", "SKILL.md", "../../x.md", { kind: "missing", path: "../../x.md" }],
    ["percent-encoded path", "SKILL.md", "scripts/run%2Esh", { kind: "bundled", path: "scripts/run.sh" }],
  ])("%s", (_label, current, target, expected) => {
    expect(resolveDocumentLink(current, target, documents, files)).toEqual(expected);
  });

  test("without a file list, a path that is no document is external", () => {
    expect(resolveDocumentLink("SKILL.md", "scripts/run.sh", documents, null)).toEqual({
      kind: "external",
      url: "scripts/run.sh",
    });
    expect(resolveDocumentLink("docs/guide.md", "../SKILL.md", documents, null)).toEqual({
      kind: "document",
      path: "SKILL.md",
    });
  });
});
