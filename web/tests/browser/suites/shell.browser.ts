// The shell in Chromium against the fake core: the sign-in gate, the library
// load and its failures, sign-out, header, alerts, toolbar and sidebar, and
// the keyboard.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeCore, fail, startHarness, type Envelope, type Harness } from "../harness";
import { configurationWith, openApp, openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const signedOut = { signedIn: false, state: "signed_out" };
const failure = (message: string) => ({ code: "FILESYSTEM", message, recoverable: true });
const organizations = [
  { id: "org-home", name: "Home", slug: "home", role: "owner", personal: true },
  { id: "org-team", name: "Team", slug: "team", role: "member", personal: false },
];

function updatable(id: string, cloudSkillId: string, extra: Record<string, unknown> = {}) {
  return sample.skillSummary({
    id,
    title: id,
    cloud: sample.cloudLink({ localSkillId: id, cloudSkillId, syncStatus: "update_available", ...extra }),
  });
}

describe("sign-in gate", () => {
  it("shows a spinner while the session is unanswered", async () => {
    const core = new FakeCore().on("cloud_session", () => new Promise<Envelope>(() => {}));
    const opened = await openApp(harness, core);
    await opened.page.getByRole("status").filter({ hasText: "Checking sign-in" }).waitFor();
    await screenshot(opened.page, "gate-checking");
    await opened.close();
  });

  it("shows the sign-in card when the session fails", async () => {
    const core = new FakeCore().reject("cloud_session", failure("x"));
    const opened = await openApp(harness, core);
    const { page } = opened;
    await page.getByRole("heading", { name: "Sign in to Quenmarrow" }).waitFor();
    expect(await page.getByText("Quenmarrow opens your browser to sign in. The app keeps the refresh token in your system keyring.").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);
    await screenshot(page, "gate-signed-out");
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("shows only the unsupported card, whatever signedIn says", async () => {
    const core = new FakeCore().answer("cloud_session", { signedIn: true, state: "unsupported_platform" });
    const opened = await openApp(harness, core);
    const { page } = opened;
    await page.getByRole("heading", { name: "Cloud sign-in is available with your system keyring" }).waitFor();
    expect(
      await page
        .getByText("This copy of Quenmarrow is running on a platform without a system keyring sign-in backend, so Cloud sign-in stays off.")
        .count(),
    ).toBe(1);
    expect(await page.getByRole("button").count()).toBe(0);
    expect(core.callsOf("cloud_library")).toEqual([]);
    await screenshot(page, "gate-unsupported");
    await opened.close();
  });

  it("disables Sign in while pending, shows the failure, and a signed-out answer without a message", async () => {
    let release: (envelope: Envelope) => void = () => {};
    const core = new FakeCore()
      .answer("cloud_session", signedOut)
      .on("cloud_sign_in", () => new Promise<Envelope>((resolve) => (release = resolve)));
    const opened = await openApp(harness, core);
    const { page } = opened;
    const button = page.getByRole("button", { name: "Sign in" });
    await button.click();
    await page.waitForFunction(() => document.querySelector("button[disabled], button[data-disabled]") !== null);
    expect(await button.isDisabled()).toBe(true);
    expect(await page.locator(".qm-spinner").count()).toBe(1);
    release(fail({ code: "AUTH", message: "Sign-in timed out. Try again.", recoverable: true }));
    await page.getByText("Sign-in timed out. Try again.").waitFor();
    expect(await button.isEnabled()).toBe(true);

    core.answer("cloud_sign_in", signedOut);
    await button.click();
    await page.getByText("Sign-in timed out. Try again.").waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Sign in to Quenmarrow" }).waitFor();
    expect(core.callsOf("cloud_library")).toEqual([]);
    await opened.close();
  });
});

describe("library load", () => {
  it("calls the commands in order once signed in", async () => {
    const opened = await openShell(harness);
    // The shell shows before the library has finished loading.
    await expect.poll(() => opened.core.callsOf("list_unpublished_skills").length).toBe(1);
    await opened.page.waitForTimeout(100);
    expect(opened.core.calls.map((call) => call.cmd)).toEqual([
      "cloud_session",
      "cloud_organizations",
      "cloud_library",
      "get_app_state",
      "get_folder_configuration",
      "list_projects",
      "list_unpublished_skills",
    ]);
    await opened.close();
  });

  it.each([
    ["cloud_library", "Could not load the cloud library"],
    ["get_app_state", "Could not load your library"],
  ])("a failing %s shows the attention alert and %j", async (cmd, title) => {
    const core = new FakeCore().reject(cmd, failure("The disk went away."));
    const opened = await openShell(harness, core);
    const { page } = opened;
    const alert = page.getByRole("alert").filter({ hasText: "The operation needs attention" });
    await alert.waitFor();
    expect(await alert.textContent()).toContain("The disk went away.");
    const toast = page.locator(".cn-toast").filter({ hasText: title });
    await toast.waitFor();
    expect(await toast.textContent()).toContain("The disk went away.");
    await opened.close();
  });

  it("keeps everything when sign-out fails, then returns to the gate and ignores events", async () => {
    const core = new FakeCore()
      .answer("cloud_organizations", organizations)
      .answer("cloud_library", sample.appState())
      .reject("cloud_sign_out", failure("Keychain locked."));
    const opened = await openShell(harness, core);
    const { page } = opened;
    const signOut = async () => {
      await page.getByRole("button", { name: /, account$/ }).click();
      await page.getByRole("menuitem", { name: "Sign out" }).click();
    };
    await signOut();
    await page.locator(".cn-toast").filter({ hasText: "Could not sign out" }).waitFor();
    expect(await page.getByRole("main", { name: "Skills" }).count()).toBe(1);

    core.answer("cloud_sign_out", signedOut);
    await signOut();
    await page.getByRole("heading", { name: "Sign in to Quenmarrow" }).waitFor();
    const before = core.calls.length;
    await core.emit("inventory://changed", { state: sample.appState(), reason: "cloud_update_available" });
    await page.waitForTimeout(100);
    expect(core.calls.length).toBe(before);
    expect(await page.getByRole("heading", { name: "Sign in to Quenmarrow" }).count()).toBe(1);
    await opened.close();
  });
});

describe("header and alerts", () => {
  it("lists all organizations first, then each by name", async () => {
    const core = new FakeCore().answer("cloud_organizations", organizations).answer("cloud_library", sample.appState());
    const opened = await openShell(harness, core);
    const { page } = opened;
    const picker = page.getByRole("button", { name: /Show organization/ });
    await picker.waitFor();
    await picker.click();
    const options = await page.getByRole("option").allTextContents();
    expect(options).toEqual(["All organizations", "Home (personal)", "Team"]);
    await page.getByRole("option", { name: "Team" }).click();
    expect(await picker.textContent()).toContain("Team");

    await page.getByRole("button", { name: "On this computer" }).click();
    await page.getByRole("main", { name: "On this computer" }).waitFor();
    expect(await page.getByRole("button", { name: /Show organization/ }).count()).toBe(0);
    await opened.close();
  });

  it.each([
    ["one organization", [organizations[0]], sample.appState()],
    ["no cloud library", organizations, null],
  ])("has no organization picker with %s", async (_case, orgs, library) => {
    const core = new FakeCore().answer("cloud_organizations", orgs).answer("cloud_library", library);
    const opened = await openShell(harness, core);
    await opened.page.waitForTimeout(100);
    expect(await opened.page.getByRole("button", { name: /Show organization/ }).count()).toBe(0);
    await opened.close();
  });

  it("asks for folder confirmation in mac and opens nothing else", async () => {
    const core = new FakeCore().answer("get_folder_configuration", configurationWith({}, { confirmed: false }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.getByRole("button", { name: "On this computer" }).click();
    const alert = page.getByRole("alert").filter({ hasText: "Folder access needs confirmation" });
    await alert.waitFor();
    expect(await alert.textContent()).toContain(
      "Existing skills remain available. Confirm changed folder access before Quenmarrow scans or watches it.",
    );
    expect(await alert.getByRole("button", { name: "Open Settings" }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Scan agent folders" }).isDisabled()).toBe(true);
    await opened.close();
  });
});

describe("toolbar and sidebar", () => {
  it.each([
    [2, "· 2 updates available"],
    [1, "· 1 update available"],
  ])("mac with %i updatable skills", async (n, text) => {
    const skills = [updatable("a", "c-a"), updatable("b", "c-b"), updatable("p", "c-p", { pinnedRevisionId: "r" })];
    const core = new FakeCore().answer("get_app_state", sample.appState({ skills: skills.slice(2 - n) }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    const entry = page.getByRole("button", { name: /^Updates available/ });
    await entry.waitFor();
    expect(await entry.textContent()).toContain(String(n));
    await entry.click();
    await page.getByRole("main", { name: "On this computer" }).waitFor();
    const status = page.locator(".qm-toolbar-status");
    expect((await status.textContent())?.replace(/\s+/g, " ")).toContain(text.replace("· ", "·"));
    expect(await status.getByRole("button", { name: "Update all" }).count()).toBe(1);
    await opened.close();
  });

  it.each([
    ["failed", 1],
    ["none", 0],
  ])("mac with a local upload status %s", async (uploadStatus, retries) => {
    const core = new FakeCore().answer("get_app_state", sample.appState({ skills: [sample.skillSummary({ uploadStatus })] }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: "On this computer" }).click();
    await page.getByRole("button", { name: "Check for updates" }).waitFor();
    expect(await page.getByRole("button", { name: "Retry uploads" }).count()).toBe(retries);
    expect(await page.getByRole("button", { name: "Scan agent folders" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Refresh library" }).count()).toBe(0);
    await opened.close();
  });

  it("skills offers Refresh library, which clears the attention message and loads again", async () => {
    const core = new FakeCore().reject("cloud_library", failure("offline"));
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("alert").filter({ hasText: "offline" }).waitFor();
    expect(await page.getByRole("button", { name: "Check for updates" }).count()).toBe(0);
    core.answer("cloud_library", null);
    const loads = core.callsOf("get_app_state").length;
    await page.getByRole("button", { name: "Refresh library" }).click();
    await page.getByRole("alert").waitFor({ state: "detached" });
    expect(core.callsOf("get_app_state").length).toBe(loads + 1);
    await opened.close();
  });

  it("review with items and an update shows Update all and Refresh but no search", async () => {
    const core = new FakeCore()
      .answer("get_app_state", sample.appState({ skills: [updatable("a", "c-a")], reviewCount: 1 }))
      .answer("list_review_items", [sample.reviewItem()]);
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: /^Review/ }).click();
    await page.getByRole("main", { name: "Review" }).waitFor();
    await page.getByRole("button", { name: "Refresh" }).waitFor();
    expect(await page.getByRole("button", { name: "Update all" }).count()).toBe(1);
    expect(await page.getByRole("searchbox").count()).toBe(0);
    await opened.close();
  });

  it.each([
    [0, 0],
    [1, 1],
  ])("with %i unpublished skills the upload entry appears %i times", async (n, entries) => {
    const core = new FakeCore().answer("list_unpublished_skills", Array.from({ length: n }, () => sample.skillSummary()));
    const opened = await openShell(harness, core);
    await expect.poll(() => core.callsOf("list_unpublished_skills").length).toBe(1);
    await opened.page.waitForTimeout(150);
    const entry = opened.page.getByRole("button", { name: /^Upload to cloud/ });
    expect(await entry.count()).toBe(entries);
    if (entries) expect(await entry.textContent()).toContain("1");
    await opened.close();
  });

  it("the review entry disappears at count 0 unless review is open", async () => {
    const core = new FakeCore().answer("get_app_state", sample.appState({ reviewCount: 2 }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    const entry = page.getByRole("button", { name: /^Review/ });
    await entry.waitFor();
    await core.emit("review://changed", { items: [], reviewCount: 0 });
    await entry.waitFor({ state: "detached" });
    await core.emit("review://changed", { items: [sample.reviewItem()], reviewCount: 1 });
    await entry.click();
    await page.getByRole("main", { name: "Review" }).waitFor();
    await core.emit("review://changed", { items: [], reviewCount: 0 });
    await page.waitForTimeout(100);
    expect(await entry.count()).toBe(1);
    await opened.close();
  });

  it("announces updates from an event with Update all", async () => {
    const core = new FakeCore().answer("get_folder_configuration", configurationWith({}, { autoUpdate: false }));
    const opened = await openShell(harness, core);
    await opened.page.waitForTimeout(100);
    await core.emit("inventory://changed", {
      state: sample.appState({ skills: [updatable("a", "c-a"), updatable("b", "c-b")] }),
      reason: "cloud_update_available",
    });
    const toast = opened.page.locator(".cn-toast").filter({ hasText: "2 skills have updates" });
    await toast.waitFor();
    expect(await toast.getByRole("button", { name: "Update all" }).count()).toBe(1);
    await opened.close();
  });
});

describe("keyboard", () => {
  it("Control-K leaves review for Skills and selects the search text; Escape clears it", async () => {
    const core = new FakeCore().answer("get_app_state", sample.appState({ reviewCount: 1 }));
    const opened = await openShell(harness, core);
    const { page } = opened;
    const search = page.getByRole("searchbox", { name: "Search skills" });
    await search.fill("writer");
    await page.getByRole("button", { name: /^Review/ }).click();
    await page.getByRole("main", { name: "Review" }).waitFor();
    await page.keyboard.press("Control+k");
    await page.getByRole("main", { name: "Skills" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("type") === "search");
    // Navigation cleared the text; type again and select it with the shortcut.
    await page.keyboard.type("writer");
    await page.keyboard.press("Control+K");
    expect(await page.evaluate(() => {
      const input = document.activeElement as HTMLInputElement;
      return input.value.slice(input.selectionStart ?? 0, input.selectionEnd ?? 0);
    })).toBe("writer");
    await page.keyboard.press("Escape");
    expect(await search.inputValue()).toBe("");
    await page.keyboard.press("Meta+k");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("type"))).toBe("search");
    await opened.close();
  });

  it("Control-B collapses the sidebar to the mark and back", async () => {
    const opened = await openShell(harness);
    const { page } = opened;
    await page.keyboard.press("Control+b");
    await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
    expect(await page.locator(".qm-sidebar-brand").textContent()).toBe("");
    await screenshot(page, "shell-collapsed");
    await page.keyboard.press("Meta+B");
    await page.getByRole("button", { name: "Collapse sidebar" }).waitFor();
    await opened.close();
  });

  it("the skip link appears on Tab and moves focus to the main column", async () => {
    const opened = await openShell(harness);
    const { page } = opened;
    const link = page.getByRole("link", { name: "Skip to main content" });
    const hiddenTop = await link.boundingBox();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Skip to main content");
    const shownTop = await link.boundingBox();
    expect(shownTop!.y).toBeGreaterThanOrEqual(0);
    expect(hiddenTop!.y).toBeLessThan(0);
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("qm-main");
    await opened.close();
  });

  it("reaches every sidebar entry and the account menu with Tab and opens them with Enter", async () => {
    const core = new FakeCore()
      .answer("get_app_state", sample.appState({ skills: [updatable("a", "c-a")], reviewCount: 1 }))
      .answer("list_unpublished_skills", [sample.skillSummary()]);
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: /^Upload to cloud/ }).waitFor();
    const reached: string[] = [];
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press("Tab");
      const name = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        return el?.closest("nav") ? (el.getAttribute("aria-label") ?? el.textContent ?? "") : null;
      });
      if (name === null) continue;
      reached.push(name.trim());
      if (name.endsWith(", account")) break;
    }
    const entries = ["Quick Search", "Skills", "Publishers", "Packs", "Favorites", "On this computer", "Updates available", "Review", "Upload to cloud", "Settings"];
    for (const entry of entries) expect(reached.some((name) => name.startsWith(entry))).toBe(true);
    expect(reached.at(-1)).toMatch(/, account$/);
    await page.keyboard.press("Enter");
    const items = await page.getByRole("menu", { name: "Account" }).getByRole("menuitem").allTextContents();
    expect(items).toEqual(["Account settings", "Sign out"]);
    await page.keyboard.press("Escape");

    // Enter on a focused entry opens its view.
    await page.getByRole("button", { name: /^Packs/ }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("main", { name: "Packs" }).waitFor();
    await opened.close();
  });

  it("names icon buttons and shows their names as tooltips", async () => {
    const opened = await openShell(harness);
    const { page } = opened;
    // Tooltips follow a hover only once the pointer has been used, as after any click.
    await page.mouse.click(600, 600);
    for (const name of ["Refresh library", "Collapse sidebar"]) {
      const button = page.getByRole("button", { name, exact: true });
      await button.hover();
      await page.getByRole("tooltip", { name }).waitFor();
      await page.mouse.move(600, 600);
      await page.getByRole("tooltip").waitFor({ state: "detached" });
    }
    await page.getByRole("button", { name: "On this computer" }).click();
    await page.getByRole("button", { name: "Scan agent folders" }).hover();
    await page.getByRole("tooltip", { name: "Scan agent folders" }).waitFor();
    // Keyboard focus shows it too.
    await page.mouse.move(600, 600);
    await page.getByRole("button", { name: "Check for updates" }).focus();
    await page.keyboard.press("Tab");
    await page.getByRole("tooltip", { name: "Scan agent folders" }).waitFor();
    await opened.close();
  });
});

describe("themes", () => {
  it.each(["light", "dark"] as const)("renders the shell in %s", async (scheme) => {
    const core = new FakeCore()
      .answer("cloud_organizations", organizations)
      .answer("cloud_library", sample.appState())
      .answer("get_app_state", sample.appState({ skills: [updatable("a", "c-a")], reviewCount: 2 }));
    const opened = await openApp(harness, core, scheme);
    await opened.page.getByRole("main", { name: "Skills" }).waitFor();
    await opened.page.getByRole("button", { name: /Show organization/ }).waitFor();
    expect(await opened.page.evaluate(() => document.documentElement.className)).toBe(scheme);
    await screenshot(opened.page, `shell-${scheme}`);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });
});

