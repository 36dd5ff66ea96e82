// Applying and cancelling plans, and the import flow from each of its sources,
// over the fake bridge: which commands run, what the shell then holds and which
// toast the user reads.
import { afterEach, describe, expect, it } from "vitest";
import { fail, ok, type CommandHandler, type Envelope } from "../../support/fakeBridge";
import * as sample from "../../support/records";
import { drain, signedInShell, type Fixture } from "../fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const failure = { code: "FILESYSTEM", message: "The disk is full.", recoverable: true };
const placement = sample.changePlan({ id: "plan-place", kind: "placement", operations: [sample.placeSkill()] });
const importPlan = sample.changePlan({ id: "plan-import" });
const detail = (metadata: unknown = null) => ({ skill: sample.skillSummary(), metadata, placements: [], revisions: [] });
const confirmed = (state = sample.appState()) => () => ok({ plan: placement, state });

async function shell(answers: Record<string, CommandHandler> = {}) {
  fixture = await signedInShell({ cancel_change_plan: () => ok(null), ...answers });
  fixture.bridge.calls.length = 0;
  return fixture;
}

async function withPlan(plan: unknown, answers: Record<string, CommandHandler> = {}) {
  const f = await shell(answers);
  f.store.callbacks.showChangePlan(plan as never);
  return f;
}

const titles = (f: Fixture) => f.toasts().map((entry) => [entry.kind, entry.title, entry.description ?? null]);

describe("applying a plan", () => {
  it("a declined native confirmation leaves nothing on screen without cancelling", async () => {
    const f = await withPlan(placement, { confirm_change_plan: () => ok(null) });
    await f.store.callbacks.confirmChangePlan();
    expect(f.store.getState()).toMatchObject({ plan: null, busy: false });
    expect(f.commands()).toEqual(["confirm_change_plan"]);
    expect(titles(f)).toEqual([["info", "Change plan cancelled", null]]);
  });

  it.each([
    ["take_cloud", "Copy replaced with the cloud version", null],
    [
      "rollback",
      "Earlier version restored",
      "It stays pinned, so automatic updates keep it until you stop pinning. Copies you edited wait in Review.",
    ],
    ["save_external_change", "Your version is saved and on its way to the cloud", null],
    ["placement", "Change plan applied", null],
  ])("a %s plan applied reads %s", async (kind, title, description) => {
    const next = sample.appState({ skills: [sample.skillSummary({ title: "Applied" })] });
    const f = await withPlan({ ...placement, kind }, { confirm_change_plan: confirmed(next) });
    await f.store.callbacks.confirmChangePlan();
    expect(f.store.getState().plan).toBeNull();
    expect(f.store.getState().localState?.skills[0]?.title).toBe("Applied");
    expect(f.bridge.calls.find((call) => call.cmd === "confirm_change_plan")?.args).toEqual({ planId: "plan-place" });
    expect(f.commands()).toContain("cloud_library");
    expect(titles(f)).toEqual([["success", title, description]]);
  });

  it("a cloud update names the skills it refreshed", async () => {
    const linked = (syncStatus: string) =>
      sample.skillSummary({ cloud: sample.cloudLink({ syncStatus, downloadedHash: sample.hashA }) });
    const f = await shell();
    f.bridge.emit("inventory://changed", { state: sample.appState({ skills: [linked("update_available")] }), reason: "cloud_update_available" });
    await drain();
    f.store.callbacks.showChangePlan({ ...placement, kind: "cloud_update" } as never);
    f.bridge.answer("confirm_change_plan", confirmed(sample.appState({ skills: [linked("downloaded")] })));
    await f.store.callbacks.confirmChangePlan();
    expect(titles(f)).toEqual([["success", "Updated Writer", null]]);
  });

  it("reloads the open detail, or else the imported skill's, quietly", async () => {
    const f = await withPlan(importPlan, {
      confirm_change_plan: confirmed(),
      get_skill_detail: () => fail(failure),
    });
    await f.store.callbacks.confirmChangePlan();
    expect(f.bridge.calls.find((call) => call.cmd === "get_skill_detail")?.args).toEqual({ skillId: "skill-1" });
    expect(titles(f)).toEqual([["success", "Change plan applied", null]]);

    f.bridge.answer("get_skill_detail", () => ok(detail({ ...sample.catalogMetadata(), skillId: "skill-1" })));
    await f.store.selectSkill({ source: "local", id: "skill-1" });
    f.bridge.calls.length = 0;
    f.store.callbacks.showChangePlan(placement as never);
    await f.store.callbacks.confirmChangePlan();
    expect(f.bridge.calls.filter((call) => call.cmd === "get_skill_detail").map((call) => call.args)).toEqual([{ skillId: "skill-1" }]);
  });

  it("in the review view refreshes the review and selects its first item", async () => {
    const f = await withPlan(placement, {
      confirm_change_plan: confirmed(),
      list_review_items: () => ok([sample.reviewItem({ id: "r-old" })]),
      refresh_review: () => ok([sample.reviewItem({ id: "r-new" }), sample.reviewItem({ id: "r-old" })]),
    });
    await f.store.openReview();
    expect(f.store.getState().selectedReviewId).toBe("r-old");
    await f.store.callbacks.confirmChangePlan();
    expect(f.commands()).toContain("refresh_review");
    expect(f.store.getState()).toMatchObject({ selectedReviewId: "r-new", plan: null });
  });

  it("a rejected confirmation says the plan was not applied and refreshes state and reviews", async () => {
    const f = await withPlan(placement, { confirm_change_plan: () => fail(failure) });
    await f.store.callbacks.confirmChangePlan();
    expect(f.store.getState()).toMatchObject({ plan: null, busy: false });
    expect(titles(f)).toEqual([["error", "Change plan was not applied", "The disk is full."]]);
    expect(f.commands()).toEqual(["confirm_change_plan", "get_app_state", "list_review_items"]);
  });

  it("is busy while the confirmation runs, and cancelling then does nothing", async () => {
    let answer: (value: Envelope) => void = () => {};
    const f = await withPlan(placement, { confirm_change_plan: () => new Promise((resolve) => (answer = resolve)) });
    const applying = f.store.callbacks.confirmChangePlan();
    await drain();
    expect(f.store.getState().busy).toBe(true);
    await f.store.callbacks.cancelChangePlan();
    await f.store.callbacks.confirmChangePlan();
    expect(f.commands()).toEqual(["confirm_change_plan"]);
    answer(ok(null));
    await applying;
    expect(f.store.getState().busy).toBe(false);
  });
});

describe("cancelling a plan", () => {
  it("cancels it and says so", async () => {
    const f = await withPlan(placement);
    await f.store.callbacks.cancelChangePlan();
    expect(f.bridge.calls).toEqual([{ cmd: "cancel_change_plan", args: { planId: "plan-place" } }]);
    expect(f.store.getState().plan).toBeNull();
    expect(titles(f)).toEqual([["success", "Change plan cancelled", null]]);
  });

  it("keeps the plan when the core refuses", async () => {
    const f = await withPlan(placement, { cancel_change_plan: () => fail(failure) });
    await f.store.callbacks.cancelChangePlan();
    expect(f.store.getState().plan?.id).toBe("plan-place");
    expect(titles(f)).toEqual([["error", "Could not cancel the change plan", "The disk is full."]]);
  });
});

describe("preparing a plan", () => {
  it("shows the answer, and on failure needs attention and refreshes state and reviews", async () => {
    const f = await shell();
    await f.store.callbacks.preparePlan(async () => placement as never);
    expect(f.store.getState().plan?.id).toBe("plan-place");
    await f.store.callbacks.preparePlan(() => Promise.reject(failure));
    expect(f.store.getState().attention).toBe("The disk is full.");
    expect(f.commands()).toEqual(["get_app_state", "list_review_items"]);
    expect(titles(f)).toEqual([["error", "Could not prepare change plan", "The disk is full."]]);
  });
});

describe("import flow", () => {
  it("a skill without metadata waits in the editor as the pending staged import", async () => {
    const f = await shell({ choose_local_skill_import: () => ok(importPlan), get_skill_detail: () => ok(detail()) });
    f.store.setSearch("writ");
    await f.store.callbacks.importFolder();
    expect(f.store.getState()).toMatchObject({
      route: { view: "mac" },
      search: "",
      selection: { source: "local", id: "skill-1" },
      pendingImport: { id: "plan-import" },
      metadataEditorOpen: true,
      plan: null,
    });
    expect(f.store.getState().skillDetail?.skill.id).toBe("skill-1");
    expect(f.commands()).toEqual(["choose_local_skill_import", "get_app_state", "get_skill_detail"]);
    expect(titles(f)).toEqual([
      ["info", "Add library metadata to continue", "The staged artifact remains unchanged while you describe it."],
    ]);
  });

  it("a skill with metadata goes to the dialog", async () => {
    const f = await shell({ prepare_url_import: () => ok(importPlan), get_skill_detail: () => ok(detail(sample.catalogMetadata())) });
    f.store.callbacks.openGithubDialog();
    f.store.callbacks.setGithubUrl("  https://github.com/acme/writer  ");
    await f.store.callbacks.importFromGithub();
    expect(f.bridge.calls[0]).toEqual({ cmd: "prepare_url_import", args: { sourceUrl: "https://github.com/acme/writer" } });
    expect(f.store.getState()).toMatchObject({ plan: { id: "plan-import" }, pendingImport: null, githubOpen: false });
    expect(f.store.getState().githubUrl).toBe("  https://github.com/acme/writer  ");
  });

  it("a plan without an import goes straight to the dialog; a cancelled picker does nothing", async () => {
    const f = await shell({ choose_local_skill_import: () => ok(null) });
    await f.store.callbacks.importFolder();
    expect(f.commands()).toEqual(["choose_local_skill_import"]);
    expect(f.store.getState().plan).toBeNull();
    f.bridge.emit("import://prepared", { plan: placement, source: "drop" });
    await drain();
    expect(f.store.getState().plan?.id).toBe("plan-place");
    expect(f.commands()).toEqual(["choose_local_skill_import"]);
  });

  it("a dropped folder's plan runs the same flow", async () => {
    const f = await shell({ get_skill_detail: () => ok(detail()) });
    f.bridge.emit("import://prepared", { plan: importPlan, source: "drop" });
    await drain();
    expect(f.store.getState()).toMatchObject({ pendingImport: { id: "plan-import" }, metadataEditorOpen: true });
    expect(f.commands()).not.toContain("cancel_change_plan");
  });

  it("an empty address prepares nothing", async () => {
    const f = await shell();
    f.store.callbacks.setGithubUrl("   ");
    await f.store.callbacks.importFromGithub();
    expect(f.commands()).toEqual([]);
  });

  it.each([
    ["the GitHub dialog", "Could not prepare URL import", false],
    ["the folder import", "Could not prepare local import", true],
    ["a dropped folder", "Dropped skill was not imported", true],
  ])("a failed start from %s cancels the plan and reads %s", async (source, title, attention) => {
    const f = await shell({
      prepare_url_import: () => ok(importPlan),
      choose_local_skill_import: () => ok(importPlan),
      get_skill_detail: () => fail(failure),
    });
    if (source === "the GitHub dialog") {
      f.store.callbacks.openGithubDialog();
      f.store.callbacks.setGithubUrl("https://github.com/acme/writer");
      await f.store.callbacks.importFromGithub();
      expect(f.store.getState().githubOpen).toBe(true);
    } else if (source === "the folder import") await f.store.callbacks.importFolder();
    else {
      f.bridge.emit("import://prepared", { plan: importPlan, source: "drop" });
      await drain();
    }
    expect(f.bridge.calls.filter((call) => call.cmd === "cancel_change_plan")).toEqual([
      { cmd: "cancel_change_plan", args: { planId: "plan-import" } },
    ]);
    expect(titles(f)).toEqual([["error", title, "The disk is full."]]);
    expect(f.store.getState().attention).toBe(attention ? "The disk is full." : null);
    expect(f.store.getState()).toMatchObject({ pendingImport: null, plan: null });
  });

  it("a failed GitHub preparation keeps the dialog open", async () => {
    const f = await shell({ prepare_url_import: () => fail(failure) });
    f.store.callbacks.openGithubDialog();
    f.store.callbacks.setGithubUrl("https://github.com/acme/writer");
    await f.store.callbacks.importFromGithub();
    expect(f.store.getState().githubOpen).toBe(true);
    expect(titles(f)).toEqual([["error", "Could not prepare URL import", "The disk is full."]]);
  });
});

describe("pending staged import", () => {
  async function pending(answers: Record<string, CommandHandler> = {}) {
    const f = await shell({ choose_local_skill_import: () => ok(importPlan), get_skill_detail: () => ok(detail()), ...answers });
    await f.store.callbacks.importFolder();
    f.bridge.calls.length = 0;
    return f;
  }

  it("is cancelled before another skill is selected", async () => {
    const f = await pending();
    await f.store.selectSkill({ source: "local", id: "skill-2" });
    expect(f.commands()[0]).toBe("cancel_change_plan");
    expect(f.store.getState()).toMatchObject({ pendingImport: null, selection: { id: "skill-2" } });
  });

  it("keeps the selection when it cannot be cancelled", async () => {
    const f = await pending({ cancel_change_plan: () => fail(failure) });
    await f.store.selectSkill({ source: "local", id: "skill-2" });
    expect(f.store.getState()).toMatchObject({ pendingImport: { id: "plan-import" }, selection: { id: "skill-1" } });
    expect(titles(f).at(-1)).toEqual(["error", "Could not cancel the staged import", "The disk is full."]);
  });

  it.each([
    ["another folder import", (f: Fixture) => f.store.callbacks.importFolder(), "choose_local_skill_import"],
    ["a GitHub import", (f: Fixture) => (f.store.callbacks.setGithubUrl("https://github.com/a/b"), f.store.callbacks.importFromGithub()), "prepare_url_import"],
    ["opening Review", (f: Fixture) => f.store.openReview(), "list_review_items"],
  ])("is cancelled first by %s, which stops when that fails", async (_case, start, next) => {
    const f = await pending({ cancel_change_plan: () => fail(failure), prepare_url_import: () => ok(importPlan) });
    await start(f);
    expect(f.commands()).toEqual(["cancel_change_plan"]);
    f.bridge.answer("cancel_change_plan", () => ok(null));
    await start(f);
    expect(f.commands().slice(1, 3)).toEqual(["cancel_change_plan", next]);
  });

  it("is not cancelled when its own plan comes back through the flow", async () => {
    const f = await pending();
    await f.store.callbacks.enterImport(f.store.getState().pendingImport!);
    expect(f.commands()).not.toContain("cancel_change_plan");
  });
});
