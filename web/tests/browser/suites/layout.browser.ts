// The shell's layout at the window's least size (980×620) and at 900×600 with
// a skill open, light and dark: the sidebar folds, the title column keeps at
// least 240 px, every toolbar control is whole on screen or in the overflow
// menu, and no two parts overlap. Screenshots of each are kept as artifacts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, openPage, startHarness, waitForHydration, type Harness } from "../harness";
import { screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const publishers = [sample.publisher({ id: "pub-1", displayName: "Северные Инструменты и Компания" })];
const packs = [sample.pack({ id: "p1", publisherId: "pub-1", displayName: "Writing tools for very long documents" })];
const titles = [
  "Write release notes that people actually read, with examples and a changelog template",
  "Рефакторинг больших модулей без остановки разработки",
  "大規模なコードベースのレビューを手伝うスキル",
  "مراجعة الشيفرة البرمجية وكتابة الاختبارات",
  "Writer",
];
// Enough rows that the list scrolls (its scroll bar takes width too); they sort after the titles the cases click.
const filler = Array.from({ length: 60 }, (_, n) => `Zeta skill ${n + 1}`);
const skills = [...titles, ...filler].map((title, n) =>
  sample.skillSummary({
    id: `skill-${n + 1}`,
    title,
    description: `${title} — ${"a description long enough to be cut at the end of the line ".repeat(2)}`,
    publisherName: publishers[0]!.displayName,
    publisherId: "pub-1",
    primaryPackId: "p1",
    metadataStatus: "ready",
    favorite: n === 0,
    uploadStatus: n === 1 ? "failed" : "none",
  }),
);

function core() {
  const state = sample.appState({ skills, publishers, packs });
  return new FakeCore()
    .answer("get_app_state", state)
    .answer("get_skill_detail", { skill: skills[0], metadata: null, placements: [], revisions: [] })
    .answer("read_skill_document", sample.skillDocument({ markdown: "# Release notes\n\nWrite them for people." }));
}

type Box = { name: string; x: number; y: number; width: number; height: number };

/** The boxes of the parts that must not overlap, and of each toolbar control. */
const boxes = (page: Page) =>
  page.evaluate(() => {
    const box = (name: string, element: Element | null): Box[] => {
      if (!element) return [];
      const rect = element.getBoundingClientRect();
      return rect.width === 0 || rect.height === 0 ? [] : [{ name, x: rect.x, y: rect.y, width: rect.width, height: rect.height }];
    };
    const one = (selector: string) => document.querySelector(selector);
    const controls = [...document.querySelectorAll(".qm-toolbar-status > *, .qm-toolbar-actions > *")].flatMap((element, n) =>
      box(`toolbar:${element.getAttribute("aria-label") ?? element.textContent?.trim() ?? n}`, element),
    );
    return {
      parts: [
        ...box("sidebar", one("nav.qm-sidebar")),
        ...box("title", one(".qm-view-title")),
        ...box("header actions", one(".qm-header-actions")),
        ...box("list", one(".qm-skill-table")),
        ...box("panel", one(".qm-right-panel")),
      ],
      controls,
      toolbar: box("toolbar", one(".qm-toolbar"))[0] ?? null,
      viewport: { width: window.innerWidth, height: window.innerHeight },
      titleColumn: one(".qm-skill-table th.qm-col-skill")?.getBoundingClientRect().width ?? 0,
      titleCells: [...document.querySelectorAll(".qm-skill-table td.qm-col-skill")].map((cell) => cell.getBoundingClientRect().width),
      collapsed: one("nav.qm-sidebar")?.hasAttribute("data-collapsed") ?? false,
    };
  });

const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5 && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5;

function overlapping(list: Box[]): string[] {
  const found: string[] = [];
  list.forEach((a, i) => list.slice(i + 1).forEach((b) => overlaps(a, b) && found.push(`${a.name} × ${b.name}`)));
  return found;
}

async function openAt(width: number, height: number, colorScheme: "light" | "dark") {
  const opened = await openPage(harness, { core: core(), colorScheme });
  await opened.page.setViewportSize({ width, height });
  await waitForHydration(opened.page);
  await opened.page.getByRole("main", { name: "Skills" }).waitFor();
  return opened;
}

/** Waits until no transition runs, so the sidebar has folded and the columns hold their widths. */
const settled = (page: Page) =>
  page.waitForFunction(() => document.getAnimations().every((animation) => !(animation instanceof CSSTransition) || animation.playState !== "running"));

async function checkFits(page: Page, view: string) {
  await settled(page);
  const seen = await boxes(page);
  expect(seen.collapsed, `${view}: the sidebar folds`).toBe(true);
  expect(seen.titleColumn, `${view}: title column`).toBeGreaterThanOrEqual(240);
  for (const width of seen.titleCells) expect(width).toBeGreaterThanOrEqual(240);
  expect(overlapping(seen.parts), `${view}: parts`).toEqual([]);
  expect(overlapping(seen.controls), `${view}: toolbar controls`).toEqual([]);
  const toolbar = seen.toolbar!;
  for (const control of seen.controls) {
    // Whole inside the toolbar, so nothing is cut off at either side.
    expect(control.x, control.name).toBeGreaterThanOrEqual(toolbar.x - 0.5);
    expect(control.x + control.width, control.name).toBeLessThanOrEqual(toolbar.x + toolbar.width + 0.5);
    expect(control.y + control.height, control.name).toBeLessThanOrEqual(toolbar.y + toolbar.height + 0.5);
  }
  for (const part of seen.parts) expect(part.x + part.width, part.name).toBeLessThanOrEqual(seen.viewport.width + 0.5);
  return seen;
}

describe("with a skill open", () => {
  for (const [width, height] of [
    [980, 620],
    [900, 600],
  ] as const) {
    for (const scheme of ["light", "dark"] as const) {
      it(`fits at ${width}×${height} in ${scheme}`, async () => {
        const opened = await openAt(width, height, scheme);
        const { page } = opened;
        await page.getByRole("button", { name: `${titles[0]}, ${publishers[0]!.displayName}` }).click();
        await page.getByRole("complementary", { name: "Skill details" }).getByRole("heading", { name: "Release notes" }).first().waitFor();
        await checkFits(page, "Skills");
        expect(await page.locator(".qm-skill-table td.qm-col-skill").first().getAttribute("title")).toBe(titles[0]);
        await screenshot(page, `layout-${width}x${height}-${scheme}-skills`);

        // On this computer: its three buttons stay whole or move into the overflow menu.
        await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: /^On this/ }).click();
        await page.getByRole("button", { name: `${titles[0]}, ${publishers[0]!.displayName}` }).click();
        await page.getByRole("complementary", { name: "Skill details" }).waitFor();
        await checkFits(page, "On this computer");
        const inline = await page.locator(".qm-toolbar").getByRole("button", { name: "Check for updates" }).count();
        if (inline === 0) {
          await page.getByRole("button", { name: "More actions" }).click();
          const menu = page.getByRole("menu", { name: "More actions" });
          expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Retry uploads", "Check for updates", "Scan agent folders"]);
          await page.keyboard.press("Escape");
        } else {
          for (const name of ["Retry uploads", "Check for updates", "Scan agent folders"])
            expect(await page.locator(".qm-toolbar").getByRole("button", { name }).isVisible()).toBe(true);
        }
        await screenshot(page, `layout-${width}x${height}-${scheme}-this-computer`);
        expect(opened.problems).toEqual([]);
        await opened.close();
        // Two views, two scenes checked by axe-core each: more than one screen's worth of time.
      }, 90_000);
    }
  }

  it("narrower than the list and panel need, the panel lies over the list and Back to the list closes it", async () => {
    const opened = await openAt(760, 600, "light");
    const { page } = opened;
    await page.getByRole("button", { name: `${titles[4]}, ${publishers[0]!.displayName}` }).click();
    const panel = page.getByRole("complementary", { name: "Skill details" });
    await panel.waitFor();
    expect(await panel.evaluate((element) => getComputedStyle(element).position)).toBe("absolute");
    await screenshot(page, "layout-760x600-overlay");
    await panel.getByRole("button", { name: "Back to the list" }).click();
    await panel.waitFor({ state: "detached" });
    expect(await page.getByRole("button", { name: "Back to the list" }).count()).toBe(0);
    await opened.close();
  });

  it("the sidebar comes back once the panel closes, and Ctrl+B still folds it", async () => {
    const opened = await openAt(980, 620, "light");
    const { page } = opened;
    const folded = () => page.locator("nav.qm-sidebar").evaluate((nav) => nav.hasAttribute("data-collapsed"));
    expect(await folded()).toBe(false);
    await page.getByRole("button", { name: `${titles[4]}, ${publishers[0]!.displayName}` }).click();
    await page.waitForFunction(() => document.querySelector("nav.qm-sidebar")?.hasAttribute("data-collapsed"));
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector("nav.qm-sidebar")?.hasAttribute("data-collapsed"));
    await page.keyboard.press("Control+b");
    expect(await folded()).toBe(true);
    await opened.close();
  });
});

describe("publisher and pack pages", () => {
  it("keep the views' inline padding", async () => {
    const opened = await openAt(980, 620, "light");
    const { page } = opened;
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: /^Publishers/ }).click();
    await page.getByRole("button", { name: new RegExp(publishers[0]!.displayName) }).first().click();
    const pageBox = await page.locator(".qm-library-page").evaluate((element) => {
      const main = element.closest("main")!.getBoundingClientRect();
      const crumbs = element.querySelector(".qm-breadcrumbs")!.getBoundingClientRect();
      return { left: crumbs.left - main.left };
    });
    expect(pageBox.left).toBeGreaterThanOrEqual(16);
    await screenshot(page, "layout-publisher-page");
    await opened.close();
  });
});
