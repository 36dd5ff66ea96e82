// The settings dialog in Chromium against the fake core: its ways in and
// keyboard, each section (folders, projects, account, appearance) and the
// updates panel with its update dialog.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, fail, ok, startHarness, type Envelope, type Harness } from "../harness";
import { configurationWith, openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const failure = (message: string) => ({ code: "FILESYSTEM", message, recoverable: true });
const settings = (page: Page) => page.getByRole("dialog", { name: "Settings" });
const section = (page: Page, name: string) => settings(page).getByRole("region", { name });
const toast = (page: Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });
const current = (page: Page) =>
  settings(page).getByRole("navigation", { name: "Settings sections" }).locator("[aria-current='page']").textContent();

async function openSettings(page: Page, name?: string) {
  await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Settings" }).click();
  await settings(page).waitFor();
  if (name) await settings(page).getByRole("button", { name, exact: true }).click();
}

function core(configuration: unknown = configurationWith({ claude: "/home/u/.claude/skills" })) {
  return new FakeCore()
    .answer("get_folder_configuration", configuration)
    .answer("get_release_status", { configured: true, currentVersion: "0.2.0" });
}

describe("ways in and keyboard", () => {
  it("opens each way at its own section, names its navigation, reaches every control by Tab and closes on Escape", async () => {
    const fake = core(configurationWith({ claude: "/home/u/.claude/skills" }, { confirmed: false }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page);
    expect(await current(page)).toBe("Library & agents");
    expect(await settings(page).getByText("Where Quenmarrow keeps skills and where it may copy them.").count()).toBe(1);
    await settings(page).getByRole("button", { name: "Projects", exact: true }).click();
    expect(await current(page)).toBe("Projects");

    const names: string[] = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      names.push(await page.evaluate(() => document.activeElement?.textContent ?? ""));
    }
    for (const name of ["Library & agents", "Projects", "Account", "Appearance & updates", "Add project", "Done"])
      expect(names).toContain(name);
    await page.keyboard.press("Escape");
    await settings(page).waitFor({ state: "detached" });

    await page.getByRole("button", { name: /, account$/ }).click();
    await page.getByRole("menuitem", { name: "Account settings" }).click();
    await settings(page).waitFor();
    expect(await current(page)).toBe("Account");
    await page.keyboard.press("Escape");
    await settings(page).waitFor({ state: "detached" });

    await fake.emit("app://open-settings", null);
    await settings(page).waitFor();
    expect(await current(page)).toBe("Library & agents");
    await page.keyboard.press("Escape");

    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: /On this computer/ }).click();
    await page.getByRole("alert").filter({ hasText: "Folder access needs confirmation" }).getByRole("button", { name: "Open Settings" }).click();
    await settings(page).waitFor();
    expect(await current(page)).toBe("Library & agents");
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("the placement dialog's Open Settings opens Projects", async () => {
    const writer = sample.skillSummary({ id: "writer", title: "Writer", publisherName: "Acme", metadataStatus: "ready", publisherId: "pub-1" });
    const fake = core(configurationWith({}))
      .answer("get_app_state", sample.appState({ skills: [writer], publishers: [sample.publisher()] }))
      .answer("get_skill_detail", { skill: writer, metadata: sample.catalogMetadata({ skillId: "writer" }), placements: [], revisions: [] })
      .answer("read_skill_document", sample.skillDocument({ skillId: "writer" }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await page.getByRole("button", { name: "Writer, Acme" }).click();
    await page.getByRole("button", { name: "Place in…" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Open Settings" }).click();
    await settings(page).waitFor();
    expect(await current(page)).toBe("Projects");
    await opened.close();
  });
});

describe("Library & agents", () => {
  it.each([
    ["unconfirmed", configurationWith({ claude: "/home/u/.claude/skills" }, { confirmed: false }), "Confirm & scan", true],
    ["no agent path", configurationWith({}, { confirmed: false }), "Confirm & scan", false],
    ["confirmed", configurationWith({ claude: "/home/u/.claude/skills" }), "Done", true],
  ])("%s: the footer", async (name, configuration, button, enabled) => {
    const opened = await openShell(harness, core(configuration));
    const { page } = opened;
    await openSettings(page);
    const footer = settings(page).locator(".qm-settings-footer").getByRole("button");
    expect(await footer.textContent()).toBe(button);
    expect(await footer.isEnabled()).toBe(enabled);
    if (name === "confirmed") await screenshot(page, "settings-folders");
    await opened.close();
  });

  it("Confirm & scan confirms, scans and closes", async () => {
    const fake = core(configurationWith({ claude: "/home/u/.claude/skills" }, { confirmed: false }))
      .answer("confirm_agent_folders", configurationWith({ claude: "/home/u/.claude/skills" }))
      .answer("scan_inventory", { scannedLocations: 2, discoveredSkills: 0, warnings: [], state: sample.appState() });
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page);
    await settings(page).getByRole("button", { name: "Confirm & scan" }).click();
    await settings(page).waitFor({ state: "detached" });
    await toast(page, "Folders confirmed · scanned 2 locations").waitFor();
    expect(fake.callsOf("scan_inventory")).toHaveLength(1);
    await opened.close();
  });

  it("without a folder configuration asks for a library and has no automatic-update card", async () => {
    const fake = new FakeCore().answer("get_app_state", sample.unconfiguredAppState());
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page);
    await section(page, "Library & agents").getByText("Choose a library folder first. Quenmarrow keeps downloaded skills there.").waitFor();
    await settings(page).getByRole("button", { name: "Account", exact: true }).click();
    await section(page, "Account").getByText("Quenmarrow Cloud").waitFor();
    expect(await section(page, "Account").getByText("Keep downloaded skills up to date").count()).toBe(0);
    await opened.close();
  });
});

describe("Projects", () => {
  const site = sample.project({ id: "p1", name: "site", path: "/home/u/site", agentIds: ["claude"] });

  it("ticks and unticks agents with the whole new list, in table order", async () => {
    const fake = core().answer("list_projects", [site]).on("set_project_agents", (args) =>
      ok([{ ...site, agentIds: args.agentIds }]),
    );
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page, "Projects");
    const group = section(page, "Projects").getByRole("group", { name: "Agent folders in site" });
    expect(await group.getByRole("checkbox").evaluateAll((boxes) => boxes.map((box) => box.getAttribute("aria-label")))).toEqual([
      "site: Claude Code",
      "site: Codex",
      "site: Cursor",
      "site: Muse Code",
      "site: Shared .agents",
    ]);
    expect(await group.getByText(".codex/skills").count()).toBe(1);
    await screenshot(page, "settings-projects");
    await group.getByText("Codex", { exact: true }).click();
    await expect.poll(() => fake.callsOf("set_project_agents").length).toBe(1);
    await expect.poll(() => group.getByRole("checkbox", { name: "site: Codex" }).isChecked()).toBe(true);
    await group.getByText("Codex", { exact: true }).click();
    await expect.poll(() => fake.callsOf("set_project_agents").length).toBe(2);
    await group.getByText("Claude Code", { exact: true }).click();
    await expect.poll(() => fake.callsOf("set_project_agents").length).toBe(3);
    expect(fake.callsOf("set_project_agents").map((call) => call.args)).toEqual([
      { projectId: "p1", agentIds: ["claude", "codex"] },
      { projectId: "p1", agentIds: ["claude"] },
      { projectId: "p1", agentIds: [] },
    ]);
    await opened.close();
  });

  it("names failed project commands", async () => {
    const fake = core()
      .answer("list_projects", [site])
      .reject("add_project", failure("No folder."))
      .reject("remove_project", failure("Busy."))
      .reject("set_project_agents", failure("Denied."));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page, "Projects");
    const projects = section(page, "Projects");
    await projects.getByRole("button", { name: "Add project" }).click();
    await toast(page, "Could not add the project").filter({ hasText: "No folder." }).waitFor();
    await projects.getByRole("button", { name: "Remove site" }).click();
    await toast(page, "Could not remove the project").filter({ hasText: "Busy." }).waitFor();
    await projects.getByText("Cursor", { exact: true }).click();
    await toast(page, "Could not update the project").filter({ hasText: "Denied." }).waitFor();
    expect(await projects.getByText("site", { exact: true }).count()).toBe(1);
    await opened.close();
  });
});

describe("Account", () => {
  it("switches automatic updates off and on, and opens the uploads", async () => {
    const on = configurationWith({ claude: "/c" }, { autoUpdateIntervalMinutes: 60 });
    const off = { ...on, autoUpdate: false };
    const fake = core(on)
      .on("set_auto_update", (args) => ok(args.enabled ? on : off))
      .answer("list_unpublished_skills", [sample.skillSummary({ id: "a" }), sample.skillSummary({ id: "b", title: "B" })])
      .answer("cloud_organizations", [{ id: "o", name: "Home", slug: "home", role: "owner", personal: true }]);
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page, "Account");
    const account = section(page, "Account");
    await account.getByText("Signed in · Home. Your library comes from the cloud; this computer keeps the skills you download.").waitFor();
    await account
      .getByText("Quenmarrow checks your cloud library every 1 hour and refreshes every copy on this computer. Copies you edited are never overwritten; they wait in Review.")
      .waitFor();
    await account.getByText("Automatic · every 1 hour").waitFor();
    await screenshot(page, "settings-account");
    const toggle = account.getByRole("switch", { name: "Keep downloaded skills up to date" });
    await toggle.click({ force: true });
    await toast(page, "Automatic updates are off").waitFor();
    await account.getByText("Manual · updates wait for you on this computer").waitFor();
    await toggle.click({ force: true });
    await toast(page, "Downloaded skills stay up to date").waitFor();
    expect(fake.callsOf("set_auto_update").map((call) => call.args)).toEqual([{ enabled: false }, { enabled: true }]);
    fake.reject("set_auto_update", failure("Settings are read-only."));
    await toggle.click({ force: true });
    await toast(page, "Could not change automatic updates").filter({ hasText: "Settings are read-only." }).waitFor();
    expect(await toggle.isChecked()).toBe(true);

    await account.getByText("2 skills are only on this computer. Choose which ones to add to your cloud library.").waitFor();
    await account.getByRole("button", { name: "Review uploads" }).click();
    await settings(page).waitFor({ state: "detached" });
    await page.getByRole("main", { name: "Upload to cloud" }).waitFor();
    await opened.close();
  });
});

describe("Appearance & updates", () => {
  it("shows System for an unknown stored theme and applies Dark at once", async () => {
    const fake = core();
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await page.evaluate(() => localStorage.setItem("theme", "blue"));
    await page.reload();
    await page.getByRole("main", { name: "Skills" }).waitFor();
    await openSettings(page, "Appearance & updates");
    const theme = section(page, "Appearance & updates").getByRole("radiogroup", { name: "Color theme" });
    expect(await theme.getByRole("radio", { name: "System" }).getAttribute("aria-checked")).toBe("true");
    await screenshot(page, "settings-app");
    await theme.getByRole("radio", { name: "Dark" }).click();
    expect(await page.evaluate(() => localStorage.getItem("theme"))).toBe("dark");
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    await opened.close();
  });

  it("treats a failed release status as not configured", async () => {
    const fake = core().reject("get_release_status", failure("no"));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page, "Appearance & updates");
    const app = section(page, "Appearance & updates");
    await app.getByText("Version vunknown").waitFor();
    await app.getByRole("button", { name: "Check for updates" }).click();
    const dialog = page.getByRole("dialog", { name: "Updates unavailable" });
    await dialog
      .getByText("This local build has no trusted update source. Install an official signed release to receive updates.")
      .waitFor();
    expect(fake.callsOf("check_for_update")).toHaveLength(0);
    await opened.close();
  });

  it("waits for the status, checks, offers the install and reports failures", async () => {
    let release: (answer: Envelope) => void = () => {};
    let check: (answer: Envelope) => void = () => {};
    const fake = core()
      .on("get_release_status", () => new Promise<Envelope>((resolve) => (release = resolve)))
      .on("check_for_update", () => new Promise<Envelope>((resolve) => (check = resolve)))
      .reject("install_update", failure("Signature mismatch"));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openSettings(page, "Appearance & updates");
    const app = section(page, "Appearance & updates");
    const button = app.getByRole("button", { name: "Check for updates" });
    await app.getByText("v…").waitFor();
    expect(await button.isDisabled()).toBe(true);
    release(ok({ configured: true, currentVersion: "0.2.0" }));
    await app.getByText("Version v0.2.0").waitFor();
    expect(await app.locator(".qm-settings-version").textContent()).toBe("Version v0.2.0");

    await button.click();
    const checking = page.getByRole("dialog", { name: "Checking for updates" });
    await checking.getByText("Contacting the trusted release endpoint…").waitFor();
    expect(await checking.locator(".qm-spinner").count()).toBeGreaterThan(0);
    check(ok({ status: "available", currentVersion: "0.2.0", version: "1.2.3", notes: "", publishedAt: null }));
    const available = page.getByRole("dialog", { name: "Quenmarrow 1.2.3 is available" });
    await available.getByText("A signed update is ready to install.").waitFor();
    await screenshot(page, "settings-update-available");
    await available.getByRole("button", { name: "Install and restart" }).click();
    await toast(page, "Could not install the update").filter({ hasText: "Signature mismatch" }).waitFor();
    expect(fake.callsOf("install_update").map((call) => call.args)).toEqual([{ expectedVersion: "1.2.3" }]);
    expect(await available.isVisible()).toBe(true);
    await available.getByRole("button", { name: "Close" }).click();

    fake.answer("check_for_update", { status: "available", currentVersion: "0.2.0", version: "1.2.3", notes: "Fixes", publishedAt: null });
    await button.click();
    await page.getByRole("dialog", { name: "Quenmarrow 1.2.3 is available" }).getByText("Fixes").waitFor();
    await page.getByRole("dialog", { name: "Quenmarrow 1.2.3 is available" }).getByRole("button", { name: "Close" }).click();

    fake.answer("check_for_update", { status: "current", currentVersion: "0.2.0" });
    await button.click();
    await page
      .getByRole("dialog", { name: "Quenmarrow is up to date" })
      .getByText("You are running the latest available version (0.2.0).")
      .waitFor();
    await page.getByRole("dialog", { name: "Quenmarrow is up to date" }).getByRole("button", { name: "Close" }).click();

    fake.on("check_for_update", () => fail({ code: "NETWORK", message: "Offline", recoverable: true }));
    await button.click();
    await toast(page, "Could not check for updates").filter({ hasText: "Offline" }).waitFor();
    await page.getByRole("dialog", { name: /Quenmarrow|Checking/ }).waitFor({ state: "detached" });
    await opened.close();
  });
});
