// The download, update and check flows over the fake bridge: their guards, the
// answer statuses, failures, and the downloading set they always clear.
import { afterEach, describe, expect, it } from "vitest";
import { fail, ok, type CommandHandler } from "../support/fakeBridge";
import * as sample from "../support/records";
import { drain, signedInShell, type Fixture } from "./fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const failure = { code: "NETWORK", message: "The cloud did not answer.", recoverable: true };

function cloudSkill(cloudSkillId: string, syncStatus: string, link: Record<string, unknown> = {}) {
  return sample.skillSummary({
    id: `c-${cloudSkillId}`,
    title: cloudSkillId,
    metadataStatus: "ready",
    cloud: sample.cloudLink({ cloudSkillId, localSkillId: `local-${cloudSkillId}`, syncStatus, ...link }),
  });
}

async function shell(skills: unknown[], answers: Record<string, CommandHandler> = {}) {
  fixture = await signedInShell({
    cloud_library: () => ok(sample.appState({ skills })),
    ...answers,
  });
  fixture.bridge.calls.length = 0;
  return fixture;
}

const afterLoad = (f: Fixture) => f.commands();
const planWith = (status: string) => () => ok(sample.changePlan({ kind: "cloud_download", status }));

describe("download flow", () => {
  it("asks for the library first when it is not ready", async () => {
    const f = await shell([cloudSkill("a", "cloud_only")], {
      get_app_state: () => ok(sample.unconfiguredAppState()),
      prepare_cloud_download: planWith("prepared"),
    });
    await f.store.callbacks.downloadCloudSkills(["a"]);
    expect(f.toasts()).toMatchObject([{ kind: "info", title: "Choose where Quenmarrow keeps skills on this computer first" }]);
    expect(f.store.getState().route.view).toBe("mac");
    expect(afterLoad(f)).toEqual([]);
  });

  it("opens Review on a pinned skill's update instead of downloading", async () => {
    const items = [
      sample.reviewItem({ id: "r-drift" }),
      sample.reviewItem({ id: "r-other", kind: "update_review", skillId: "someone" }),
      sample.reviewItem({ id: "r-pin", kind: "update_review", skillId: "local-a" }),
    ];
    const f = await shell([cloudSkill("a", "update_available", { pinnedRevisionId: "rev-0" })], {
      list_review_items: () => ok(items),
    });
    await f.store.callbacks.downloadCloudSkills(["a"]);
    expect(f.commands()).not.toContain("prepare_cloud_download");
    expect(f.commands()).not.toContain("apply_cloud_updates");
    expect(f.store.getState().route.view).toBe("review");
    expect(f.store.getState().selectedReviewId).toBe("r-pin");
  });

  it("sends updatable ids through the update flow", async () => {
    const f = await shell([cloudSkill("a", "update_available")], { apply_cloud_updates: planWith("prepared") });
    await f.store.callbacks.downloadCloudSkills(["a"]);
    expect(f.bridge.calls.filter((c) => c.cmd === "apply_cloud_updates").map((c) => c.args)).toEqual([
      { cloudSkillIds: ["a"] },
    ]);
    expect(f.commands()).not.toContain("prepare_cloud_download");
  });

  it("puts a prepared plan on screen and clears the downloading set", async () => {
    let seen: readonly string[] = [];
    const f = await shell([cloudSkill("a", "cloud_only")]);
    f.bridge.answer("prepare_cloud_download", () => {
      seen = f.store.getState().downloading;
      return planWith("prepared")();
    });
    await f.store.callbacks.downloadCloudSkills(["a"]);
    expect(seen).toEqual(["a"]);
    expect(f.bridge.calls.find((c) => c.cmd === "prepare_cloud_download")?.args).toEqual({ cloudSkillIds: ["a"] });
    expect(f.store.getState().plan?.status).toBe("prepared");
    expect(f.store.getState().downloading).toEqual([]);
  });

  it.each([
    ["completed", "Already on this computer", undefined, false],
    [
      "held",
      "Changed on this computer",
      "The library copy of this skill was edited here. Decide in Review before taking the cloud version.",
      true,
    ],
    [
      "needs_review",
      "A skill's name changed in the cloud",
      "Its update is paused. Decide in Review whether to take it or keep the installed revision.",
      true,
    ],
  ])("answers %s with a notice and no plan", async (status, title, description, review) => {
    const f = await shell([cloudSkill("a", "cloud_only")], { prepare_cloud_download: planWith(status) });
    await f.store.callbacks.downloadCloudSkills(["a"]);
    await drain();
    const [shown] = f.toasts();
    expect(shown).toMatchObject({ kind: "info", title });
    expect(shown?.description).toBe(description);
    expect(shown?.action?.label).toBe(review ? "Review" : undefined);
    expect(f.store.getState().plan).toBeNull();
    expect(f.commands()).toEqual(expect.arrayContaining(["get_app_state", "list_review_items"]));
    expect(f.store.getState().downloading).toEqual([]);
  });

  it("reports a failed download and refreshes", async () => {
    const f = await shell([cloudSkill("a", "cloud_only")], { prepare_cloud_download: () => fail(failure) });
    await f.store.callbacks.downloadCloudSkills(["a"]);
    expect(f.toasts()).toMatchObject([{ kind: "error", title: "Could not download", description: failure.message }]);
    expect(f.store.getState().attention).toBe(failure.message);
    expect(f.commands()).toEqual(expect.arrayContaining(["get_app_state", "list_review_items"]));
    expect(f.store.getState().downloading).toEqual([]);
  });

  it("does nothing for an empty list", async () => {
    const f = await shell([]);
    await f.store.callbacks.downloadCloudSkills([]);
    expect(f.commands()).toEqual([]);
    expect(f.toasts()).toEqual([]);
  });
});

describe("update flow", () => {
  it.each([
    ["one updatable id", [cloudSkill("a", "update_available")], "Copies you edited on this computer wait for you in Review."],
    ["none", [cloudSkill("a", "downloaded")], undefined],
  ])("'all' completed with %s", async (_case, skills, description) => {
    const f = await shell(skills, { apply_cloud_updates: planWith("completed") });
    await f.store.callbacks.updateCloudSkills("all");
    expect(f.bridge.calls.find((c) => c.cmd === "apply_cloud_updates")?.args).toEqual({ cloudSkillIds: "all" });
    const [shown] = f.toasts();
    expect(shown).toMatchObject({ kind: "info", title: "Everything is up to date" });
    expect(shown?.description).toBe(description);
    expect(f.commands()).toEqual(expect.arrayContaining(["get_app_state", "cloud_library"]));
  });

  it("reports a failed update", async () => {
    const f = await shell([cloudSkill("a", "update_available")], { apply_cloud_updates: () => fail(failure) });
    await f.store.callbacks.updateCloudSkills(["a"]);
    expect(f.toasts()).toMatchObject([{ kind: "error", title: "Could not update", description: failure.message }]);
    expect(f.store.getState().downloading).toEqual([]);
  });
});

describe("check flow", () => {
  const update = (cloudSkillId: string) => ({
    cloudSkillId,
    slug: cloudSkillId,
    localSkillId: `local-${cloudSkillId}`,
    fromHash: null,
    toHash: sample.hashB,
    fromVersion: null,
    toVersion: null,
  });
  const summary = (n: number) => () =>
    ok({ checkedAt: "2025-01-01T00:00:00Z", updates: ["a", "b"].slice(0, n).map(update), localChanges: [] });

  it("says everything is up to date with no updates", async () => {
    const f = await shell([], { check_cloud_updates: summary(0) });
    await f.store.callbacks.checkForCloudUpdates();
    expect(f.toasts()).toMatchObject([{ kind: "success", title: "Everything is up to date" }]);
    expect(f.commands()).toEqual(["check_cloud_updates", "get_app_state", "cloud_organizations", "cloud_library"]);
  });

  it.each([
    ["autoUpdate on", { get_folder_configuration: () => ok(sample.folderConfiguration({ autoUpdate: true })) }, "Quenmarrow is updating them now.", undefined],
    ["autoUpdate off", { get_folder_configuration: () => ok(sample.folderConfiguration({ autoUpdate: false })) }, undefined, "Update all"],
    ["no configuration", { get_app_state: () => ok(sample.unconfiguredAppState()) }, undefined, "Update all"],
  ])("2 updates with %s", async (_case, answers: Record<string, CommandHandler>, description, action) => {
    const f = await shell([], { check_cloud_updates: summary(2), ...answers });
    expect(f.store.getState().folderConfiguration?.autoUpdate ?? null).toBe(_case === "autoUpdate on" ? true : _case === "autoUpdate off" ? false : null);
    await f.store.callbacks.checkForCloudUpdates();
    const [shown] = f.toasts();
    expect(shown).toMatchObject({ kind: "info", title: "2 skills have updates" });
    expect(shown?.description).toBe(description);
    expect(shown?.action?.label).toBe(action);
  });

  it("reports a failed check and clears both flags", async () => {
    let during = false;
    const f = await shell([]);
    f.bridge.answer("check_cloud_updates", () => {
      during = f.store.getState().checkingUpdates;
      return fail(failure);
    });
    await f.store.callbacks.checkForCloudUpdates();
    expect(during).toBe(true);
    expect(f.toasts()).toMatchObject([{ kind: "error", title: "Could not check for updates" }]);
    expect(f.store.getState().checkingUpdates).toBe(false);
  });
});
