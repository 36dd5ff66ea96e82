// Opening, handing over to and closing the metadata editor on the shell store
// over the fake bridge: which commands run, and what the shell then shows.
import { afterEach, describe, expect, it } from "vitest";
import { AppState, SkillDetail } from "../../../src/records";
import { fail, ok, type CommandHandler } from "../../support/fakeBridge";
import * as sample from "../../support/records";
import { signedInShell, type Fixture } from "../fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const failure = { code: "FILESYSTEM", message: "The disk is full.", recoverable: true };
const detailOf = (id: string, metadata: unknown = null) =>
  SkillDetail.parse({ skill: sample.skillSummary({ id }), metadata, placements: [], revisions: [] });
const importPlan = sample.changePlan({ id: "plan-import", operations: [sample.commitImport({ skillId: "skill-1" })] });

async function shell(answers: Record<string, CommandHandler> = {}) {
  fixture = await signedInShell({
    cancel_change_plan: () => ok(null),
    get_skill_detail: () => ok(detailOf("skill-1")),
    ...answers,
  });
  fixture.bridge.calls.length = 0;
  return fixture;
}

/** A shell waiting on a staged import of skill-1 that still lacks metadata. */
async function pendingImport(answers: Record<string, CommandHandler> = {}) {
  const f = await shell(answers);
  await f.store.callbacks.enterImport(importPlan as never);
  expect(f.store.getState()).toMatchObject({ pendingImport: { id: "plan-import" }, metadataEditorOpen: true });
  f.bridge.calls.length = 0;
  return f;
}

describe("opening the editor", () => {
  it("loads the detail and selects the skill; from Review the view becomes this computer's", async () => {
    const f = await shell();
    f.store.navigate({ view: "review" });
    await f.store.callbacks.openMetadataEditor("skill-1");
    expect(f.bridge.calls.find((call) => call.cmd === "get_skill_detail")?.args).toEqual({ skillId: "skill-1" });
    expect(f.store.getState()).toMatchObject({
      route: { view: "mac" },
      selection: { source: "local", id: "skill-1" },
      skillDetail: { skill: { id: "skill-1" } },
      metadataEditorOpen: true,
    });
  });

  it("cancels a pending staged import first and stops when that fails", async () => {
    const f = await pendingImport({ cancel_change_plan: () => fail(failure) });
    await f.store.callbacks.openMetadataEditor("skill-2");
    expect(f.commands()).toEqual(["cancel_change_plan"]);
    expect(f.store.getState().selection).toEqual({ source: "local", id: "skill-1" });
  });

  it("reports a failed load and leaves the editor closed", async () => {
    const f = await shell({ get_skill_detail: () => fail(failure) });
    await f.store.callbacks.openMetadataEditor("skill-1");
    expect(f.store.getState().metadataEditorOpen).toBe(false);
    expect(f.toasts().map((entry) => [entry.kind, entry.title, entry.description])).toEqual([
      ["error", "Could not open the metadata editor", "The disk is full."],
    ]);
  });
});

describe("handing over an edit", () => {
  const state = AppState.parse(sample.appState({ skills: [sample.skillSummary({ title: "Saved" })] }));

  it("an ordinary save replaces the state and detail and keeps the editor open", async () => {
    const f = await shell();
    await f.store.callbacks.openMetadataEditor("skill-1");
    f.store.callbacks.handOverEdit(state, detailOf("skill-1", sample.catalogMetadata()));
    expect(f.store.getState()).toMatchObject({
      localState: { skills: [{ title: "Saved" }] },
      skillDetail: { metadata: { displayName: "Writer" } },
      metadataEditorOpen: true,
      plan: null,
    });
  });

  it("a save that completes the staged import shows its plan without cancelling it", async () => {
    const f = await pendingImport();
    f.store.callbacks.handOverEdit(state, detailOf("skill-1", sample.catalogMetadata()));
    expect(f.store.getState()).toMatchObject({ plan: { id: "plan-import" }, pendingImport: null, metadataEditorOpen: false });
    expect(f.commands()).not.toContain("cancel_change_plan");
  });

  it("a catalog edit without metadata yet keeps the import pending", async () => {
    const f = await pendingImport();
    f.store.callbacks.handOverEdit(state, detailOf("skill-1"));
    expect(f.store.getState()).toMatchObject({ plan: null, pendingImport: { id: "plan-import" }, metadataEditorOpen: true });
  });

  it("a detail of another skill (a match) closes the editor and selects that skill", async () => {
    const f = await shell();
    await f.store.callbacks.openMetadataEditor("skill-1");
    f.store.callbacks.handOverEdit(state, detailOf("skill-2", sample.catalogMetadata({ skillId: "skill-2" })));
    expect(f.store.getState()).toMatchObject({
      selection: { source: "local", id: "skill-2" },
      skillDetail: { skill: { id: "skill-2" } },
      metadataEditorOpen: false,
    });
  });
});

describe("closing the editor", () => {
  it("cancels the pending staged import, then closes", async () => {
    const f = await pendingImport();
    await f.store.callbacks.closeMetadataEditor();
    expect(f.bridge.calls.map((call) => [call.cmd, call.args])).toEqual([["cancel_change_plan", { planId: "plan-import" }]]);
    expect(f.store.getState()).toMatchObject({ pendingImport: null, metadataEditorOpen: false });
  });

  it("stays open when the cancellation fails", async () => {
    const f = await pendingImport({ cancel_change_plan: () => fail(failure) });
    await f.store.callbacks.closeMetadataEditor();
    expect(f.store.getState()).toMatchObject({ pendingImport: { id: "plan-import" }, metadataEditorOpen: true });
    expect(f.toasts().at(-1)?.title).toBe("Could not cancel the staged import");
  });
});
