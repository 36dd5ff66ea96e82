// The settings dialog's rules and actions: interval and upload texts, the
// project agent lists, the theme shown, the update dialog's wording, and the
// project and automatic-update commands on the shell store.
import { afterEach, describe, expect, it } from "vitest";
import {
  intervalText,
  sectionOf,
  themeShown,
  toggledAgents,
  updateDialogText,
  updateErrorText,
  uploadCardText,
  versionText,
} from "../../../src/screens/settings";
import { fail, ok, type CommandHandler } from "../../support/fakeBridge";
import * as sample from "../../support/records";
import { signedInShell, type Fixture } from "../fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

describe("texts", () => {
  it.each([
    [60, "1 hour"],
    [120, "2 hours"],
    [90, "90 minutes"],
    [1, "1 minute"],
    [15, "15 minutes"],
    [1440, "24 hours"],
  ])("interval %i reads %s", (minutes, text) => {
    expect(intervalText(minutes)).toBe(text);
  });

  it("counts skills waiting for upload", () => {
    expect(uploadCardText(1)).toBe("1 skill is only on this computer. Choose which ones to add to your cloud library.");
    expect(uploadCardText(2)).toBe("2 skills are only on this computer. Choose which ones to add to your cloud library.");
  });

  it("shows System for an unknown stored theme and falls back to the first section", () => {
    expect(["light", "dark", "system", "blue", ""].map(themeShown)).toEqual(["light", "dark", "system", "system", "system"]);
    expect(["projects", "app", "elsewhere"].map(sectionOf)).toEqual(["projects", "app", "folders"]);
  });

  it("appends a ticked agent and removes an unticked one", () => {
    expect(toggledAgents(["claude"], "codex", true)).toEqual(["claude", "codex"]);
    expect(toggledAgents(["claude"], "claude", false)).toEqual([]);
    expect(toggledAgents(["codex", "claude"], "codex", true)).toEqual(["claude", "codex"]);
  });
});

describe("update dialog", () => {
  const configured = { configured: true, currentVersion: "0.2.0" };
  it.each([
    [{ configured: false, currentVersion: "unknown" }, false, null, "Updates unavailable", "This local build has no trusted update source. Install an official signed release to receive updates.", false],
    [configured, true, null, "Checking for updates", "Contacting the trusted release endpoint…", true],
    [configured, false, { status: "available", currentVersion: "0.2.0", version: "1.2.3", notes: "", publishedAt: null }, "Quenmarrow 1.2.3 is available", "A signed update is ready to install.", false],
    [configured, false, { status: "available", currentVersion: "0.2.0", version: "1.2.3", notes: "Fixes", publishedAt: null }, "Quenmarrow 1.2.3 is available", "Fixes", false],
    [configured, false, { status: "current", currentVersion: "0.2.0" }, "Quenmarrow is up to date", "You are running the latest available version (0.2.0).", false],
  ] as const)("%# %s", (status, working, result, title, text, spinner) => {
    expect(updateDialogText(status, working, result as never)).toEqual({ title, text, spinner });
  });

  it("words the version and the failure", () => {
    expect(versionText(null)).toBe("v…");
    expect(versionText({ configured: true, currentVersion: "0.2.0" })).toBe("v0.2.0");
    expect(updateErrorText({ message: "Offline" })).toBe("Offline");
    expect(updateErrorText({ message: "" })).toBe("The update check failed.");
    expect(updateErrorText("x")).toBe("The update check failed.");
  });
});

const failure = { code: "FILESYSTEM", message: "No access.", recoverable: true };

async function shell(answers: Record<string, CommandHandler>) {
  fixture = await signedInShell({ list_projects: () => ok([sample.project({ id: "p1" })]), ...answers });
  fixture.bridge.calls.length = 0;
  return fixture;
}

describe("actions", () => {
  it("each project command replaces the projects; a failure keeps them and names the command", async () => {
    const next = [sample.project({ id: "p1", agentIds: ["claude", "codex"] })];
    const f = await shell({ set_project_agents: () => ok(next), add_project: () => fail(failure), remove_project: () => fail(failure) });
    await f.store.callbacks.setProjectAgents("p1", ["claude", "codex"]);
    expect(f.bridge.calls.map((call) => call.args)).toEqual([{ projectId: "p1", agentIds: ["claude", "codex"] }]);
    expect(f.store.getState()).toMatchObject({ projects: next, busy: false });
    await f.store.callbacks.addProject();
    await f.store.callbacks.removeProject("p1");
    expect(f.store.getState()).toMatchObject({ projects: next, busy: false });
    expect(f.toasts().map((entry) => [entry.title, entry.description])).toEqual([
      ["Could not add the project", "No access."],
      ["Could not remove the project", "No access."],
    ]);
  });

  it("the switch replaces the configuration and says what it means", async () => {
    const off = sample.folderConfiguration({ autoUpdate: false });
    const f = await shell({ set_auto_update: () => ok(off) });
    await f.store.callbacks.setAutoUpdate(false);
    expect(f.bridge.calls).toEqual([{ cmd: "set_auto_update", args: { enabled: false } }]);
    expect(f.store.getState().folderConfiguration?.autoUpdate).toBe(false);
    f.bridge.answer("set_auto_update", () => fail(failure));
    await f.store.callbacks.setAutoUpdate(true);
    expect(f.store.getState()).toMatchObject({ folderConfiguration: { autoUpdate: false }, busy: false });
    expect(f.toasts().map((entry) => [entry.kind, entry.title])).toEqual([
      ["success", "Automatic updates are off"],
      ["error", "Could not change automatic updates"],
    ]);
  });
});
