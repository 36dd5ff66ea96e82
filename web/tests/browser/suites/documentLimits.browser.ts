// Skill documents in Chromium with hostile and large inputs: every document
// finishes within the suite's time limit, ids stay unique, front matter is split
// as the inspection splits it, and a failing view never blanks the page.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startHarness, type Harness } from "../harness";
import { openDocuments as openDocumentsPage, type DocumentsPage } from "../harness/documentsPage";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

// Closed after every check, also one that failed or ran out of time, so a page
// still busy with a document never slows the next check.
const pages: DocumentsPage[] = [];
afterEach(async () => {
  await Promise.all(pages.splice(0).map((page) => page.close()));
});
async function openDocuments(): Promise<DocumentsPage> {
  const opened = await openDocumentsPage(harness);
  pages.push(opened);
  return opened;
}

const view = (page: Page) => page.locator(".skill-markdown");
const LARGE = 262_000;

describe("bounded work", () => {
  it("takes at most 1,000 highlighted line numbers from a list of 4,000 ranges", async () => {
    const opened = await openDocuments();
    const ranges = Array.from({ length: 4_000 }, (_, k) => `${k * 1000 + 1}-${k * 1000 + 1000}`).join(",");
    await opened.show({ markdown: `\`\`\`js {${ranges}}\ncode\n\`\`\`` });
    const lines = await view(opened.page).locator("pre").getAttribute("data-highlight-lines");
    const numbers = (lines ?? "").split(",").map(Number);
    expect(numbers).toHaveLength(1_000);
    expect([numbers[0], numbers[999]]).toEqual([1, 1000]);
    expect(opened.problems).toEqual([]);
  });

  it("pads table rows only up to 65,536 added cells per table", async () => {
    const opened = await openDocuments();
    const width = 400;
    const rows = 250;
    const markdown = `${"|a".repeat(width)}\n${"|-".repeat(width)}\n${"x\n".repeat(rows)}`;
    await opened.show({ markdown });
    const cells = await view(opened.page).locator("tbody tr").evaluateAll((trs) => trs.map((tr) => tr.children.length));
    // 164 rows of 399 padded cells fit in 65,536; the other rows keep their one cell.
    const padded = Math.floor(65_536 / (width - 1));
    expect(cells).toHaveLength(rows);
    expect(cells.slice(0, padded).every((n) => n === width)).toBe(true);
    expect(cells.slice(padded).every((n) => n === 1)).toBe(true);
    expect(opened.problems).toEqual([]);
  });

  it.each([
    ["a heading with a long run of spaces before its last word", `# a${" ".repeat(LARGE)}b`, "h3"],
    ["an unreferenced footnote with a long hyphen run", `[^a${"-".repeat(LARGE)}b]: note\n\nText.`, "p"],
    ["a fence whose info string is a long run of {", `\`\`\`js ${"{".repeat(3 * LARGE)}\ncode\n\`\`\``, "pre"],
  ])("finishes %s", async (_label, markdown, element) => {
    const opened = await openDocuments();
    await opened.show({ markdown });
    expect(await view(opened.page).locator(element).count()).toBe(1);
    expect(opened.problems).toEqual([]);
  });
});

describe("front matter", () => {
  it("reports valid front matter nested 1,000 deep as the inspection limit, not as malformed", async () => {
    const opened = await openDocuments();
    const nested = `${"[".repeat(1_000)}${"]".repeat(1_000)}`;
    await opened.show({ markdown: `---\nname: deep\ndescription: Deeply nested.\nx: ${nested}\n---\nBody\n` });
    const activation = opened.page.locator("dt", { hasText: "Default activation discovery" }).locator("xpath=../dd");
    expect(await activation.innerText()).toBe(
      "Not determined: the declarations could not be analyzed within the inspection limits here.",
    );
    expect(await opened.page.locator("section p[role='status']").first().innerText()).toBe(
      "The YAML declarations could not be analyzed within the inspection limits. The source remains available to inspect.",
    );
  });

  it.each([
    ["a ... line", "..."],
    ["a --- line with trailing spaces", "---  "],
  ])("shows front matter closed by %s only in the disclosure", async (_label, closing) => {
    const opened = await openDocuments();
    await opened.show({ markdown: `---\nname: demo\ndescription: A demo.\n${closing}\n# Body` });
    expect(await view(opened.page).locator("hr, h4").count()).toBe(0);
    expect(await view(opened.page).innerText()).toBe("Body");
    // The disclosure is closed, so its text is read without being shown.
    expect(await opened.page.locator("details.skill-markdown-frontmatter pre").textContent()).toBe(
      "name: demo\ndescription: A demo.",
    );
  });
});

describe("ids", () => {
  it("never gives a heading an id that the footnotes use, before or after them", async () => {
    const opened = await openDocuments();
    const markdown = [
      "# User content fn 1",
      "# Footnote label",
      "filler\n\n".repeat(150),
      "See[^1] and again[^1].",
      "# User content fnref 1 2",
      "[^1]: The note.",
    ].join("\n\n");
    await opened.show({ markdown });
    const ids = await view(opened.page).locator("[id]").evaluateAll((elements) => elements.map((e) => e.id));
    expect(new Set(ids).size).toBe(ids.length);
    expect(await view(opened.page).locator("h3").evaluateAll((hs) => hs.map((h) => h.id))).toEqual([
      "user-content-fn-1-2",
      "footnote-label-2",
      "user-content-fnref-1-2-2",
    ]);
    const reference = view(opened.page).locator("a[data-footnote-ref]").first();
    const described = await reference.getAttribute("aria-describedby");
    expect(await opened.page.evaluate((id) => document.getElementById(id ?? "")?.textContent, described)).toBe("Footnotes");

    await reference.click();
    const note = await opened.page.locator("li[id='user-content-fn-1']").evaluate((li) => {
      const box = li.getBoundingClientRect();
      // Within a pixel: a note at the very end of the page can stop a fraction past the fold.
      return box.top >= 0 && box.bottom <= window.innerHeight + 1;
    });
    expect(note).toBe(true);
  });
});

describe("failures", () => {
  it("shows a failing document view as a message and keeps the page working", async () => {
    const opened = await openDocuments();
    // A document list that is not a list makes every link of the view fail.
    await opened.show({ markdown: "# Title\n\n[guide](docs/guide.md)", documents: {} });
    expect(await opened.page.locator("main").count()).toBe(1);
    expect(await opened.page.locator("main").innerText()).toContain("This document could not be shown.");
    expect(await opened.page.locator("section[aria-labelledby] > h3").allInnerTexts()).toEqual([
      "Declared details",
      "Format and compatibility",
    ]);

    await opened.show({ markdown: "# Title\n\n[guide](docs/guide.md)", documents: ["SKILL.md", "docs/guide.md"] });
    expect(await view(opened.page).locator("h3").innerText()).toBe("Title");
    await view(opened.page).locator("a", { hasText: "guide" }).click();
    expect(await opened.page.evaluate(() => (window as unknown as { documents: { opened: string[] } }).documents.opened)).toEqual([
      "docs/guide.md",
    ]);
    expect(opened.problems).toEqual([]);
  });
});
