// The sync runtime in the built app: loaded only when a runtime starts in the
// main window, automatic installs through the fake core, the storage-failure
// toast, sign-out and a second account, and the collections from the synced
// user collections, against the fake cloud and the SQL test host.
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { defaultScripts, fail, FakeCore, ok, openPage, useCatalogPeers, type OpenedPage } from "../harness";
import { ids, itemKey, itemRow, revisionRow, skillRow } from "../../support/catalogRows";
import { bridgeTo, shapeNames } from "../../support/fakeCloud";
import type { FakeShape } from "../../support/fakeShapes";
import * as sample from "../../support/records";
import { catalogName, catalogPrefix } from "../../support/sqlHost";

const peers = useCatalogPeers();
const organization = { id: "org_1", name: "Home", slug: "home", role: "owner", personal: true };
const far = "2999-01-01T00:00:00Z";
let shapes: Record<(typeof shapeNames)[number], FakeShape>;

beforeEach(() => {
  peers.cloud().reset();
  const keys: Record<string, string | ((row: Record<string, unknown>) => string)> = {
    favorites: "skill_id",
    "collection-items": itemKey,
  };
  shapes = Object.fromEntries(
    shapeNames.map((name) => [name, peers.cloud().shape(`/v1/sync/${name}`, keys[name] ? { key: keys[name] } : {})]),
  ) as typeof shapes;
});

/** A library whose one skill is downloaded cloud skill 1 at revision version 1. */
const downloaded = sample.appState({
  skills: [
    sample.skillSummary({
      cloud: sample.cloudLink({
        organizationId: "org_1",
        cloudSkillId: ids.skill(1),
        cloudRevisionId: ids.revision(1),
        cloudRevisionHash: sample.hashA,
        cloudRevisionVersion: 1,
        downloadedHash: sample.hashA,
        localSkillId: "skill-1",
      }),
    }),
  ],
});

function syncCore(options: { windowLabel?: string; user?: { id: string } } = {}) {
  const user = options.user ?? { id: "u1" };
  return new FakeCore(defaultScripts(), { windowLabel: options.windowLabel ?? "main" })
    .answer("cloud_organizations", [organization])
    .answer("get_app_state", downloaded)
    .answer("cloud_automatic_install", "applied")
    .on("cloud_sync_fetch", bridgeTo(peers.cloud()))
    .on("cloud_access_token", () => ok({ accessToken: "tok", expiresAt: far }))
    .useCatalog(peers.host(), () => ({ serverOrigin: peers.cloud().origin, userId: user.id }));
}

const chunkLoaded = (opened: OpenedPage) =>
  opened.page.evaluate(() =>
    performance.getEntriesByType("resource").some((entry) => /\/assets\/startDesktopSync-[^/]*\.js$/.test(entry.name)),
  );
const shapeRequests = (shape: string) => peers.cloud().requests.filter((r) => r.url.startsWith(`/v1/sync/${shape}?`)).length;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A newer current revision (version 2, hash B) of cloud skill 1. */
function publishRevisionTwo() {
  shapes.revisions.insert(revisionRow(2, 1, { version: 2, content_hash: sample.hashB }));
  shapes.skills.insert(skillRow(1, { current_revision_id: ids.revision(2) }));
}

describe("loading the runtime", () => {
  it("is not requested while signed out or outside the main window, and is once a runtime starts", async () => {
    const signedOut = syncCore().answer("cloud_session", { signedIn: false, state: "signed_out" });
    const out = await openPage(peers.harness(), { core: signedOut });
    await out.page.getByText("Sign in to Quenmarrow").waitFor();
    await pause(500);
    expect(await chunkLoaded(out)).toBe(false);
    await out.close();

    const settingsCore = syncCore({ windowLabel: "settings" });
    const settings = await openPage(peers.harness(), { core: settingsCore });
    await settings.page.getByRole("heading", { name: "Skills" }).waitFor();
    await expect.poll(() => settingsCore.callsOf("cloud_organizations").length).toBeGreaterThan(0);
    await pause(1000);
    expect(await chunkLoaded(settings)).toBe(false);
    expect(settingsCore.callsOf("cloud_sync_account")).toEqual([]);
    await settings.close();

    const mainCore = syncCore();
    const main = await openPage(peers.harness(), { core: mainCore });
    await expect.poll(() => chunkLoaded(main), { timeout: 10_000 }).toBe(true);
    await expect.poll(() => mainCore.callsOf("cloud_sync_account").length, { timeout: 10_000 }).toBe(1);
    expect(main.problems).toEqual([]);
    await main.close();
  });
});

describe("automatic installs", () => {
  it.each([
    ["automatic updates on", (core: FakeCore) => core.answer("get_folder_configuration", sample.folderConfiguration({ autoUpdate: true }))],
    ["the configuration never loaded", (core: FakeCore) => core.reject("get_folder_configuration", "The library is unavailable.")],
  ])("%s: installs the newer revision once and reloads both libraries", async (_case, configure) => {
    publishRevisionTwo();
    const core = syncCore();
    configure(core);
    const opened = await openPage(peers.harness(), { core });
    await expect.poll(() => core.callsOf("cloud_automatic_install").length, { timeout: 15_000 }).toBe(1);
    expect(core.callsOf("cloud_automatic_install")[0]!.args).toEqual({
      organizationId: "org_1",
      skillId: ids.skill(1),
      revisionId: ids.revision(2),
      expectedHash: sample.hashB,
    });
    await expect.poll(() => core.callsOf("cloud_library").length, { timeout: 10_000 }).toBe(2);
    await expect.poll(() => core.callsOf("get_app_state").length, { timeout: 10_000 }).toBe(2);
    await pause(500);
    expect(core.callsOf("cloud_automatic_install")).toHaveLength(1);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("sends nothing while automatic updates are off and offers the install once they are on", async () => {
    publishRevisionTwo();
    const core = syncCore().answer("cloud_automatic_install", "held");
    let autoUpdate = false;
    core.on("get_folder_configuration", () => ok(sample.folderConfiguration({ autoUpdate })));
    const opened = await openPage(peers.harness(), { core });
    // The user collections start only once the runtime is ready.
    await expect.poll(() => shapeRequests("collection-items"), { timeout: 15_000 }).toBeGreaterThan(0);
    await pause(500);
    expect(core.callsOf("cloud_automatic_install")).toEqual([]);
    autoUpdate = true;
    await opened.page.getByRole("button", { name: "Refresh library" }).click();
    await expect.poll(() => core.callsOf("cloud_automatic_install").length, { timeout: 10_000 }).toBe(1);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("automatic updates switched on in Settings", () => {
  it("offers a held install again", async () => {
    publishRevisionTwo();
    const core = syncCore().answer("cloud_automatic_install", "held");
    core.answer("get_folder_configuration", sample.folderConfiguration({ autoUpdate: true }));
    core.on("set_auto_update", (args) => ok(sample.folderConfiguration({ autoUpdate: args.enabled })));
    const opened = await openPage(peers.harness(), { core });
    const { page } = opened;
    await expect.poll(() => core.callsOf("cloud_automatic_install").length, { timeout: 15_000 }).toBe(1);
    await page.getByRole("button", { name: /, account$/ }).click();
    await page.getByRole("menuitem", { name: "Account settings" }).click();
    const toggle = page.getByRole("switch", { name: "Keep downloaded skills up to date" });
    await toggle.click({ force: true });
    await page.getByText("Automatic updates are off").first().waitFor();
    await pause(500);
    expect(core.callsOf("cloud_automatic_install")).toHaveLength(1);
    await toggle.click({ force: true });
    await expect.poll(() => core.callsOf("cloud_automatic_install").length, { timeout: 10_000 }).toBe(2);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("restarts in the page", () => {
  it("a 401 on skills while ready makes the runtime unavailable at once and it restarts after 30 s", async () => {
    shapes.skills.insert(skillRow(1));
    const core = syncCore();
    const opened = await openPage(peers.harness(), { core });
    const { page } = opened;
    await expect.poll(() => shapeRequests("collection-items"), { timeout: 15_000 }).toBeGreaterThan(0);
    // From here the page's clock moves only when the test moves it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    const skillRequests = () => peers.cloud().requests.filter((r) => r.url.startsWith("/v1/sync/skills?")).length;
    const before = skillRequests();
    peers.cloud().route("GET", "/v1/sync/skills", { status: 401, body: { error: "unauthorized" } });
    await expect.poll(skillRequests, { timeout: 10_000 }).toBeGreaterThan(before);
    await pause(1000);
    expect(core.callsOf("cloud_sync_account")).toHaveLength(1);
    await page.clock.runFor(29_000);
    await pause(500);
    expect(core.callsOf("cloud_sync_account")).toHaveLength(1);
    await page.clock.runFor(1_000);
    await page.clock.resume();
    await expect.poll(() => core.callsOf("cloud_sync_account").length, { timeout: 10_000 }).toBe(2);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("the shell around the runtime", () => {
  it("shows the storage-failure toast once when IndexedDB cannot be opened", async () => {
    const first = await openPage(peers.harness(), { core: syncCore().answer("cloud_session", { signedIn: false, state: "signed_out" }) });
    await first.context.addInitScript(() => {
      IDBFactory.prototype.open = () => {
        throw new DOMException("blocked", "SecurityError");
      };
    });
    const opened = await openPage(peers.harness(), { core: syncCore(), sameContextAs: first });
    const toast = opened.page.getByText("Offline changes cannot be saved on this computer");
    await toast.waitFor({ timeout: 15_000 });
    await opened.page.getByText("IndexedDB is unavailable. Writes run online-only and are not admitted to durable storage.").waitFor();
    await pause(1000);
    expect(await toast.count()).toBe(1);
    await first.close();
  });

  it("stops the runtime at sign-out without unhandled rejections; a second account gets its own database", async () => {
    shapes.skills.insert(skillRow(1));
    const user = { id: "user-a" };
    const core = syncCore({ user }).answer("cloud_sign_in", { signedIn: true, state: "signed_in" });
    const opened = await openPage(peers.harness(), { core });
    const { page } = opened;
    await expect.poll(() => shapeRequests("collection-items"), { timeout: 15_000 }).toBeGreaterThan(0);
    const rowsOf = async (userId: string) => {
      const name = catalogName(peers.cloud().origin, userId);
      await peers.host().request("register", { name, file: join(peers.host().folder, name.slice(catalogPrefix.length)) });
      const rows = (await peers.host().request("select", { db: name, query: "SELECT count(*) AS n FROM qm_rows", values: [] })) as { n: number }[];
      return rows[0]!.n;
    };
    await expect.poll(() => rowsOf("user-a"), { timeout: 10_000 }).toBeGreaterThan(0);
    const rowsOfA = await rowsOf("user-a");
    await peers.host().request("close_pools", { prefix: catalogPrefix, keep: catalogName(peers.cloud().origin, "user-a") });

    await page.getByRole("button", { name: /, account$/ }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByText("Sign in to Quenmarrow").waitFor();
    const afterSignOut = peers.cloud().requests.length;
    await pause(1500);
    expect(peers.cloud().requests.length).toBeLessThanOrEqual(afterSignOut + 9);
    expect(opened.problems).toEqual([]);

    user.id = "user-b";
    shapes.skills.insert(skillRow(2));
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => core.callsOf("cloud_sync_account").length, { timeout: 10_000 }).toBe(2);
    await expect.poll(() => rowsOf("user-b"), { timeout: 10_000 }).toBeGreaterThan(0);
    expect(await rowsOf("user-a")).toBe(rowsOfA);
    expect(opened.problems).toEqual([]);
    await opened.close();
    expect(await peers.host().denials()).toEqual([]);
  });
});

describe("collections from the synced user collections", () => {
  it("shows the shapes' folders and collections, a collection without its folder outside any folder, items in order", async () => {
    const stamp = "2026-03-01T12:00:00Z";
    const owner = { organization_id: "org_1", owner_user_id: "u1", created_at: stamp, updated_at: stamp };
    shapes["collection-folders"].insert({ ...owner, id: ids.folder(1), name: "Work", sort_order: 0 });
    shapes.collections.insert({ ...owner, id: ids.collection(1), folder_id: ids.folder(1), name: "Daily", sort_order: 0 });
    shapes.collections.insert({ ...owner, id: ids.collection(2), folder_id: ids.folder(9), name: "Stray", sort_order: 1 });
    for (const [skill, position] of [[1, 2], [2, 1], [3, 1]] as const) shapes["collection-items"].insert(itemRow(1, skill, position));
    // Until the runtime offers the synced collections the model lists; a failed listing does not hold it back.
    peers.cloud().route("GET", "/v1/organizations/org_1/collections", { status: 500, body: { error: "not_listed" } });
    const core = syncCore().answer("get_app_state", sample.appState());
    const opened = await openPage(peers.harness(), { core });
    const nav = opened.page.getByRole("navigation", { name: "Sidebar" });
    await nav.getByRole("button", { name: "Work folder" }).waitFor({ timeout: 15_000 });
    await nav.getByRole("button", { name: "Daily, 3 skills" }).waitFor();
    await nav.getByRole("button", { name: "Stray, 0 skills" }).waitFor();
    const inFolder = nav.locator(".qm-sidebar-nested");
    await inFolder.getByRole("button", { name: "Daily, 3 skills" }).waitFor();
    expect(await inFolder.getByRole("button", { name: /^Stray/ }).count()).toBe(0);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

describe("writes against the synced user collections", () => {
  it("a new collection answered with a txid stays shown until the shape delivers it, at most 10 s", async () => {
    const stamp = "2026-03-01T12:00:00Z";
    let txid = 20;
    const created: { id: string; name: string }[] = [];
    peers.cloud().route("POST", "/v1/organizations/org_1/collections", (request) => {
      const body = JSON.parse(request.body) as { id: string; name: string };
      created.push(body);
      txid += 1;
      return {
        status: 201,
        body: { changed: true, txid, collection: { ...body, folderId: null, sortOrder: 0, skillIds: [], createdAt: stamp, updatedAt: stamp } },
      };
    });
    const core = syncCore().answer("get_app_state", sample.appState());
    const opened = await openPage(peers.harness(), { core });
    const { page } = opened;
    const nav = page.getByRole("navigation", { name: "Sidebar" });
    const create = async () => {
      await nav.getByRole("button", { name: "New collection or folder" }).click();
      await page.getByRole("menuitem", { name: "New collection" }).click();
      await page.keyboard.press("Escape");
    };
    await nav.getByRole("button", { name: "New collection or folder" }).waitFor({ timeout: 15_000 });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);

    // Never delivered (txid 21): shown while the wait runs, gone when it ends.
    await create();
    await expect.poll(() => created.length, { timeout: 10_000 }).toBe(1);
    const shown = nav.getByRole("button", { name: "New collection, 0 skills" });
    await shown.waitFor();
    await page.clock.runFor(9_000);
    expect(await shown.count()).toBe(1);
    await page.clock.runFor(1_100);
    await shown.waitFor({ state: "detached" });

    // Delivered (txid 22): the synced row takes over when the wait ends.
    await create();
    await expect.poll(() => created.length, { timeout: 10_000 }).toBe(2);
    const owner = { organization_id: "org_1", owner_user_id: "u1", created_at: stamp, updated_at: stamp };
    shapes.collections.insert({ ...owner, id: created[1]!.id, folder_id: null, name: "New collection", sort_order: 0 }, 22);
    await pause(1500);
    await page.clock.runFor(10_100);
    await page.clock.resume();
    await expect.poll(() => shown.count(), { timeout: 5_000 }).toBe(1);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});
