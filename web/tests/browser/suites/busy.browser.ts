// Slow actions in Chromium against the fake core: each shows that it is busy
// and ignores a repeated submit until its answer, so two presses send one
// command. Answers are held back until both presses are in.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { FakeCore, ok, startHarness, type Envelope, type Harness } from "../harness";
import { openApp, openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

/** Holds every answer of `cmd` until the returned function is called. */
function held(core: FakeCore, cmd: string, answer: unknown): () => void {
  const waiting: (() => void)[] = [];
  core.on(cmd, () => new Promise<Envelope>((resolve) => waiting.push(() => resolve(ok(answer)))));
  return () => waiting.splice(0).forEach((resolve) => resolve());
}

/** Two presses in one task, before the page has drawn the first one's busy state. */
const pressTwice = (button: Locator) =>
  button.evaluate((element: HTMLElement) => {
    element.click();
    element.click();
  });

const toast = (page: Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });
const busyButton = (page: Page, selector: string) =>
  page.waitForFunction((css) => document.querySelector(css) !== null, selector);

async function openComputer(core: FakeCore) {
  const opened = await openShell(harness, core);
  await opened.page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "On this computer" }).click();
  await opened.page.getByRole("main", { name: "On this computer" }).waitFor();
  return opened;
}

describe("two submits, one call", () => {
  it("GitHub import: the dialog says it inspects the source and sends one prepare_url_import", async () => {
    const core = new FakeCore().answer("cancel_change_plan", null);
    const answer = held(core, "prepare_url_import", sample.changePlan({ kind: "github_import", operations: [] }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: "Add skill" }).click();
    await page.getByRole("menuitem", { name: "From GitHub URL…" }).click();
    const dialog = page.getByRole("dialog", { name: "Import from GitHub URL" });
    const field = dialog.getByRole("textbox", { name: "GitHub URL" });
    await field.fill("https://github.com/owner/repository");
    await field.press("Enter");
    await field.press("Enter");
    await pressTwice(dialog.getByRole("button", { name: "Prepare import plan" }));
    await dialog.getByRole("status").filter({ hasText: "Inspecting the source…" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Prepare import plan" }).isDisabled()).toBe(true);
    await screenshot(page, "busy-github-inspecting");
    expect(core.callsOf("prepare_url_import")).toHaveLength(1);
    answer();
    await page.getByRole("dialog", { name: "Import from GitHub URL" }).waitFor({ state: "detached" });
    expect(core.callsOf("prepare_url_import")).toHaveLength(1);
    await opened.close();
  });

  it("sign-in: says it goes on in the browser and sends one cloud_sign_in", async () => {
    const core = new FakeCore().answer("cloud_session", { signedIn: false, state: "signed_out" });
    const answer = held(core, "cloud_sign_in", { signedIn: false, state: "signed_out" });
    const opened = await openApp(harness, core);
    const { page } = opened;
    const button = page.getByRole("button", { name: "Sign in" });
    await pressTwice(button);
    await page.getByRole("status").filter({ hasText: "Continue in your browser." }).waitFor();
    expect(await button.isDisabled()).toBe(true);
    await screenshot(page, "busy-sign-in-waiting");
    await pressTwice(button);
    expect(core.callsOf("cloud_sign_in")).toHaveLength(1);
    answer();
    await page.getByRole("status").filter({ hasText: "Continue in your browser." }).waitFor({ state: "detached" });
    expect(core.callsOf("cloud_sign_in")).toHaveLength(1);
    await opened.close();
  });

  it("scan: the button turns while it runs and sends one scan_inventory", async () => {
    const core = new FakeCore();
    const answer = held(core, "scan_inventory", { scannedLocations: 2, discoveredSkills: 0, warnings: [], state: sample.appState() });
    const opened = await openComputer(core);
    const { page } = opened;
    await pressTwice(page.getByRole("button", { name: "Scan agent folders" }));
    await busyButton(page, 'button[aria-label="Scan agent folders"][disabled] .qm-spinner');
    expect(core.callsOf("scan_inventory")).toHaveLength(1);
    answer();
    await toast(page, "Scanned 2 locations").waitFor();
    expect(core.callsOf("scan_inventory")).toHaveLength(1);
    await opened.close();
  });

  it("check for updates: the toolbar's and the settings' checks each send one call", async () => {
    const core = new FakeCore().answer("get_release_status", { configured: true, currentVersion: "0.2.0" });
    const cloud = held(core, "check_cloud_updates", { checkedAt: "2026-01-01T00:00:00Z", updates: [], localChanges: [] });
    const app = held(core, "check_for_update", { status: "current", currentVersion: "0.2.0" });
    const opened = await openComputer(core);
    const { page } = opened;
    const check = page.getByRole("toolbar", { name: "List" }).getByRole("button", { name: "Check for updates" });
    await pressTwice(check);
    await busyButton(page, ".qm-toolbar button[disabled] .qm-spinner");
    await pressTwice(check);
    expect(core.callsOf("check_cloud_updates")).toHaveLength(1);
    cloud();
    await toast(page, "Everything is up to date").waitFor();
    expect(core.callsOf("check_cloud_updates")).toHaveLength(1);

    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Settings" }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Appearance & updates", exact: true }).click();
    const section = settings.getByRole("region", { name: "Appearance & updates" });
    await section.getByText("Version v0.2.0").waitFor();
    await pressTwice(section.getByRole("button", { name: "Check for updates" }));
    await page.getByRole("dialog", { name: "Checking for updates" }).waitFor();
    expect(core.callsOf("check_for_update")).toHaveLength(1);
    app();
    await page.getByRole("dialog", { name: "Quenmarrow is up to date" }).waitFor();
    expect(core.callsOf("check_for_update")).toHaveLength(1);
    await opened.close();
  });

  it("apply: the dialog's button turns while it runs and sends one confirm_change_plan", async () => {
    const core = new FakeCore();
    const answer = held(core, "confirm_change_plan", null);
    const opened = await openShell(harness, core);
    const { page } = opened;
    await core.emit("import://prepared", {
      plan: sample.changePlan({ kind: "placement", operations: [sample.placeSkill()] }),
      source: "drop",
    });
    const dialog = page.getByRole("dialog");
    const apply = dialog.getByRole("button", { name: "Apply change plan" });
    await pressTwice(apply);
    await dialog.locator("button[disabled] .qm-spinner").waitFor();
    await pressTwice(apply);
    expect(core.callsOf("confirm_change_plan")).toHaveLength(1);
    answer();
    await toast(page, "Change plan cancelled").waitFor();
    expect(core.callsOf("confirm_change_plan")).toHaveLength(1);
    await opened.close();
  });
});
