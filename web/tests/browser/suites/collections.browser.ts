// The collection screens in Chromium on the entry page, over the fake cloud
// through the bridge: the sidebar, the overview, the collection page, keyboard
// reordering and "Add to collection".
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, ok, openPage, startHarness, type Harness, type OpenedPage } from "../harness";
import { openShell, screenshot } from "../screens";
import { bridgeTo, startFakeCloud, type FakeCloud } from "../../support/fakeCloud";
import * as sample from "../../support/records";

let harness: Harness;
let cloud: FakeCloud;
beforeAll(async () => {
  harness = await startHarness();
  cloud = await startFakeCloud();
});
afterAll(async () => {
  await harness?.close();
  await cloud?.close();
});
beforeEach(() => cloud.reset());

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const stamp = { createdAt: "2026-03-01T12:00:00Z", updatedAt: "2026-03-01T12:00:00Z" };
const folder = (n: number, name: string, sortOrder = 0) => ({ ...stamp, id: uuid(n), name, sortOrder });
const collection = (n: number, name: string, skillIds: string[], folderId: string | null = null, sortOrder = 0) => ({
  ...stamp,
  id: uuid(n),
  name,
  skillIds,
  folderId,
  sortOrder,
});
const titles = ["Writer", "Reader", "Linter"];
const skillIds = titles.map((_, i) => uuid(i + 1));
const appState = sample.appState({
  skills: titles.map((title, i) =>
    sample.skillSummary({
      id: `c-${i}`,
      title,
      publisherName: "Acme",
      metadataStatus: "ready",
      cloud: sample.cloudLink({ organizationId: "o1", cloudSkillId: skillIds[i], localSkillId: `l-${i}` }),
    }),
  ),
});
const organizations = [{ id: "o1", name: "Home", slug: "home", role: "owner", personal: true }];
const listPath = "/v1/organizations/o1/collections";

function core() {
  return new FakeCore()
    .on("cloud_sync_fetch", bridgeTo(cloud))
    .on("cloud_access_token", () => ok({ accessToken: "t", expiresAt: "2999-01-01T00:00:00Z" }));
}

type Listing = { folders: unknown[]; collections: unknown[] };

/** Opens the entry page; a listing of null fails, a promise answers when it settles. */
async function open(listing: Listing | null | Promise<Listing>, collectionId?: string): Promise<OpenedPage> {
  cloud.route("GET", listPath, async () => {
    const answer = await listing;
    return answer ? { status: 200, body: answer } : { status: 503, body: { error: "collections_not_configured" } };
  });
  const opened = await openPage(harness, { entry: "collections", core: core() });
  await opened.page.evaluate(
    (options) => (window as unknown as { collectionsPage: { start(o: unknown): void } }).collectionsPage.start(options),
    { origin: cloud.origin, userId: "u1", organizations, appState, skillId: "c-0", collectionId },
  );
  opened.page.setDefaultTimeout(8000);
  return opened;
}

const work = folder(40, "Work");
const empty = folder(41, "Empty", 1);
const daily = collection(30, "Daily", [skillIds[0]!, skillIds[1]!], work.id);
const solo = collection(31, "Solo", [skillIds[2]!]);

/** Answers creations with the record the request asked for. */
function answerCreations() {
  cloud.route("POST", listPath, (request) => {
    const body = JSON.parse(request.body) as { id: string; name: string; folderId?: string | null };
    return { status: 200, body: { changed: true, collection: { ...collection(0, body.name, [], body.folderId ?? null), id: body.id } } };
  });
  cloud.route("POST", "/v1/organizations/o1/collection-folders", (request) => {
    const body = JSON.parse(request.body) as { id: string; name: string };
    return { status: 200, body: { changed: true, folder: { ...folder(0, body.name), id: body.id } } };
  });
}

const posted = () => cloud.requests.filter((r) => r.method === "POST").map((r) => JSON.parse(r.body) as Record<string, unknown>);

describe("sidebar and overview", () => {
  it("lists folders and collections with their counts", async () => {
    const opened = await open({ folders: [work, empty], collections: [daily, solo] });
    const { page } = opened;
    const nav = page.getByRole("navigation", { name: "Sidebar" });
    await nav.getByRole("button", { name: "Daily, 2 skills" }).waitFor();
    await nav.getByRole("button", { name: "Solo, 1 skill" }).waitFor();
    await nav.getByRole("button", { name: "Work folder" }).waitFor();
    await nav.getByRole("button", { name: "All collections" }).waitFor();
    expect(await nav.getByText("No collections").count()).toBe(1);
    await nav.getByRole("button", { name: "New collection or folder" }).click();
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(["New collection", "New folder"]);
    await page.keyboard.press("Escape");
    await nav.getByRole("button", { name: "More for Daily" }).click();
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(["Rename", "Delete"]);
    await page.keyboard.press("Escape");

    const main = page.getByRole("main");
    await main.getByText("1 collection", { exact: true }).waitFor();
    await main.getByText("Nothing in this folder yet. Move a collection here from its page.").waitFor();
    await main.getByRole("heading", { name: "Not in a folder" }).waitFor();
    expect(await page.getByRole("status", { name: "Count" }).or(page.locator("output")).textContent()).toBe("2 collections");
    await screenshot(page, "collections-overview");
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("a failed listing offers a retry in both places", async () => {
    const opened = await open(null);
    await opened.page.getByText("Collections didn't load.").waitFor();
    await opened.page.getByRole("alert").getByText("Your collections didn't load").waitFor();
    cloud.route("GET", listPath, { status: 200, body: { folders: [], collections: [] } });
    await opened.page.getByRole("button", { name: "Try again" }).click();
    await opened.page.getByText("No collections yet").waitFor();
    await opened.close();
  });
});

describe("creating", () => {
  it("the empty overview's button opens the dialog without a skill", async () => {
    const opened = await open({ folders: [], collections: [] });
    const { page } = opened;
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "No collections yet" }).waitFor();
    await main.getByText("Collect skills you use together, like a playlist. Only you can see your collections.").waitFor();
    answerCreations();
    await main.getByRole("button", { name: "New collection" }).click();
    const dialog = page.getByRole("dialog", { name: "New collection" });
    await dialog.getByText("Only you can see your collections.", { exact: true }).waitFor();
    await dialog.getByRole("textbox", { name: "Name" }).fill("Work");
    await dialog.getByRole("button", { name: "Create" }).click();
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Work, 0 skills" }).waitFor();
    expect(posted()).toEqual([{ id: expect.any(String), name: "Work", folderId: null }]);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("the sidebar's New collection opens its page with the name in edit mode, New folder edits its row", async () => {
    const opened = await open({ folders: [], collections: [solo] });
    const { page } = opened;
    const nav = page.getByRole("navigation", { name: "Sidebar" });
    answerCreations();
    await nav.getByRole("button", { name: "New collection or folder" }).click();
    await page.getByRole("menuitem", { name: "New collection" }).click();
    const field = page.getByRole("main").getByRole("textbox", { name: "Collection name" });
    await field.waitFor();
    expect(await field.inputValue()).toBe("New collection");
    await page.waitForFunction(() => {
      const input = document.activeElement as HTMLInputElement | null;
      return input?.getAttribute("aria-label") === "Collection name" && input.selectionStart === 0 && input.selectionEnd === input.value.length;
    });
    const [created] = posted();
    expect(created).toEqual({ id: expect.any(String), name: "New collection", folderId: null });
    const route = await page.evaluate(() => (window as unknown as { collectionsPage: { route(): unknown } }).collectionsPage.route());
    expect(route).toEqual({ view: "collections", collectionId: created!.id });
    expect(await page.getByRole("main").getByRole("button", { name: "Rename" }).isDisabled()).toBe(true);
    await field.press("Escape");
    await page.getByRole("main").getByRole("heading", { name: "New collection" }).waitFor();

    await nav.getByRole("button", { name: "New collection or folder" }).click();
    await page.getByRole("menuitem", { name: "New folder" }).click();
    const folderField = nav.getByRole("textbox", { name: "Folder name" });
    await folderField.waitFor();
    expect(await folderField.inputValue()).toBe("New folder");
    expect(posted()[1]).toEqual({ id: expect.any(String), name: "New folder" });
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("overview sections", () => {
  it("counts the collections of each folder and heads the rest only when folders exist", async () => {
    const other = collection(33, "Other", [], work.id, 1);
    let opened = await open({ folders: [work, empty], collections: [daily, other, solo] });
    let main = opened.page.getByRole("main");
    await main.getByRole("region", { name: "Work" }).getByText("2 collections", { exact: true }).waitFor();
    await main.getByRole("region", { name: "Empty" }).getByText("0 collections", { exact: true }).waitFor();
    await main.getByRole("region", { name: "Not in a folder" }).getByRole("button", { name: /Solo/ }).waitFor();
    await opened.close();

    opened = await open({ folders: [], collections: [solo] });
    main = opened.page.getByRole("main");
    await main.getByRole("button", { name: /Solo/ }).waitFor();
    expect(await main.getByRole("heading", { name: "Not in a folder" }).count()).toBe(0);
    expect(await main.getByRole("heading").count()).toBe(0);
    await opened.close();
  });
});

describe("collection page", () => {
  it("shows its header and reorders by keyboard", async () => {
    const three = collection(32, "Three", skillIds, work.id);
    const opened = await open({ folders: [work], collections: [three] }, three.id);
    const { page } = opened;
    await page.getByText("3 skills · in Work").waitFor();
    await page.getByText("Drag a skill to reorder, or focus its handle and press Enter, then the arrow keys.").waitFor();
    await screenshot(page, "collection-page");
    cloud.route("PUT", `${listPath}/${three.id}/order`, (request) => ({
      status: 200,
      body: { changed: true, collection: { ...three, skillIds: (JSON.parse(request.body) as { skillIds: string[] }).skillIds } },
    }));
    await page.getByRole("button", { name: "Reorder Writer" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.getByText("Moved Writer to position 2 of 3.").waitFor({ state: "attached" });
    await cloud.received(2);
    const sent = cloud.requests.find((r) => r.method === "PUT");
    expect(JSON.parse(sent!.body)).toEqual({ skillIds: [skillIds[1], skillIds[0], skillIds[2]] });

    await page.getByRole("searchbox", { name: "Search skills" }).fill("zzz");
    await page.getByText("No skills in this collection match your search.").waitFor();
    await page.getByRole("searchbox", { name: "Search skills" }).fill("Reader");
    await page.getByText("1 skill", { exact: true }).first().waitFor();
    expect(await page.getByRole("button", { name: /^Reorder / }).count()).toBe(0);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("moves to another folder from a single-choice menu marking the current one", async () => {
    const opened = await open({ folders: [work, empty], collections: [daily] }, daily.id);
    const { page } = opened;
    await page.getByText("2 skills · in Work").waitFor();
    cloud.route("PATCH", `${listPath}/${daily.id}`, (request) => ({
      status: 200,
      body: { changed: true, collection: { ...daily, ...(JSON.parse(request.body) as object) } },
    }));
    const menu = page.getByRole("menu", { name: "Folder" });
    await page.getByRole("button", { name: "Move to folder" }).click();
    await menu.waitFor();
    const options = menu.getByRole("menuitemradio");
    expect(await options.allTextContents()).toEqual(["No folder", "✓Work", "Empty"]);
    expect(await Promise.all((await options.all()).map((o) => o.getAttribute("aria-checked")))).toEqual(["false", "true", "false"]);
    await menu.getByRole("menuitemradio", { name: "Empty" }).click();
    await page.getByText("2 skills · in Empty").waitFor();

    await page.getByRole("button", { name: "Move to folder" }).click();
    expect(await menu.getByRole("menuitemradio", { name: "Empty" }).getAttribute("aria-checked")).toBe("true");
    await menu.getByRole("menuitemradio", { name: "No folder" }).click();
    await page.getByRole("paragraph").filter({ hasText: /^2 skills$/ }).waitFor();
    expect(cloud.requests.filter((r) => r.method === "PATCH").map((r) => JSON.parse(r.body))).toEqual([
      { folderId: empty.id },
      { folderId: null },
    ]);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("shows the loading states, then an empty collection", async () => {
    const lonely = collection(34, "Lonely", []);
    let answer: (listing: Listing) => void = () => {};
    const opened = await open(new Promise<Listing>((resolve) => (answer = resolve)), lonely.id);
    const { page } = opened;
    await page.getByText("Loading collection…").waitFor();
    answer({ folders: [], collections: [lonely] });
    await page.getByRole("heading", { name: "No skills in this collection yet" }).waitFor();
    await page.getByRole("paragraph").filter({ hasText: /^0 skills$/ }).waitFor();
    await opened.close();

    const overview = await open(new Promise<Listing>(() => {}));
    await overview.page.getByText("Loading collections…").waitFor({ state: "attached" });
    expect(await overview.page.locator("[data-placeholder]").count()).toBe(4);
    await overview.close();
  });

  it("an unknown collection reads as gone once loaded", async () => {
    const opened = await open({ folders: [], collections: [] }, uuid(99));
    await opened.page.getByText("This collection no longer exists.").waitFor();
    await opened.close();
  });
});

describe("add to collection", () => {
  it("ticks the collections holding the skill and opens the dialog", async () => {
    const opened = await open({ folders: [work], collections: [daily, solo] });
    const { page } = opened;
    await page.getByRole("button", { name: "Add to collection" }).click();
    const menu = page.locator('[role="menu"][aria-label="Collections for Writer"]');
    await menu.waitFor();
    expect(await menu.getByRole("menuitemcheckbox", { name: /Daily/ }).getAttribute("aria-checked")).toBe("true");
    expect(await menu.getByRole("menuitemcheckbox", { name: /Solo/ }).getAttribute("aria-checked")).toBe("false");
    cloud.route("PUT", `${listPath}/${solo.id}/items/${skillIds[0]}`, {
      status: 200,
      body: { changed: true, collection: { ...solo, skillIds: [skillIds[2], skillIds[0]] } },
    });
    await menu.getByRole("menuitemcheckbox", { name: /Solo/ }).click();
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Solo, 2 skills" }).waitFor();
    expect(cloud.requests.map((r) => r.method)).toEqual(["GET", "PUT"]);
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Add to collection" }).click();
    await page.getByRole("menuitem", { name: "New collection…" }).click();
    const dialog = page.getByRole("dialog", { name: "New collection" });
    await dialog.getByText("“Writer” will be added to it. Only you can see your collections.").waitFor();
    await dialog.getByRole("textbox", { name: "Name" }).fill("   ");
    expect(await dialog.getByRole("button", { name: "Create" }).isDisabled()).toBe(true);
    await opened.close();
  });
});

describe("rename and delete", () => {
  it("the inline field commits on Enter, cancels on Escape, and hands focus back to the row", async () => {
    const opened = await open({ folders: [work], collections: [daily, solo] });
    const { page } = opened;
    const nav = page.getByRole("navigation", { name: "Sidebar" });
    cloud.route("PATCH", `${listPath}/${solo.id}`, { status: 200, body: { changed: true, collection: { ...solo, name: "Alone" } } });
    await nav.getByRole("button", { name: "More for Solo" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const field = nav.getByRole("textbox", { name: "Collection name" });
    await field.fill("Ignored");
    await field.press("Escape");
    await nav.getByRole("button", { name: "Solo, 1 skill" }).waitFor();
    expect(cloud.requests.filter((r) => r.method === "PATCH")).toEqual([]);

    await nav.getByRole("button", { name: "More for Solo" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    await field.fill("Alone");
    await field.press("Enter");
    await nav.getByRole("button", { name: "Alone, 1 skill" }).waitFor();
    expect(JSON.parse(cloud.requests.find((r) => r.method === "PATCH")!.body)).toEqual({ name: "Alone" });
    await page.waitForFunction(() => document.activeElement?.textContent?.startsWith("Alone") === true);
    await opened.close();
  });

  it("a blur at 200 ms leaves the field open and one at 400 ms commits", async () => {
    const opened = await open({ folders: [], collections: [solo] });
    const { page } = opened;
    const nav = page.getByRole("navigation", { name: "Sidebar" });
    cloud.route("PATCH", `${listPath}/${solo.id}`, { status: 200, body: { changed: true, collection: { ...solo, name: "Alone" } } });
    await page.clock.install();
    await nav.getByRole("button", { name: "More for Solo" }).click();
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const field = nav.getByRole("textbox", { name: "Collection name" });
    await field.fill("Alone");
    const blur = () => field.evaluate((input) => (input as HTMLInputElement).blur());
    await page.clock.runFor(200);
    await blur();
    await page.clock.runFor(100);
    expect(await field.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Collection name");
    await page.clock.runFor(100);
    await blur();
    await page.clock.resume();
    await nav.getByRole("button", { name: "Alone, 1 skill" }).waitFor();
    expect(cloud.requests.filter((r) => r.method === "PATCH").map((r) => JSON.parse(r.body))).toEqual([{ name: "Alone" }]);
    await opened.close();
  });

  it("asks before deleting a collection or a folder", async () => {
    const opened = await open({ folders: [work], collections: [daily, solo] }, daily.id);
    const { page } = opened;
    const nav = page.getByRole("navigation", { name: "Sidebar" });
    await nav.getByRole("button", { name: "More for Work" }).click();
    await page.getByRole("menuitem", { name: "Delete folder" }).click();
    const folderDialog = page.getByRole("dialog", { name: "Delete the folder “Work”?" });
    await folderDialog.getByText("Its collections move out of the folder. No collections or skills are deleted.").waitFor();
    await folderDialog.getByRole("button", { name: "Cancel" }).click();

    cloud.route("DELETE", `${listPath}/${daily.id}`, { status: 200, body: { changed: true } });
    await page.getByRole("main").getByRole("button", { name: "Delete", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Delete “Daily”?" });
    await dialog
      .getByText("The collection is removed for you. The skills in it are not deleted and stay in your library.")
      .waitFor();
    await dialog.getByRole("button", { name: "Delete collection" }).click();
    expect(await page.evaluate(() => (window as unknown as { collectionsPage: { route(): unknown } }).collectionsPage.route())).toEqual({
      view: "collections",
    });
    await nav.getByRole("button", { name: "Work folder" }).waitFor();
    await cloud.received(2);
    expect(cloud.requests.map((r) => r.method)).toEqual(["GET", "DELETE"]);
    await opened.close();
  });
});

/** The shell store of the app, found through React's fiber of the main column. */
async function navigateInApp(page: Page, route: unknown): Promise<void> {
  await page.getByRole("main").evaluate((node, target) => {
    type Fiber = { return: Fiber | null; memoizedProps?: { value?: { navigate?: (r: unknown) => void } } };
    const key = Object.keys(node).find((k) => k.startsWith("__reactFiber$"))!;
    let fiber: Fiber | null = (node as unknown as Record<string, Fiber>)[key] ?? null;
    for (; fiber; fiber = fiber.return) {
      const navigate = fiber.memoizedProps?.value?.navigate;
      if (typeof navigate === "function") return navigate(target);
    }
    throw new Error("no shell store above the main column");
  }, route);
}

describe("in the app", () => {
  it("collections are off without a sync status", async () => {
    const opened = await openShell(harness, new FakeCore());
    const { page } = opened;
    expect(await page.getByRole("navigation", { name: "Sidebar" }).getByText("Collections").count()).toBe(0);
    await navigateInApp(page, { view: "collections" });
    await page.getByRole("main", { name: "Collections" }).getByText("Collections appear once Quenmarrow connects to your cloud library.").waitFor();
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});
