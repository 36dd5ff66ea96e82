// Skill documents in Chromium: hostile documents render as inert text, images
// and links make no request, and links between the skill's documents resolve
// from a sub-folder. Every request made while a document renders is logged.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startHarness, type Harness } from "../harness";
import { openDocuments as openDocumentsPage, type DocumentsWindow } from "../harness/documentsPage";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const openDocuments = () => openDocumentsPage(harness);

const text = (page: Page) => page.locator(".skill-markdown").innerText();

describe("hostile documents", () => {
  it("renders script-like links as plain text, also with controls or spaces in the scheme", async () => {
    const opened = await openDocuments();
    const schemes = [
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "vbscript:msgbox(1)",
      "file:///etc/passwd",
      "java\u0001script:alert(1)",
      "<java script:alert(1)>",
      "<java\tscript:alert(1)>",
      "JAVASCRIPT:alert(1)",
    ];
    const markdown = schemes.map((dest, n) => `[label${n}](${dest})`).join("\n\n") + "\n\n[ref]\n\n[ref]: javascript:alert(2)";
    await opened.show({ markdown });
    expect(await opened.page.locator(".skill-markdown a").count()).toBe(0);
    const shown = await text(opened.page);
    for (let n = 0; n < schemes.length; n++) expect(shown).toContain(`label${n}`);
    expect(shown).toContain("ref");
    expect(opened.requests).toEqual([]);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("shows raw HTML and comments as text and requests nothing for images", async () => {
    const opened = await openDocuments();
    const origin = harness.entries.origin;
    const markdown = [
      "<b>bold</b> <i>x</i>",
      "<!-- a comment -->",
      `<img src="${origin}/raw.png" onerror="document.title='pwned'">`,
      "<script>document.title='pwned'</script>",
      `![tracker](${origin}/tracker.png) ![](relative.png) ![ref][img]`,
      `[img]: ${origin}/ref.png`,
    ].join("\n\n");
    await opened.show({ markdown });
    const container = opened.page.locator(".skill-markdown");
    expect(await container.locator("b, i, img, script").count()).toBe(0);
    const shown = await text(opened.page);
    expect(shown).toContain("<b>bold</b>");
    expect(shown).toContain("<!-- a comment -->");
    expect(shown).toContain("tracker");
    expect(shown).toContain("Image");
    expect(await opened.page.title()).not.toBe("pwned");
    expect(opened.requests).toEqual([]);
    await opened.close();
  });

  it("finishes adversarial documents", async () => {
    const opened = await openDocuments();
    const inputs = ["[".repeat(10_000), "*_".repeat(12_500) + "x" + "_*".repeat(12_500), `${">".repeat(80)} deep`];
    for (const markdown of inputs) {
      await opened.show({ markdown });
      expect((await text(opened.page)).length).toBeGreaterThan(0);
    }
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("links", () => {
  const guide = {
    currentPath: "docs/guide.md",
    documents: ["SKILL.md", "docs/guide.md"],
    files: ["SKILL.md", "docs/guide.md", "scripts/run.sh"],
  };

  it("resolves from a sub-folder document without navigating", async () => {
    const opened = await openDocuments();
    const start = opened.page.url();
    await opened.show({
      ...guide,
      markdown: "[up](../SKILL.md) [run](../scripts/run.sh) [gone](missing.md) [web](https://example.com/x) [mail](mailto:a@b.c)",
    });
    const link = (name: string) => opened.page.locator(".skill-markdown a", { hasText: name });

    await link("up").click();
    expect(await opened.page.evaluate(() => (window as unknown as DocumentsWindow).documents.opened)).toEqual(["SKILL.md"]);

    expect(await link("run").getAttribute("aria-disabled")).toBe("true");
    expect(await link("run").getAttribute("href")).toBeNull();
    expect(await link("run").getAttribute("title")).toBe("scripts/run.sh is a bundled file in this skill");
    expect(await link("gone").getAttribute("title")).toBe("docs/missing.md is not included in this skill");
    expect(await text(opened.page)).toContain("gone (not included)");

    expect(await link("mail").getAttribute("href")).toBe("mailto:a@b.c");
    // These are aria-disabled, which Playwright would wait on; the page must still ignore the click.
    for (const name of ["run", "gone", "web", "mail"]) await link(name).click({ force: true });
    expect(opened.page.url()).toBe(start);
    expect(opened.page.context().pages()).toHaveLength(1);
    expect(opened.requests).toEqual([]);
    await opened.close();
  });

  it("scrolls to a heading for a fragment link; repeated headings get -2", async () => {
    const opened = await openDocuments();
    await opened.show({ markdown: `[jump](#target)\n\n${"filler\n\n".repeat(200)}# Target\n\n# Target\n\n${"tail\n\n".repeat(200)}` });
    expect(await opened.page.locator(".skill-markdown h3").evaluateAll((hs) => hs.map((h) => h.id))).toEqual([
      "target",
      "target-2",
    ]);
    await opened.page.locator(".skill-markdown a", { hasText: "jump" }).click();
    const top = await opened.page.locator("#target").evaluate((h) => h.getBoundingClientRect().top);
    expect(Math.abs(top)).toBeLessThan(2);
    expect(new URL(opened.page.url()).hash).toBe("");
    await opened.close();
  });

  it("shows front matter only in the closed disclosure and both sections above the text", async () => {
    const opened = await openDocuments();
    await opened.show({ markdown: "---\nname: demo\ndescription: A demo.\n---\n# Body" });
    expect(await opened.page.locator("details.skill-markdown-frontmatter").getAttribute("open")).toBeNull();
    expect(await opened.page.locator(".skill-markdown hr, .skill-markdown h4").count()).toBe(0);
    expect(await opened.page.locator("section[aria-labelledby] > h3").allInnerTexts()).toEqual([
      "Declared details",
      "Format and compatibility",
    ]);
    expect(await opened.page.locator("p[role='status']").allInnerTexts()).toEqual([
      "Complete assessment. No format errors or warnings found.",
    ]);
    await opened.close();
  });
});
