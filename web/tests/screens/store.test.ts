// The shell store over the fake bridge: sign-in, the library load and its
// failures, sign-out, the five events, review and navigation, and the details
// request counter that drops late answers.
import { afterEach, describe, expect, it } from "vitest";
import { createShellStore } from "../../src/screens/shell/store";
import { fail, installFakeBridge, ok, type FakeBridge } from "../support/fakeBridge";
import * as sample from "../support/records";
import { defaultAnswers, drain, signedInShell, type Fixture } from "./fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const authTimeout = { code: "AUTH", message: "Sign-in timed out. Try again.", recoverable: true };
const failure = (message: string) => ({ code: "FILESYSTEM", message, recoverable: true });

function updatable(id: string, cloudSkillId: string, extra: Record<string, unknown> = {}) {
  return sample.skillSummary({
    id,
    title: id,
    cloud: sample.cloudLink({ localSkillId: id, cloudSkillId, syncStatus: "update_available", ...extra }),
  });
}

describe("sign-in gate", () => {
  let bridge: FakeBridge;
  afterEach(() => bridge.remove());

  it.each([
    ["signed in", ok({ signedIn: true, state: "signed_in" }), "in"],
    ["signed out", ok({ signedIn: false, state: "signed_out" }), "out"],
    ["unsupported, whatever signedIn says", ok({ signedIn: true, state: "unsupported_platform" }), "unsupported"],
    ["a rejection", fail(authTimeout), "out"],
  ])("the session answer %s", async (_case, answer, expected) => {
    bridge = installFakeBridge();
    defaultAnswers(bridge);
    bridge.answer("cloud_session", () => answer);
    const store = createShellStore();
    const unmount = store.mount();
    expect(store.getState().signIn).toBe("unknown");
    await drain();
    expect(store.getState().signIn).toBe(expected);
    expect(store.getState().signInMessage).toBeNull();
    unmount();
  });

  it("runs the sync runtime only while signed in", async () => {
    bridge = installFakeBridge();
    defaultAnswers(bridge);
    bridge.answer("cloud_sign_out", () => ok({ signedIn: false, state: "signed_out" }));
    const store = createShellStore();
    const runs: string[] = [];
    store.callbacks.startSyncRuntime = () => {
      runs.push("start");
      return () => runs.push("stop");
    };
    const unmount = store.mount();
    await drain();
    expect(runs).toEqual(["start"]);
    await store.signOut();
    expect(runs).toEqual(["start", "stop"]);
    unmount();
  });

  it("ignores a session answer that arrives after unmount", async () => {
    bridge = installFakeBridge();
    defaultAnswers(bridge);
    const store = createShellStore();
    store.mount()();
    await drain();
    expect(store.getState().signIn).toBe("unknown");
    expect(bridge.calls.map((call) => call.cmd)).toEqual(["cloud_session"]);
  });

  it("shows the sign-in failure, and a signed-out answer again without a message", async () => {
    bridge = installFakeBridge();
    defaultAnswers(bridge);
    bridge.answer("cloud_session", () => ok({ signedIn: false, state: "signed_out" }));
    const store = createShellStore();
    const unmount = store.mount();
    await drain();

    let release: (value: ReturnType<typeof fail>) => void = () => {};
    bridge.answer("cloud_sign_in", () => new Promise((resolve) => (release = resolve)));
    const pending = store.signIn();
    expect(store.getState().busy).toBe(true);
    release(fail(authTimeout));
    await pending;
    expect(store.getState()).toMatchObject({ busy: false, signIn: "out", signInMessage: "Sign-in timed out. Try again." });

    bridge.answer("cloud_sign_in", () => ok({ signedIn: false, state: "signed_out" }));
    await store.signIn();
    expect(store.getState()).toMatchObject({ busy: false, signIn: "out", signInMessage: null });

    bridge.answer("cloud_sign_in", () => ok({ signedIn: true, state: "signed_in" }));
    await store.signIn();
    await drain();
    expect(store.getState().signIn).toBe("in");
    expect(store.getState().localState).not.toBeNull();
    unmount();
  });
});

describe("library load", () => {
  it("calls the commands in order when signed in", async () => {
    fixture = await signedInShell();
    expect(fixture.commands()).toEqual([
      "cloud_session",
      "cloud_organizations",
      "cloud_library",
      "get_app_state",
      "get_folder_configuration",
      "list_projects",
      "list_unpublished_skills",
    ]);
    expect(fixture.store.getState()).toMatchObject({ signIn: "in", attention: null });
    expect(fixture.store.derived().libraryReady).toBe(true);
  });

  it("skips configuration without a root and projects without a ready library", async () => {
    fixture = await signedInShell({ get_app_state: () => ok(sample.unconfiguredAppState()) });
    expect(fixture.commands()).toEqual(["cloud_session", "cloud_organizations", "cloud_library", "get_app_state"]);
    expect(fixture.store.getState().folderConfiguration).toBeNull();
  });

  it("keeps going with empty lists when projects or unpublished skills fail, and ignores organization failures", async () => {
    fixture = await signedInShell({
      cloud_organizations: () => fail(failure("no")),
      list_projects: () => fail(failure("no")),
      list_unpublished_skills: () => fail(failure("no")),
    });
    expect(fixture.store.getState()).toMatchObject({ attention: null, projects: [], unpublished: [] });
    expect(fixture.toasts()).toEqual([]);
  });

  it.each([
    ["cloud_library", "Could not load the cloud library"],
    ["get_app_state", "Could not load your library"],
    ["get_folder_configuration", "Could not load your library"],
  ])("a failing %s sets the attention message and shows %j", async (cmd, title) => {
    fixture = await signedInShell({ [cmd]: () => fail(failure("The disk went away.")) });
    expect(fixture.store.getState().attention).toBe("The disk went away.");
    expect(fixture.toasts()).toMatchObject([{ kind: "error", title, description: "The disk went away." }]);
  });

  it("clears the cloud library on failure, so the stored filter falls back to all", async () => {
    const organizations = [
      { id: "o1", name: "Home", slug: "home", role: "owner", personal: true },
      { id: "o2", name: "Team", slug: "team", role: "member", personal: false },
    ];
    fixture = await signedInShell({
      cloud_organizations: () => ok(organizations),
      cloud_library: () => ok(sample.appState()),
    });
    fixture.store.pickOrganization("o2");
    expect(fixture.store.derived().effectiveFilter).toBe("o2");
    fixture.bridge.answer("cloud_library", () => fail(failure("offline")));
    await fixture.store.refreshLibrary();
    expect(fixture.store.getState()).toMatchObject({ cloudLibrary: null, organizationFilter: "o2", busy: false });
    expect(fixture.store.derived().effectiveFilter).toBe("all");
  });

  it("refresh clears the attention message and runs the load under busy", async () => {
    fixture = await signedInShell({ get_app_state: () => fail(failure("x")) });
    expect(fixture.store.getState().attention).toBe("x");
    fixture.bridge.answer("get_app_state", () => ok(sample.appState()));
    const refresh = fixture.store.refreshLibrary();
    expect(fixture.store.getState()).toMatchObject({ busy: true, attention: null });
    await refresh;
    expect(fixture.store.getState()).toMatchObject({ busy: false, attention: null });
  });
});

describe("sign-out", () => {
  it("keeps everything on failure, then clears the library and ignores later events", async () => {
    fixture = await signedInShell({ cloud_library: () => ok(sample.appState()) });
    const { store, bridge } = fixture;
    store.pickOrganization("org-1");
    bridge.answer("cloud_sign_out", () => fail(failure("Keychain locked.")));
    await store.signOut();
    expect(fixture.toasts()).toMatchObject([{ kind: "error", title: "Could not sign out", description: "Keychain locked." }]);
    expect(store.getState()).toMatchObject({ signIn: "in", busy: false });
    expect(store.getState().localState).not.toBeNull();

    bridge.answer("cloud_sign_out", () => ok({ signedIn: false, state: "signed_out" }));
    store.openSettings("account");
    await store.signOut();
    expect(store.getState()).toMatchObject({
      signIn: "out",
      busy: false,
      organizationFilter: "all",
      localState: null,
      cloudLibrary: null,
      organizations: [],
      settingsOpen: false,
      selection: null,
    });
    const before = bridge.calls.length;
    bridge.emit("inventory://changed", { state: sample.appState(), reason: "cloud_update_available" });
    await drain();
    expect(store.getState().localState).toBeNull();
    expect(bridge.calls.length).toBe(before);
  });
});

describe("inventory events", () => {
  const emitInventory = async (f: Fixture, reason: string, state = sample.appState()) => {
    f.bridge.calls.length = 0;
    f.bridge.emit("inventory://changed", { state, reason });
    await drain();
  };

  it.each([
    [2, "2 skills have updates"],
    [1, "1 skill has an update"],
  ])("announces %i updatable skills with Update all when automatic updates are off", async (n, title) => {
    fixture = await signedInShell({
      get_folder_configuration: () => ok(sample.folderConfiguration({ autoUpdate: false })),
    });
    let updated: unknown = null;
    fixture.store.callbacks.updateCloudSkills = async (ids) => {
      updated = ids;
    };
    const skills = [updatable("a", "c-a"), updatable("b", "c-b"), updatable("p", "c-p", { pinnedRevisionId: "r" })];
    await emitInventory(fixture, "cloud_update_available", sample.appState({ skills: skills.slice(2 - n) }));
    const shown = fixture.toasts();
    expect(shown).toMatchObject([{ kind: "info", title, action: { label: "Update all" } }]);
    shown[0]!.action!.onClick();
    expect(updated).toEqual(["c-a", "c-b"].slice(2 - n));
    expect(fixture.bridge.calls.map((call) => call.cmd)).toContain("list_unpublished_skills");
    expect(fixture.store.getState().localState?.skills.length).toBe(n + 1);
  });

  it.each([
    ["automatic updates on", true, false],
    ["a manual check running", false, true],
  ])("shows no update toast with %s", async (_case, autoUpdate, manual) => {
    fixture = await signedInShell({ get_folder_configuration: () => ok(sample.folderConfiguration({ autoUpdate })) });
    fixture.store.setManualCheckRunning(manual);
    await emitInventory(fixture, "cloud_update_available", sample.appState({ skills: [updatable("a", "c-a")] }));
    expect(fixture.toasts()).toEqual([]);
  });

  it.each([
    [
      "cloud_update_needs_review",
      "info",
      "A pinned skill has an update to review",
      "Automatic updates leave pinned skills alone. See what changes before you take it.",
      "update_review",
    ],
    [
      "cloud_update_held",
      "info",
      "An update is waiting for your edits",
      "The library copy of a skill was changed on this computer. Decide what to keep before it updates.",
      "local_changes",
    ],
    ["cloud_update_failed", "error", "An update did not finish", "Review shows what happened to each copy.", "update_failed"],
  ])("%s shows its notice and Review opens the matching item", async (reason, kind, title, description, itemKind) => {
    fixture = await signedInShell();
    const items = [
      sample.reviewItem({ id: "r-drift" }),
      sample.reviewItem({ id: "r-placed", kind: "local_changes" }),
      sample.reviewItem({ id: "r-match", kind: itemKind, placementId: null }),
    ];
    fixture.bridge.answer("list_review_items", () => ok(items));
    await emitInventory(fixture, reason);
    const shown = fixture.toasts();
    expect(shown).toMatchObject([{ kind, title, description, action: { label: "Review" } }]);
    shown[0]!.action!.onClick();
    await drain();
    expect(fixture.store.getState()).toMatchObject({ route: { view: "review" }, selectedReviewId: "r-match" });
  });

  it("names the renamed skill from the review list, and says nothing when the list fails", async () => {
    fixture = await signedInShell();
    const naming = sample.reviewItem({
      id: "r-name",
      kind: "update_review",
      skillId: "skill-1",
      details: {
        skillId: "skill-1",
        organizationId: "org-1",
        cloudSkillId: "c-1",
        slug: "writer",
        reason: "naming",
        summary: "Renamed",
        candidate: { revisionId: "rev-2", contentHash: sample.hashB, version: 2 },
        installedVersion: 1,
        reviewToken: "t",
        installedHash: sample.hashA,
        localHash: sample.hashA,
        destinations: [],
      },
    });
    fixture.bridge.answer("list_review_items", () => ok([sample.reviewItem(), naming]));
    await emitInventory(fixture, "cloud_update_renamed");
    expect(fixture.bridge.calls.map((call) => call.cmd)).toContain("list_review_items");
    const shown = fixture.toasts();
    expect(shown).toMatchObject([{ kind: "info", title: "Writer changed its name in this update. Decide it in Review." }]);
    shown[0]!.action!.onClick();
    await drain();
    expect(fixture.store.getState().selectedReviewId).toBe("r-name");

    fixture.bridge.answer("list_review_items", () => fail(failure("no")));
    await import("../../src/app/toaster").then(({ toast }) => toast.dismiss());
    await emitInventory(fixture, "cloud_update_renamed");
    expect(fixture.toasts()).toEqual([]);
  });

  it("names refreshed skills after an applied update and reloads the selected skill's detail", async () => {
    const before = sample.appState({
      skills: [
        updatable("skill-1", "c-1"),
        sample.skillSummary({ id: "skill-2", title: "Reader", cloud: sample.cloudLink({ cloudSkillId: "c-2", localSkillId: "skill-2" }) }),
        sample.skillSummary({ id: "skill-3", title: "Same", cloud: sample.cloudLink({ cloudSkillId: "c-3", localSkillId: "skill-3" }) }),
      ],
    });
    fixture = await signedInShell({ get_app_state: () => ok(before) });
    fixture.bridge.answer("get_skill_detail", () =>
      ok({ skill: sample.skillSummary(), metadata: null, placements: [], revisions: [] }),
    );
    await fixture.store.selectSkill({ source: "local", id: "skill-1" });
    const after = sample.appState({
      skills: [
        sample.skillSummary({ id: "skill-1", title: "Writer", cloud: sample.cloudLink({ cloudSkillId: "c-1" }) }),
        sample.skillSummary({
          id: "skill-2",
          title: "Reader",
          cloud: sample.cloudLink({ cloudSkillId: "c-2", localSkillId: "skill-2", downloadedHash: sample.hashB }),
        }),
        sample.skillSummary({ id: "skill-3", title: "Same", cloud: sample.cloudLink({ cloudSkillId: "c-3", localSkillId: "skill-3" }) }),
      ],
    });
    await emitInventory(fixture, "cloud_update_applied", after);
    expect(fixture.toasts()).toMatchObject([{ kind: "success", title: "Updated Writer, Reader" }]);
    expect(fixture.bridge.calls.map((call) => call.cmd)).toContain("get_skill_detail");

    await import("../../src/app/toaster").then(({ toast }) => toast.dismiss());
    await emitInventory(fixture, "cloud_update_applied", after);
    expect(fixture.toasts()).toMatchObject([{ kind: "success", title: "Downloaded skills updated" }]);
  });

  const cloudReasons = [
    "cloud_upload",
    "cloud_update_available",
    "cloud_update_applied",
    "cloud_update_needs_review",
    "cloud_update_held",
    "cloud_update_renamed",
    "cloud_update_failed",
    "cloud_pin_released",
    "cloud_download_prepared",
  ];
  it.each([...cloudReasons.map((reason) => [reason, 1] as const), ["filesystem_reconciled", 0] as const])(
    "%s reloads the cloud library %i times and refreshes unpublished skills",
    async (reason, reloads) => {
      fixture = await signedInShell();
      await emitInventory(fixture, reason);
      const calls = fixture.bridge.calls.map((call) => call.cmd);
      expect(calls.filter((cmd) => cmd === "cloud_library").length).toBe(reloads);
      expect(calls).toContain("list_unpublished_skills");
    },
  );

  it("drops a payload that fails its schema", async () => {
    fixture = await signedInShell();
    const before = fixture.store.getState();
    fixture.bridge.emit("inventory://changed", { state: { skills: "none" }, reason: "scan_completed" });
    fixture.bridge.emit("review://changed", { items: [], reviewCount: -1 });
    await drain();
    expect(fixture.store.getState()).toBe(before);
  });
});

describe("other events", () => {
  it("import failure, review change and settings request", async () => {
    fixture = await signedInShell();
    const { bridge, store } = fixture;
    bridge.emit("import://failed", {
      error: { code: "VALIDATION", message: "The folder has no SKILL.md.", recoverable: true },
      source: "drop",
    });
    expect(store.getState().attention).toBe("The folder has no SKILL.md.");
    expect(fixture.toasts()).toMatchObject([
      { kind: "error", title: "Dropped skill was not imported", description: "The folder has no SKILL.md." },
    ]);

    bridge.emit("review://changed", { items: [sample.reviewItem()], reviewCount: 3 });
    expect(store.derived().reviewCount).toBe(3);
    expect(store.getState().localState?.library.reviewCount).toBe(3);
    expect(store.getState().selectedReviewId).toBe("review-1");

    bridge.emit("app://open-settings", null);
    expect(store.getState()).toMatchObject({ settingsOpen: true, settingsSection: "folders" });
  });

  it("an import-prepared event clears the attention message and hands the plan on", async () => {
    fixture = await signedInShell({ get_app_state: () => fail(failure("x")) });
    let entered: unknown = null;
    fixture.store.callbacks.enterImport = async (plan) => {
      entered = plan.id;
    };
    fixture.bridge.emit("import://prepared", { plan: sample.changePlan(), source: "drop" });
    expect(fixture.store.getState().attention).toBeNull();
    expect(entered).toBe("plan-1");
  });
});

describe("navigation and review", () => {
  it("opens review through navigation, keeps a still-listed selection, and clears search elsewhere", async () => {
    fixture = await signedInShell();
    const { store, bridge } = fixture;
    bridge.answer("list_review_items", () => ok([sample.reviewItem({ id: "r1" }), sample.reviewItem({ id: "r2" })]));
    store.navigate({ view: "review" });
    await drain();
    expect(store.getState()).toMatchObject({ route: { view: "review" }, selectedReviewId: "r1" });
    bridge.emit("review://changed", { items: [sample.reviewItem({ id: "r2" })], reviewCount: 1 });
    expect(store.getState().selectedReviewId).toBe("r2");

    store.setSearch("writer");
    store.navigate({ view: "packs" });
    expect(store.getState()).toMatchObject({ route: { view: "packs" }, search: "" });

    bridge.answer("list_review_items", () => fail(failure("no")));
    await store.openReview();
    expect(fixture.toasts()).toMatchObject([{ kind: "error", title: "Could not load review items" }]);
  });

  it("a change of organization in collections returns to the overview", async () => {
    fixture = await signedInShell();
    fixture.store.navigate({ view: "collections", collectionId: "c-1" });
    fixture.store.pickOrganization("org-2");
    expect(fixture.store.getState()).toMatchObject({ organizationFilter: "org-2", route: { view: "collections" } });
    expect(fixture.store.getState().route.collectionId).toBeUndefined();
  });
});

describe("details request counter", () => {
  const detail = (id: string) => ({ skill: sample.skillSummary({ id }), metadata: null, placements: [], revisions: [] });

  async function withDeferredDetails() {
    const state = sample.appState({
      skills: [sample.skillSummary({ id: "A", title: "A" }), sample.skillSummary({ id: "B", title: "B" })],
    });
    fixture = await signedInShell({ get_app_state: () => ok(state) });
    const releases = new Map<string, () => void>();
    fixture.bridge.answer(
      "get_skill_detail",
      (args) => new Promise((resolve) => releases.set(String(args.skillId), () => resolve(ok(detail(String(args.skillId)))))),
    );
    return releases;
  }

  it("drops the detail of A when it answers after B was selected", async () => {
    const releases = await withDeferredDetails();
    const store = fixture!.store;
    const first = store.selectSkill({ source: "local", id: "A" });
    await drain();
    const second = store.selectSkill({ source: "local", id: "B" });
    await drain();
    releases.get("B")!();
    await second;
    releases.get("A")!();
    await first;
    expect(store.getState().skillDetail?.skill.id).toBe("B");
    expect(store.getState().selection).toEqual({ source: "local", id: "B" });
  });

  it("drops a late answer after the panel closed", async () => {
    const releases = await withDeferredDetails();
    const store = fixture!.store;
    const pending = store.selectSkill({ source: "local", id: "A" });
    await drain();
    store.closeDetails();
    releases.get("A")!();
    await pending;
    expect(store.getState()).toMatchObject({ selection: null, skillDetail: null });
  });

  it("a failing detail clears it and says so; no call without a ready library", async () => {
    fixture = await signedInShell();
    fixture.bridge.answer("get_skill_detail", () => fail(failure("gone")));
    await fixture.store.selectSkill({ source: "local", id: "skill-1" });
    expect(fixture.toasts()).toMatchObject([{ kind: "error", title: "Could not load skill details", description: "gone" }]);
    fixture.done();

    fixture = await signedInShell({
      get_app_state: () => ok(sample.appState({ library: sample.libraryState({ status: "unavailable" }) })),
    });
    await fixture.store.selectSkill({ source: "local", id: "skill-1" });
    expect(fixture.commands()).not.toContain("get_skill_detail");
    expect(fixture.store.derived().selectedSkill?.id).toBe("skill-1");
  });
});
