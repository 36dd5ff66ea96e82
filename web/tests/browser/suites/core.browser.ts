// The command client, events and toaster in Chromium under the page's policy,
// through the bridge as the shell offers it (faked in Node).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeCore, openPage, startHarness, type Harness, type OpenedPage } from "../harness";
import * as sample from "../../support/records";
import { screenshot } from "../screens";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

async function openCore(options: { core?: FakeCore; outsideShell?: boolean } = {}): Promise<OpenedPage> {
  return openPage(harness, { entry: "core", ...options });
}

type CoreWindow = {
  core: {
    desktopApi: Record<string, (...args: unknown[]) => Promise<unknown>>;
    desktopEvents: { subscribe(h: Record<string, (p?: unknown) => void>): Promise<() => void> };
    toast: ((title: string) => string) & Record<string, (title: string, options?: object) => string>;
  };
  received: unknown[];
};

describe("command client in the page", () => {
  it("checks results with jitless schemas without a policy violation", async () => {
    const opened = await openCore();
    opened.core.answer("get_app_state", { ...sample.appState(), surplus: 1 });
    const state = await opened.page.evaluate(() => (window as unknown as CoreWindow).core.desktopApi.getAppState!());
    expect(state).toMatchObject({ library: { status: "ready" } });
    expect(state).not.toHaveProperty("surplus");
    expect(opened.core.callsOf("get_app_state")).toEqual([{ cmd: "get_app_state", args: {} }]);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("rejects a refresh token and a core error alike as DomainErrors", async () => {
    const core = new FakeCore()
      .answer("cloud_access_token", { accessToken: "a", expiresAt: "e", refreshToken: "r" })
      .reject("prepare_import", { code: "FILESYSTEM", message: "Could not read /home/ann/skill", recoverable: true });
    const opened = await openCore({ core });
    const errors = await opened.page.evaluate(async () => {
      const api = (window as unknown as CoreWindow).core.desktopApi;
      const describe = (error: unknown) => {
        const e = error as { name: string; code: string; message: string };
        return { name: e.name, code: e.code, message: e.message };
      };
      return Promise.all([
        api.cloudAccessToken!().catch(describe),
        api.prepareImport!("skill-1").catch(describe),
        api.getSkillDetail!("skill-1").catch(describe),
      ]);
    });
    expect(errors).toEqual([
      { name: "DomainError", code: "CONTRACT_MISMATCH", message: "Quenmarrow received an unsupported response from its native core." },
      { name: "DomainError", code: "FILESYSTEM", message: "The file operation could not be completed." },
      // FakeCore answers an unscripted command as the shell does: "Command {name} not found".
      { name: "DomainError", code: "CONTRACT_MISMATCH", message: "Quenmarrow received an unsupported response from its native core." },
    ]);
    await opened.close();
  });
});

describe("events in the page", () => {
  it("delivers checked payloads and drops the rest", async () => {
    const opened = await openCore();
    await opened.page.evaluate(async () => {
      const win = window as unknown as CoreWindow;
      win.received = [];
      await win.core.desktopEvents.subscribe({
        onSettingsRequested: () => win.received.push("settings"),
        onInventory: (payload) => win.received.push((payload as { reason: string }).reason),
      });
    });
    await opened.core.emit("inventory://changed", { state: sample.appState(), reason: "bogus" });
    await opened.core.emit("inventory://changed", { state: sample.appState(), reason: "metadata_changed" });
    await opened.core.emit("app://open-settings", null);
    expect(await opened.page.evaluate(() => (window as unknown as CoreWindow).received)).toEqual([
      "metadata_changed",
      "settings",
    ]);
    await opened.close();
  });

  it("registers nothing outside the shell", async () => {
    const opened = await openCore({ outsideShell: true });
    const defined = await opened.page.evaluate(async () => {
      await (window as unknown as CoreWindow).core.desktopEvents.subscribe({ onSettingsRequested: () => {} });
      return typeof (window as unknown as { __QUENMARROW_EVENT__?: unknown }).__QUENMARROW_EVENT__;
    });
    expect(defined).toBe("undefined");
    await opened.close();
  });
});

describe("toaster", () => {
  it("shows toasts in the one notifications region and focuses it with alt+T", async () => {
    const opened = await openCore();
    const { page } = opened;
    await page.evaluate(() => {
      const { toast } = (window as unknown as CoreWindow).core;
      toast.error!("Could not sign out", { description: "The native operation could not complete." });
      toast.success!("Library folder selected");
    });
    const region = page.getByRole("region", { name: "Notifications alt+T" });
    await region.locator(".cn-toast").nth(1).waitFor();
    expect(await region.locator(".cn-toast").allTextContents()).toEqual([
      "Could not sign outThe native operation could not complete.",
      "Library folder selected",
    ]);
    await page.keyboard.press("Alt+t");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("cn-toast");
    await opened.close();
  });

  it("keeps errors until closed, shows the newest three and gives actions the kit's small button", async () => {
    const opened = await openCore();
    const { page } = opened;
    await page.clock.install();
    await page.evaluate(() => {
      const { toast } = (window as unknown as CoreWindow).core;
      toast.success!("Library folder selected");
      for (const n of [1, 2, 3]) toast.error!(`Error ${n}`);
      toast.error!("Error 4", { action: { label: "Review", onClick: () => {} } });
    });
    const region = page.getByRole("region", { name: "Notifications alt+T" });
    const titles = () => region.locator(".cn-toast [data-title]").allTextContents();
    await region.locator(".cn-toast").nth(2).waitFor();
    expect(await titles()).toEqual(["Error 2", "Error 3", "Error 4"]);
    const action = region.getByRole("button", { name: "Review" });
    expect((await action.getAttribute("class"))?.split(" ")).toEqual(expect.arrayContaining(["qm-button", "qm-button-sm"]));
    await screenshot(page, "toasts-errors");
    // Long past a success toast's time, every error is still there.
    await page.clock.runFor(10 * 60_000);
    expect(await titles()).toEqual(["Error 2", "Error 3", "Error 4"]);

    const fourth = region.locator(".cn-toast").filter({ hasText: "Error 4" });
    await fourth.getByRole("button", { name: "Close notification" }).click();
    await fourth.waitFor({ state: "detached" });
    // The oldest error comes back once there is room; the success toast has gone.
    expect(await titles()).toEqual(["Error 1", "Error 2", "Error 3"]);
    // Closed from the keyboard, the focus stays among the toasts.
    await region.locator(".cn-toast").filter({ hasText: "Error 3" }).getByRole("button", { name: "Close notification" }).focus();
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => document.activeElement?.closest("section")?.getAttribute("aria-label"))).toBe(
      "Notifications alt+T",
    );
    expect(await titles()).toEqual(["Error 1", "Error 2"]);
    await opened.close();
  });
});
