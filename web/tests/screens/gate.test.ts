// The library gate: its decision, the confirm footer texts, the agent table,
// and the folder actions with their calls, toasts and failure handling.
import { afterEach, describe, expect, it } from "vitest";
import { AppState, FolderConfiguration } from "../../src/records";
import { agentInfo } from "../../src/screens/agents";
import { confirmTexts, gateScreen } from "../../src/screens/gate/decision";
import { fail, ok } from "../support/fakeBridge";
import * as sample from "../support/records";
import { signedInShell, type Fixture } from "./fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const local = (status: string, errorMessage: string | null = null) =>
  AppState.parse(sample.appState({ library: sample.libraryState({ status, errorMessage }) }));
const configuration = (onboardingCompleted: boolean) =>
  FolderConfiguration.parse(sample.folderConfiguration({ onboardingCompleted }));
const failure = { code: "PERMISSION", message: "Access was refused.", recoverable: true };

describe("gate decision", () => {
  it.each([
    ["no local state", null, null, "spinner"],
    ["unavailable", local("unavailable", "x"), null, "unavailable"],
    ["ready without configuration", local("ready"), null, "spinner"],
    ["ready, onboarding open", local("ready"), configuration(false), "onboarding"],
    ["ready, onboarding done", local("ready"), configuration(true), null],
    ["unconfigured", local("unconfigured"), null, "choose-library"],
  ])("%s", (_case, state, config, expected) => {
    expect(gateScreen(state, config)).toBe(expected);
  });

  it.each([
    [0, "Confirm 0 agents & scan", "Enable at least one agent to continue."],
    [1, "Confirm 1 agent & scan", "1 agent selected"],
    [2, "Confirm 2 agents & scan", "2 agents selected"],
  ])("footer with %i enabled", (n, button, note) => {
    expect(confirmTexts(n)).toEqual({ button, note });
  });
});

describe("agent table", () => {
  it.each([
    ["claude", "Claude Code", "~/.claude/skills", ".claude/skills", null],
    ["muse", "Muse Code", "~/.config/muse/skills", ".muse/skills", "Also reads ~/.agents/skills"],
    ["agents", "Shared .agents", "~/.agents/skills", ".agents/skills", "Shared by Muse Code, Gemini CLI, Cursor & Codex"],
    ["zed", "zed", "~/.zed/skills", ".zed/skills", null],
  ])("%s", (id, label, usualFolder, projectFolder, hint) => {
    expect(agentInfo(id)).toEqual({ id, label, usualFolder, projectFolder, hint });
  });
});

describe("gate actions", () => {
  it("confirms, then scans, then reports the scanned locations", async () => {
    fixture = await signedInShell({
      confirm_agent_folders: () => ok(sample.folderConfiguration({ confirmed: true })),
      scan_inventory: () => ok({ scannedLocations: 3, discoveredSkills: 1, warnings: [], state: sample.appState() }),
    });
    fixture.store.openSettings("folders");
    fixture.bridge.calls.length = 0;
    const pending = fixture.store.confirmAgentFolders();
    expect(fixture.store.getState().busy).toBe(true);
    await pending;
    expect(fixture.commands()).toEqual(["confirm_agent_folders", "scan_inventory"]);
    expect(fixture.toasts()).toMatchObject([{ kind: "success", title: "Folders confirmed · scanned 3 locations" }]);
    expect(fixture.store.getState()).toMatchObject({ busy: false, settingsOpen: false });
  });

  it("keeps the confirmed configuration and the settings open when the scan fails", async () => {
    fixture = await signedInShell({
      get_folder_configuration: () => ok(sample.folderConfiguration({ confirmed: false })),
      confirm_agent_folders: () => ok(sample.folderConfiguration({ confirmed: true })),
      scan_inventory: () => fail(failure),
    });
    fixture.store.openSettings("folders");
    await fixture.store.confirmAgentFolders();
    expect(fixture.toasts()).toMatchObject([
      {
        kind: "error",
        title: "Folders confirmed, but inventory scan failed",
        description: "Access was refused. Retry Scan agent folders when ready.",
      },
    ]);
    expect(fixture.store.getState()).toMatchObject({ settingsOpen: true, attention: "Access was refused.", busy: false });
    expect(fixture.store.derived().foldersConfirmed).toBe(true);
  });

  it("does not scan when the confirmation fails", async () => {
    fixture = await signedInShell({ confirm_agent_folders: () => fail(failure) });
    fixture.bridge.calls.length = 0;
    await fixture.store.confirmAgentFolders();
    expect(fixture.commands()).toEqual(["confirm_agent_folders"]);
    expect(fixture.toasts()).toMatchObject([{ kind: "error", title: "Could not confirm agent folders", description: "Access was refused." }]);
  });

  it.each([
    ["a new root", sample.appState({ library: sample.libraryState({ rootPath: "/home/user/Other" }) }), true],
    ["the same root", sample.appState(), false],
  ])("choosing %s reloads configuration and projects", async (_case, answer, announced) => {
    fixture = await signedInShell({ choose_library: () => ok(answer) });
    fixture.bridge.calls.length = 0;
    await fixture.store.chooseLibrary();
    expect(fixture.commands()).toEqual(["choose_library", "get_folder_configuration", "list_projects"]);
    expect(fixture.toasts()).toMatchObject(announced ? [{ kind: "success", title: "Library folder selected" }] : []);
  });

  it("a failed choice keeps the local state", async () => {
    fixture = await signedInShell({ choose_library: () => fail(failure) });
    const before = fixture.store.getState().localState;
    await fixture.store.chooseLibrary();
    expect(fixture.store.getState()).toMatchObject({ localState: before, attention: "Access was refused.", busy: false });
    expect(fixture.toasts()).toMatchObject([{ kind: "error", title: "Could not choose a library folder" }]);
  });

  it("finds, switches on and off, and reports a failure", async () => {
    fixture = await signedInShell({
      find_agent_folders: () => ok(sample.folderConfiguration()),
      choose_agent_folder: () => ok(sample.folderConfiguration()),
      remove_agent_folder: () => fail(failure),
    });
    fixture.bridge.calls.length = 0;
    await fixture.store.findAgentFolders();
    expect(fixture.toasts()).toMatchObject([{ kind: "success", title: "Known agent folders checked" }]);
    await fixture.store.setAgentEnabled("codex", true);
    await fixture.store.setAgentEnabled("codex", false);
    expect(fixture.bridge.calls).toEqual([
      { cmd: "find_agent_folders", args: {} },
      { cmd: "choose_agent_folder", args: { agentId: "codex" } },
      { cmd: "remove_agent_folder", args: { agentId: "codex" } },
    ]);
    expect(fixture.toasts().slice(1)).toMatchObject([{ kind: "error", title: "Could not update agent folders" }]);
  });

  it.each([
    ["success", () => ok({ scannedLocations: 2, discoveredSkills: 0, warnings: [], state: sample.appState() }), "Scanned 2 locations"],
    ["failure", () => fail(failure), "Inventory scan failed"],
  ])("scan on demand: %s", async (_case, answer, title) => {
    fixture = await signedInShell({ scan_inventory: answer });
    await fixture.store.scanInventory();
    expect(fixture.toasts()).toMatchObject([{ title }]);
  });
});
