// Slow actions in Chromium against the fake core: each shows that it is busy
// and ignores a repeated submit until its answer, so two presses send one
// command. The answers are held back until both presses are in.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { FakeCore, ok, startHarness, type Envelope, type Harness } from "../harness";
import { openApp, openShell } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

/** Answers `cmd` only when the returned function is called. */
function held(core: FakeCore, cmd: string): (envelope: Envelope) => void {
  let release: (envelope: Envelope) => void = () => {};
  core.on(cmd, () => new Promise<Envelope>((resolve) => (release = resolve)));
  return (envelope) => release(envelope);
}

/** Two presses in one task, before the page has drawn the first one's busy state. */
const pressTwice = (button: Locator) =>
  button.evaluate((element: HTMLElement) => {
    element.click();
    element.click();
  });

const scanResult = { scannedLocations: 2, discoveredSkills: 0, warnings: [], state: sample.appState() };

describe("two submits, one call", () => {
  it("GitHub import: the dialog shows it inspects the source and sends one prepare_url_import", async () => {
    const core = new FakeCore();
    const answer = held(core, "prepare_url_import");
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: "Add skill" }).click();
    await page.getByRole("menuitem", { name: "From GitHub URL…" }).click();
    const dialog = page.getByRole("dialog", { name: "Import from GitHub URL" });
    await dialog.getByRole("textbox", { name: "GitHub URL" }).fill("https://github.com/owner/repository");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await pressTwice(dialog.getByRole("button", { name: "Prepare import plan" }));
    await dialog.getByRole("status").filter({ hasText: "Inspecting the source…" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Prepare import plan" }).isDisabled()).toBe(true);
    expect(core.callsOf("prepare_url_import")).toHaveLength(1);
    answer(ok(sample.changePlan({ kind: "github_import", operations: [] })));
    await page.getByRole("dialog", { name: "github import" }).waitFor();
    expect(core.callsOf("prepare_url_import")).toHaveLength(1);
    await opened.close();
  });

  it("sign-in: says it goes on in the browser and sends one cloud_sign_in", async () => {
    const core = new FakeCore().answer("cloud_session", { signedIn: false, state: "signed_out" });
    const answer = held(core, "cloud_sign_in");
    const opened = await openApp(harness, core);
    const { page } = opened;
    const button = page.getByRole("button", { name: "Sign in" });
    await pressTwice(button);
    await page.getByRole("status").filter({ hasText: "Continue in your browser." }).waitFor();
    await pressTwice(button);
    expect(core.callsOf("cloud_sign_in")).toHaveLength(1);
    answer(ok({ signedIn: false, state: "signed_out" }));
    await page.waitForFunction(() => document.querySelector("[role=status]") === null);
    expect(core.callsOf("cloud_sign_in")).toHaveLength(1);
    await opened.close();
  });

  it("scan, check for updates and apply each send one call", async () => {
    const core = new FakeCore()
      .answer("get_skill_detail", null)
      .answer("get_app_state", sample.appState({ skills: [sample.skillSummary({ status: "unmanaged", metadataStatus: "ready", publisherName: "Acme" })] }))
      .answer("prepare_import", sample.changePlan({ kind: "local_import", operations: [] }));
    const scanned = held(core, "scan_inventory");
    const checked = held(core, "check_cloud_updates");
    const applied = held(core, "confirm_change_plan");
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "On this Mac" }).click();

    await pressTwice(page.getByRole("button", { name: "Scan agent folders" }));
    await page.waitForFunction(() => document.querySelector('button[aria-label="Scan agent folders"][disabled]') !== null);
    expect(core.callsOf("scan_inventory")).toHaveLength(1);
    scanned(ok(scanResult));
    await page.locator(".cn-toast").filter({ hasText: "Scanned 2 locations" }).waitFor();

    const check = page.getByRole("button", { name: "Check for updates" });
    await pressTwice(check);
    await page.waitForFunction(() => document.querySelector(".qm-toolbar .qm-spinner") !== null);
    await pressTwice(check);
    expect(core.callsOf("check_cloud_updates")).toHaveLength(1);
    checked(ok({ checkedAt: "2026-01-01T00:00:00Z", updates: [], localChanges: [] }));
    await page.locator(".cn-toast").filter({ hasText: "Everything is up to date" }).waitFor();

    await page.getByRole("button", { name: "Writer, Acme" }).click();
    await page.getByRole("button", { name: "Add to library" }).click();
    const dialog = page.getByRole("dialog", { name: "local import" });
    await pressTwice(dialog.getByRole("button", { name: "Apply change plan" }));
    await dialog.locator(".qm-spinner").waitFor();
    await pressTwice(dialog.getByRole("button", { name: "Apply change plan" }));
    expect(core.callsOf("confirm_change_plan")).toHaveLength(1);
    applied(ok(null));
    await page.locator(".cn-toast").filter({ hasText: "Change plan cancelled" }).waitFor();
    expect(core.callsOf("confirm_change_plan")).toHaveLength(1);
    await opened.close();
  });
});
