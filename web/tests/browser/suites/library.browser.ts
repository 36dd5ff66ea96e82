// The library views in Chromium against the fake core: the skill table and
// its compact form, titles as text, arrow-key selection, and the download
// controls of a pack page.
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, type Envelope, startHarness, type Harness } from "../harness";
import { openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const publishers = [sample.publisher({ id: "pub-acme", displayName: "Acme" })];
const packs = [sample.pack({ id: "pack-docs", publisherId: "pub-acme", displayName: "Docs" })];
const skill = (id: string, title: string, overrides: Record<string, unknown> = {}) =>
  sample.skillSummary({ id, title, metadataStatus: "ready", publisherId: "pub-acme", publisherName: "Acme", ...overrides });
const localSkills = [skill("s-writer", "Writer"), skill("s-editor", "Editor"), skill("s-reader", "Reader")];

function coreWith(skills: unknown[], cloud: unknown = null) {
  return new FakeCore()
    .answer("get_app_state", sample.appState({ skills, publishers, packs }))
    .answer("cloud_library", cloud)
    .answer("get_skill_detail", null);
}

const selectedRow = (page: Page) =>
  page.evaluate(() => document.querySelector('[data-skill-row][aria-selected="true"]')?.getAttribute("data-skill-row") ?? null);
const focusedRow = (page: Page) =>
  page.evaluate(() => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row") ?? null);

describe("skill table", () => {
  it("shows four columns, labelled rows, and two columns while a skill is open", async () => {
    const opened = await openShell(harness, coreWith(localSkills));
    const { page } = opened;
    const table = page.getByRole("table", { name: "Skills" });
    await table.waitFor();
    expect(await table.getByRole("columnheader").allTextContents()).toEqual(["Skill", "Publisher", "Pack", "Status"]);
    expect(await page.getByRole("button", { name: "Writer, Acme" }).count()).toBe(1);
    expect(await page.getByText("3 skills").count()).toBe(1);
    await screenshot(page, "library-skills");
    await page.getByRole("button", { name: "Writer, Acme" }).click();
    await page.waitForFunction(() => document.querySelectorAll('table[aria-label="Skills"] th').length === 2);
    expect(await table.getByRole("columnheader").allTextContents()).toEqual(["Skill", "Status"]);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("renders a hostile title as text", async () => {
    const title = '"); alert(1);//</script>\u2028';
    const opened = await openShell(harness, coreWith([skill("s-x", title)]));
    const { page } = opened;
    await page.getByRole("table", { name: "Skills" }).waitFor();
    expect(await page.locator(".qm-skill-title").first().textContent()).toBe(title);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("arrow keys", () => {
  it("moves from a focused row and stays on the last", async () => {
    const opened = await openShell(harness, coreWith(localSkills));
    const { page } = opened;
    await page.getByRole("button", { name: "Editor, Acme" }).focus();
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row") === "s-reader");
    expect(await selectedRow(page)).toBe("s-reader");
    await page.keyboard.press("ArrowDown");
    await page.waitForTimeout(100);
    expect(await selectedRow(page)).toBe("s-writer");
    expect(await focusedRow(page)).toBe("s-writer");
    await page.keyboard.press("ArrowDown");
    await page.waitForTimeout(100);
    expect(await selectedRow(page)).toBe("s-writer");
    await opened.close();
  });

  it("takes the first or last row from the list's header, and ignores the search field", async () => {
    const opened = await openShell(harness, coreWith(localSkills));
    const { page } = opened;
    await page.getByRole("table", { name: "Skills" }).waitFor();
    await page.getByRole("searchbox").focus();
    await page.keyboard.press("ArrowDown");
    await page.waitForTimeout(100);
    expect(await selectedRow(page)).toBeNull();

    await page.locator(".qm-skill-table").focus();
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.querySelector('[aria-selected="true"]') !== null);
    expect(await selectedRow(page)).toBe("s-editor");

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector('[aria-selected="true"]') === null);
    await page.locator(".qm-skill-table").focus();
    await page.keyboard.press("ArrowUp");
    await page.waitForFunction(() => document.querySelector('[aria-selected="true"]') !== null);
    expect(await selectedRow(page)).toBe("s-writer");
    await opened.close();
  });
});

describe("download controls", () => {
  const cloudSkill = (id: string, title: string, syncStatus: string) =>
    skill(id, title, {
      primaryPackId: "pack-docs",
      cloud: sample.cloudLink({ cloudSkillId: `c-${id}`, localSkillId: id, syncStatus }),
    });

  it.each([
    [["cloud_only", "cloud_only"], "Download all"],
    [["cloud_only", "cloud_only", "downloaded"], "Download 2 more"],
    [["downloaded"], "All downloaded"],
  ])("reads %j as %s", async (statuses, label) => {
    const skills = statuses.map((status, i) => cloudSkill(`s-${i}`, `Skill ${i}`, status));
    const core = coreWith(skills, sample.appState({ skills, publishers, packs }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("navigation").getByRole("button", { name: /^Packs/ }).click();
    await page.getByRole("button", { name: "Docs" }).click();
    await page.getByText(label, { exact: true }).waitFor();
    await opened.close();
  });

  it("shows a spinner while a download is pending", async () => {
    const skills = [cloudSkill("s-writer", "Writer", "cloud_only")];
    const core = coreWith(skills, sample.appState({ skills, publishers, packs })).on(
      "prepare_cloud_download",
      () => new Promise<Envelope>(() => {}),
    );
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("navigation").getByRole("button", { name: /^Packs/ }).click();
    await page.getByRole("button", { name: "Docs" }).click();
    await page.getByRole("button", { name: "Download Writer" }).click();
    await page.getByRole("status").filter({ hasText: "Downloading Writer" }).waitFor();
    await screenshot(page, "library-pack-downloading");
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("cover goldens", () => {
  it("draws the kept covers for review by eye", async () => {
    const markup = readFileSync(new URL("../../screens/golden/covers.svg.txt", import.meta.url), "utf8");
    const opened = await openShell(harness, coreWith([]));
    const { page } = opened;
    await page.evaluate((svg) => {
      const grid = document.createElement("div");
      grid.style.cssText = "position:fixed;inset:0;display:grid;grid-template-columns:repeat(5,160px);gap:12px;padding:12px;background:#fff;z-index:9999";
      const doc = new DOMParser().parseFromString(`<div xmlns="http://www.w3.org/1999/xhtml">${svg}</div>`, "text/html");
      for (const cover of doc.querySelectorAll("svg")) grid.append(document.importNode(cover, true));
      document.body.append(grid);
    }, markup);
    expect(await page.locator('[data-slot="skill-cover"]').count()).toBe(10);
    await screenshot(page, "cover-goldens");
    await opened.close();
  });
});

describe("long lists", () => {
  const many = 2000;
  const manySkills = Array.from({ length: many }, (_, i) =>
    skill(`s-${i}`, `Skill ${String(i).padStart(4, "0")}`, {
      primaryPackId: "pack-docs",
      cloud: sample.cloudLink({ cloudSkillId: `c-${i}`, localSkillId: `s-${i}`, syncStatus: "cloud_only" }),
    }),
  );
  const mounted = (page: Page) => page.evaluate(() => document.querySelectorAll("[data-skill-row]").length);
  /** Whether the row is mounted, holds the focus and lies wholly inside the scrolling content. */
  const shownAndFocused = (page: Page, id: string) =>
    page.evaluate((id) => {
      const row = document.querySelector(`[data-skill-row="${id}"]`);
      if (!row || document.activeElement?.closest("[data-skill-row]") !== row) return false;
      const box = row.getBoundingClientRect();
      const view = document.querySelector(".qm-content")!.getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    }, id);

  it("mounts the rows in view, counts all of them for assistive technology, and mounts more on scroll", async () => {
    const opened = await openShell(harness, coreWith(manySkills));
    const { page } = opened;
    const table = page.getByRole("table", { name: "Skills" });
    await table.waitFor();
    expect(await page.getByText(`${many} skills`).count()).toBe(1);
    expect(await table.getAttribute("aria-rowcount")).toBe(String(many + 1));
    expect(await mounted(page)).toBeGreaterThan(5);
    expect(await mounted(page)).toBeLessThan(100);
    const firstIndexes = await page.evaluate(() =>
      [...document.querySelectorAll('table[aria-label="Skills"] tr[aria-rowindex]')].slice(0, 3).map((row) => row.getAttribute("aria-rowindex")),
    );
    expect(firstIndexes).toEqual(["1", "2", "3"]);
    // The blank space keeps the full height, so the scroll bar covers every row.
    await page.evaluate(() => {
      const content = document.querySelector(".qm-content")!;
      content.scrollTop = content.scrollHeight;
    });
    await page.waitForSelector(`[data-skill-row="s-${many - 1}"]`);
    expect(await page.locator(`[data-skill-row="s-${many - 1}"]`).getAttribute("aria-rowindex")).toBe(String(many + 1));
    expect(await page.locator('[data-skill-row="s-0"]').count()).toBe(0);
    expect(await mounted(page)).toBeLessThan(100);
    await page.getByRole("button", { name: `Skill ${many - 1}, Acme` }).waitFor();
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("reaches rows out of view with the arrow keys and keeps the selected row in view", { timeout: 60_000 }, async () => {
    const opened = await openShell(harness, coreWith(manySkills));
    const { page } = opened;
    await page.getByRole("table", { name: "Skills" }).waitFor();
    // From the list itself ArrowUp takes the last row, far below the mounted ones.
    await page.locator(".qm-skill-table").focus();
    await page.keyboard.press("ArrowUp");
    await page.waitForFunction((id) => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row") === id, `s-${many - 1}`);
    expect(await selectedRow(page)).toBe(`s-${many - 1}`);
    expect(await shownAndFocused(page, `s-${many - 1}`)).toBe(true);

    // Scrolled back up, the focused row is unmounted; the keys go on from the selected skill.
    await page.evaluate(() => (document.querySelector(".qm-content")!.scrollTop = 0));
    await page.waitForSelector(`[data-skill-row="s-${many - 1}"]`, { state: "detached" });
    await page.keyboard.press("ArrowUp");
    await page.waitForFunction((id) => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row") === id, `s-${many - 2}`);
    expect(await selectedRow(page)).toBe(`s-${many - 2}`);
    expect(await shownAndFocused(page, `s-${many - 2}`)).toBe(true);

    // Coming back to the view, the table opens at the selected row.
    await page.getByRole("navigation").getByRole("button", { name: /^Publishers/ }).click();
    await page.getByRole("list", { name: "Publishers" }).waitFor();
    await page.getByRole("navigation").getByRole("button", { name: /^Skills/ }).click();
    await page.waitForSelector(`[data-skill-row="s-${many - 2}"][aria-selected="true"]`);
    expect(
      await page.evaluate((id) => {
        const box = document.querySelector(`[data-skill-row="${id}"]`)!.getBoundingClientRect();
        const view = document.querySelector(".qm-content")!.getBoundingClientRect();
        return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
      }, `s-${many - 2}`),
    ).toBe(true);

    // Key by key down from the first row, past the rows mounted at the start.
    await page.evaluate(() => (document.querySelector(".qm-content")!.scrollTop = 0));
    await page.getByRole("button", { name: "Skill 0000, Acme" }).click();
    for (let step = 1; step <= 40; step++) {
      await page.keyboard.press("ArrowDown");
      await page.waitForFunction((id) => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row") === id, `s-${step}`);
    }
    expect(await selectedRow(page)).toBe("s-40");
    expect(await shownAndFocused(page, "s-40")).toBe(true);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("windows a pack page's list the same way, with positions in the whole list", async () => {
    const core = coreWith(manySkills, sample.appState({ skills: manySkills, publishers, packs }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("navigation").getByRole("button", { name: /^Packs/ }).click();
    await page.getByRole("button", { name: "Docs" }).click();
    await page.getByRole("button", { name: "Download Skill 0000" }).waitFor();
    expect(await mounted(page)).toBeLessThan(100);
    const first = page.locator('[data-skill-row="s-0"]');
    expect([await first.getAttribute("aria-posinset"), await first.getAttribute("aria-setsize")]).toEqual(["1", String(many)]);
    await page.locator(".qm-skill-list").focus();
    await page.keyboard.press("ArrowUp");
    await page.waitForFunction((id) => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row") === id, `s-${many - 1}`);
    expect(await page.locator(`[data-skill-row="s-${many - 1}"][aria-current="true"]`).getAttribute("aria-posinset")).toBe(String(many));
    expect(await shownAndFocused(page, `s-${many - 1}`)).toBe(true);
    await page.getByRole("button", { name: `Download Skill ${many - 1}` }).waitFor();
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});
