// Keyboard paths in Chromium against the fake core: a focus ring on every
// field of the metadata editor, one Tab stop per skill list however long, F6
// between the shell's regions, and where each dialog puts the focus.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, startHarness, type Harness } from "../harness";
import { openShell } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const publishers = [sample.publisher({ id: "pub-1", displayName: "Acme" })];
const packs = [sample.pack({ id: "p1", publisherId: "pub-1", displayName: "Tools" }), sample.pack({ id: "p2", publisherId: "pub-1", displayName: "Extras" })];
const skill = (n: number) =>
  sample.skillSummary({ id: `skill-${n}`, title: `Skill ${String(n).padStart(4, "0")}`, publisherName: "Acme", metadataStatus: "ready", publisherId: "pub-1" });

function core(count = 3) {
  const skills = Array.from({ length: count }, (_, n) => skill(n + 1));
  return new FakeCore()
    .answer("get_app_state", sample.appState({ skills, publishers, packs }))
    .answer("get_skill_detail", {
      skill: skills[0],
      metadata: sample.catalogMetadata({ displayName: "Skill 0001", primaryPackId: "p1", packIds: ["p1"] }),
      placements: [],
      revisions: [],
    })
    .answer("read_skill_document", sample.skillDocument())
    .answer("cancel_change_plan", null);
}

/** What the focused element shows: its own ring, or (a visually hidden input) its control's. */
const focusRing = (page: Page) =>
  page.evaluate(() => {
    let element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return { name: "(nothing)", ring: false };
    const name = element.getAttribute("aria-label") ?? element.id ?? element.tagName;
    if (element.getBoundingClientRect().width <= 1) element = element.closest<HTMLElement>("[data-rac]") ?? element;
    const drawn = (node: Element) => {
      const style = getComputedStyle(node);
      const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
      return outline || style.boxShadow !== "none";
    };
    return { name, ring: drawn(element) || [...element.querySelectorAll("*")].some(drawn) };
  });

/** The elements of `root` that Tab can reach. */
const tabStops = (page: Page, selector: string) =>
  page.evaluate((selector) => {
    const root = document.querySelector(selector);
    if (!root) return -1;
    const candidates = [root, ...root.querySelectorAll<HTMLElement>("button, a[href], input, select, textarea, [tabindex]")];
    return candidates.filter((node) => node instanceof HTMLElement && node.tabIndex >= 0 && !(node as HTMLButtonElement).disabled).length;
  }, selector);

const activeIn = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (active?.closest("nav.qm-sidebar")) return "sidebar";
    if (active?.closest(".qm-right-panel")) return "panel";
    if (active?.closest("main.qm-main")) return active.closest("[data-skill-row]") ? "list" : "main";
    return "elsewhere";
  });

describe("focus rings", () => {
  it("draws a visible ring on every field of the metadata editor reached with Tab", async () => {
    const opened = await openShell(harness, core());
    const { page } = opened;
    const panel = page.getByRole("complementary", { name: "Skill details" });
    await page.getByRole("button", { name: "Skill 0001, Acme" }).click();
    await panel.getByRole("button", { name: "Edit details" }).click();
    const editor = panel.getByRole("region", { name: "Shape how this skill appears" });
    await editor.waitFor();
    const fields = await editor.locator("input:not([type=checkbox]):not([disabled]), textarea, select, [role=checkbox], label:has(input[type=checkbox])").count();
    expect(fields).toBeGreaterThan(8);
    // The editor opens on its first field.
    expect(await editor.locator("input, textarea, select").first().evaluate((field) => field === document.activeElement)).toBe(true);
    const seen: { name: string; ring: boolean }[] = [];
    // Tab from the first field to the footer, noting what each stop draws.
    for (let step = 0; step < 40; step++) {
      const inEditor = await page.evaluate(() => document.activeElement?.closest("[aria-label='Shape how this skill appears'], .qm-editor") !== null);
      if (!inEditor) break;
      seen.push(await focusRing(page));
      await page.keyboard.press("Tab");
    }
    expect(seen.length).toBeGreaterThanOrEqual(fields);
    expect(seen.filter((stop) => !stop.ring)).toEqual([]);
    await opened.close();
  });
});

describe("one Tab stop per list", () => {
  it("a 2,000-row list is one Tab stop, the arrow keys move within it and Tab leaves it", async () => {
    const opened = await openShell(harness, core(2000));
    const { page } = opened;
    await page.getByRole("button", { name: "Skill 0001, Acme" }).waitFor();
    expect(await tabStops(page, ".qm-skill-table")).toBe(1);
    await page.getByRole("searchbox", { name: "Search skills" }).focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row"))).toBe("skill-1");
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row") === "skill-2");
    // The row the focus moved to is now the list's one stop.
    expect(await tabStops(page, ".qm-skill-table")).toBe(1);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).tabIndex)).toBe(0);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest(".qm-skill-table") === null)).toBe(true);
    await opened.close();
  });

  it("F6 cycles sidebar, list and panel, and Shift+F6 goes back", async () => {
    const opened = await openShell(harness, core());
    const { page } = opened;
    await page.getByRole("button", { name: "Skill 0002, Acme" }).click();
    await page.getByRole("complementary", { name: "Skill details" }).waitFor();
    await page.getByRole("searchbox", { name: "Search skills" }).focus();
    const order: string[] = [];
    for (let step = 0; step < 4; step++) {
      await page.keyboard.press("F6");
      order.push(await activeIn(page));
    }
    expect(order).toEqual(["panel", "sidebar", "list", "panel"]);
    expect(await page.evaluate(() => document.activeElement?.closest("[data-skill-row]") == null)).toBe(true);
    await page.keyboard.press("Shift+F6");
    expect(await activeIn(page)).toBe("list");
    // The list takes the focus on the selected skill's row.
    expect(await page.evaluate(() => document.activeElement?.closest("[data-skill-row]")?.getAttribute("data-skill-row"))).toBe("skill-2");
    await page.keyboard.press("Shift+F6");
    expect(await activeIn(page)).toBe("sidebar");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-current"))).toBe("page");
    await opened.close();
  });
});

describe("dialog focus", () => {
  it("the GitHub dialog focuses its address field, the change-plan dialog its primary button", async () => {
    const fake = core().answer("prepare_url_import", sample.changePlan({ kind: "github_import", operations: [] }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await page.getByRole("button", { name: "Add skill" }).click();
    await page.getByRole("menuitem", { name: "From GitHub URL…" }).click();
    await page.getByRole("dialog", { name: "Import from GitHub URL" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.tagName === "INPUT", null, { timeout: 5000 });
    expect(await page.evaluate(() => document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-labelledby") !== null)).toBe(true);
    expect(await page.getByRole("textbox", { name: "GitHub URL" }).evaluate((input) => input === document.activeElement)).toBe(true);
    await page.keyboard.type("https://github.com/owner/repository");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "github import" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent === "Apply change plan", null, { timeout: 5000 });
    await opened.close();
  });
});
