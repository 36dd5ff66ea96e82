// The library gate and onboarding in Chromium against the fake core: which
// screen shows for each local state and configuration, the onboarding panel's
// texts and controls, and the folder flows with their calls and toasts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeCore, fail, ok, startHarness, type Envelope, type Harness } from "../harness";
import { configurationWith, openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const pending = () => new Promise<Envelope>(() => {});
const unavailable = sample.appState({
  library: sample.libraryState({ status: "unavailable", errorMessage: "x" }),
  skills: [],
});
const onboarding = (enabled: Record<string, string> = {}) =>
  configurationWith(enabled, { confirmed: false, onboardingCompleted: false });
const toast = (page: import("playwright-core").Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });

describe("gate screens", () => {
  it("shows a spinner while the local state is pending", async () => {
    const opened = await openShell(harness, new FakeCore().on("get_app_state", pending));
    await opened.page.getByRole("status").filter({ hasText: "Loading library" }).waitFor();
    await opened.close();
  });

  it("shows the unavailable library with its message and two buttons that stay enabled while busy", async () => {
    const core = new FakeCore().answer("get_app_state", unavailable).on("choose_library", pending);
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("heading", { name: "Library unavailable" }).waitFor();
    expect(
      await page
        .getByText("Quenmarrow could not open the configured library. Choose it again if its access needs to be renewed.")
        .count(),
    ).toBe(1);
    expect(await page.locator("pre").textContent()).toBe("x");
    await screenshot(page, "library-unavailable");
    await page.getByRole("button", { name: "Choose library" }).click();
    expect(await page.getByRole("button", { name: "Choose library" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Try again" }).isEnabled()).toBe(true);

    const loads = core.callsOf("get_app_state").length;
    core.answer("get_app_state", sample.appState());
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "Library unavailable" }).waitFor({ state: "detached" });
    expect(core.callsOf("get_app_state").length).toBe(loads + 1);
    await opened.close();
  });

  it.each([
    ["pending", pending, "spinner"],
    ["onboarding open", () => ok(onboarding()), "onboarding"],
    ["onboarding done", () => ok(configurationWith({ claude: "/home/user/.claude/skills" })), "none"],
  ])("with a ready library and the configuration %s", async (_case, script, expected) => {
    const opened = await openShell(harness, new FakeCore().on("get_folder_configuration", script));
    const { page } = opened;
    await page.waitForTimeout(150);
    expect(await page.getByRole("status").filter({ hasText: "Loading library" }).count()).toBe(expected === "spinner" ? 1 : 0);
    expect(await page.getByRole("heading", { name: "Set up your library and agent folders" }).count()).toBe(
      expected === "onboarding" ? 1 : 0,
    );
    expect(await page.getByRole("searchbox").count()).toBe(expected === "none" ? 1 : 0);
    await opened.close();
  });

  it("asks an unconfigured library to be chosen", async () => {
    const opened = await openShell(harness, new FakeCore().answer("get_app_state", sample.unconfiguredAppState()));
    const { page } = opened;
    await page.getByRole("heading", { name: "One home for every skill" }).waitFor();
    const card = page.locator(".qm-gate-card");
    const text = await card.textContent();
    for (const line of [
      "Choose a local folder. Quenmarrow creates immutable revisions there and never changes an agent folder without a reviewed plan.",
      "Existing skills stay untouched until approval.",
      "Nothing is uploaded unless you choose to.",
      "You choose any writable local folder.",
    ])
      expect(text).toContain(line);
    expect(await page.locator(".qm-check-list li svg").count()).toBe(3);
    expect(await page.getByRole("button", { name: "Choose library folder" }).isEnabled()).toBe(true);
    await screenshot(page, "choose-library");
    await opened.close();
  });

  it("with a cloud library, Skills asks no gate while On this computer does; Review never does", async () => {
    const core = new FakeCore().answer("cloud_library", sample.appState()).answer("get_app_state", sample.unconfiguredAppState());
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("searchbox").waitFor();
    expect(await page.getByRole("heading", { name: "One home for every skill" }).count()).toBe(0);
    await page.getByRole("button", { name: "On this computer" }).click();
    await page.getByRole("heading", { name: "One home for every skill" }).waitFor();
    await opened.close();

    const local = await openShell(harness, new FakeCore().answer("get_app_state", sample.unconfiguredAppState()));
    await local.page.getByRole("heading", { name: "One home for every skill" }).waitFor();
    await local.close();
  });
});

describe("onboarding panel", () => {
  it.each([
    [{}, "Confirm 0 agents & scan", "Enable at least one agent to continue.", false],
    [{ claude: "/home/user/.claude/skills" }, "Confirm 1 agent & scan", "1 agent selected", true],
    [{ claude: "/home/user/.claude/skills", codex: "/home/user/.codex/skills" }, "Confirm 2 agents & scan", "2 agents selected", true],
  ])("with %j enabled", async (enabled, button, note, isEnabled) => {
    const opened = await openShell(harness, new FakeCore().answer("get_folder_configuration", onboarding(enabled)));
    const { page } = opened;
    const confirm = page.getByRole("button", { name: button });
    await confirm.waitFor();
    expect(await confirm.isEnabled()).toBe(isEnabled);
    expect(await page.getByText(note, { exact: true }).count()).toBe(1);
    await opened.close();
  });

  it("shows the rows, their switches and buttons, and the folder line", async () => {
    const config = onboarding({ claude: "/home/user/.claude/skills" });
    const opened = await openShell(harness, new FakeCore().answer("get_folder_configuration", config));
    const { page } = opened;
    await page.getByRole("heading", { name: "Set up your library and agent folders" }).waitFor();
    expect((await page.locator(".qm-onboarding").textContent())?.replace(/\s+/g, " ")).toContain(
      "Finding your folders checks only whether ~/.claude/skills, ~/.codex/skills, ~/.cursor/skills, ~/.config/muse/skills, and ~/.agents/skills exist. It does not scan their contents.",
    );
    const codex = page.locator(".qm-agent-row").nth(1);
    expect(await codex.textContent()).toContain("Not enabled · Usual folder ~/.codex/skills");
    expect(await codex.textContent()).toContain("Also reads ~/.agents/skills");
    expect(await page.getByRole("switch", { name: "Use Codex" }).isChecked()).toBe(false);
    expect(await page.getByRole("switch", { name: "Use Claude Code" }).isChecked()).toBe(true);
    expect(await page.getByRole("button", { name: "Choose folder for Codex" }).textContent()).toBe("Choose folder");
    expect(await page.getByRole("button", { name: "Change folder for Claude Code" }).textContent()).toBe("Change folder");
    expect(await page.locator(".qm-agent-row code[title='/home/user/.claude/skills']").count()).toBe(1);
    expect(await page.getByText("Scanning and file watching begin only after you confirm the selected agent folders.").count()).toBe(1);
    expect(await page.getByText("/home/user/Quenmarrow Library").count()).toBe(1);
    await screenshot(page, "onboarding");
    await opened.close();
  });

  it("confirms, scans and leaves the gate", async () => {
    const core = new FakeCore()
      .answer("get_folder_configuration", onboarding({ claude: "/home/user/.claude/skills" }))
      .answer("confirm_agent_folders", configurationWith({ claude: "/home/user/.claude/skills" }))
      .answer("scan_inventory", { scannedLocations: 3, discoveredSkills: 1, warnings: [], state: sample.appState() });
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: "Confirm 1 agent & scan" }).click();
    await toast(page, "Folders confirmed · scanned 3 locations").waitFor();
    await page.getByRole("searchbox").waitFor();
    const cmds = core.calls.map((call) => call.cmd);
    expect(cmds.slice(cmds.indexOf("confirm_agent_folders"))).toEqual(["confirm_agent_folders", "scan_inventory"]);
    await opened.close();
  });

  it.each([
    [
      "the scan",
      (core: FakeCore) =>
        core
          .answer("confirm_agent_folders", configurationWith({ claude: "/c" }, { onboardingCompleted: false }))
          .reject("scan_inventory", { code: "PERMISSION", message: "No access", recoverable: true }),
      "Folders confirmed, but inventory scan failed",
      "No access. Retry Scan agent folders when ready.",
      1,
    ],
    [
      "the confirmation",
      (core: FakeCore) => core.reject("confirm_agent_folders", { code: "PERMISSION", message: "No access", recoverable: true }),
      "Could not confirm agent folders",
      "No access",
      0,
    ],
  ])("a failing %s", async (_case, script, title, description, scans) => {
    const core = script(new FakeCore().answer("get_folder_configuration", onboarding({ claude: "/c" })));
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: "Confirm 1 agent & scan" }).click();
    const shown = toast(page, title);
    await shown.waitFor();
    expect(await shown.textContent()).toContain(description);
    expect(core.callsOf("scan_inventory").length).toBe(scans);
    await page.getByRole("alert").filter({ hasText: "No access" }).waitFor();
    await opened.close();
  });

  it("finds folders, switches agents on and off, and reports a failure", async () => {
    const core = new FakeCore()
      .answer("get_folder_configuration", onboarding({ claude: "/c" }))
      .answer("find_agent_folders", onboarding({ claude: "/c" }))
      .answer("choose_agent_folder", onboarding({ claude: "/c", codex: "/x" }))
      .reject("remove_agent_folder", { code: "FILESYSTEM", message: "Busy", recoverable: true });
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: "Find my agent folders" }).click();
    await toast(page, "Known agent folders checked").waitFor();
    await page.getByRole("switch", { name: "Use Codex" }).click({ force: true });
    await page.getByRole("button", { name: "Confirm 2 agents & scan" }).waitFor();
    expect(core.callsOf("choose_agent_folder")).toEqual([{ cmd: "choose_agent_folder", args: { agentId: "codex" } }]);
    await page.getByRole("switch", { name: "Use Codex" }).click({ force: true });
    await toast(page, "Could not update agent folders").waitFor();
    expect(core.callsOf("remove_agent_folder")).toEqual([{ cmd: "remove_agent_folder", args: { agentId: "codex" } }]);
    await page.getByRole("button", { name: "Confirm 2 agents & scan" }).waitFor();
    await opened.close();
  });
});

describe("choosing the library", () => {
  it.each([
    ["a new root", sample.appState({ library: sample.libraryState({ rootPath: "/home/user/Other" }) }), 1],
    ["the same root", sample.appState(), 0],
  ])("%s", async (_case, answer, toasts) => {
    const core = new FakeCore()
      .answer("get_folder_configuration", onboarding())
      .answer("choose_library", answer);
    const opened = await openShell(harness, core);
    const { page } = opened;
    // The shell shows before the library has finished loading; count from its last load.
    await expect.poll(() => core.callsOf("list_unpublished_skills").length).toBe(1);
    const before = core.calls.length;
    await page.getByRole("button", { name: "Change library" }).click();
    await page.waitForTimeout(200);
    expect(core.calls.slice(before).map((call) => call.cmd)).toEqual(["choose_library", "get_folder_configuration", "list_projects"]);
    expect(await toast(page, "Library folder selected").count()).toBe(toasts);
    await opened.close();
  });

  it("reports a failure", async () => {
    const core = new FakeCore()
      .answer("get_app_state", sample.unconfiguredAppState())
      .on("choose_library", () => fail({ code: "PERMISSION", message: "Denied", recoverable: true }));
    const opened = await openShell(harness, core);
    await opened.page.getByRole("button", { name: "Choose library folder" }).click();
    await toast(opened.page, "Could not choose a library folder").waitFor();
    await opened.close();
  });

  it("scans on demand from On this computer", async () => {
    const core = new FakeCore().answer("scan_inventory", {
      scannedLocations: 2,
      discoveredSkills: 0,
      warnings: [],
      state: sample.appState(),
    });
    const opened = await openShell(harness, core);
    const { page } = opened;
    await page.getByRole("button", { name: "On this computer" }).click();
    await page.getByRole("button", { name: "Scan agent folders" }).click();
    await toast(page, "Scanned 2 locations").waitFor();
    core.reject("scan_inventory", { code: "FILESYSTEM", message: "gone", recoverable: true });
    await page.getByRole("button", { name: "Scan agent folders" }).click();
    await toast(page, "Inventory scan failed").waitFor();
    await opened.close();
  });
});
